// Hand-derived lossless streams, frame headers the decoder refuses, damaged streams, and memory
// that runs out while a frame is decoded.
#include "codec/kirvo_decoder.h"

#include <gtest/gtest.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/kirvo_encoder.h"
#include "codec/model_set_pool.h"
#include "codec/tests/support/entropy_streams.h"
#include "codec/tests/support/lossless_header.h"
#include "codec/tests/support/lossy_support.h"
#include "codec/tests/support/test_images.h"
#include "stdlib/tests/support/heap_refusal.h"

namespace {

ImageInfoHeader Header(int32_t arch, ImageFormat format, int32_t width, int32_t height, uint32_t bits,
                       uint32_t degree = 1) {
    const uint32_t version = arch == KIRVO_ARCHITECTURE_GAMMA ? KIRVO_LOSSLESS_VERSION : KIRVO_LOSSLESS_MODEL_VERSION;
    return LosslessHeader(arch, version, format, width, height, bits, degree);
}

// The 32-bit frame header word as bits, then the rest.
std::vector<uint8_t> Stream(uint32_t headerWord, const std::string& bits) {
    std::string all;
    for (int i = 31; i >= 0; --i) all += ((headerWord >> i) & 1) ? '1' : '0';
    return BitsToWords(all + bits);
}

std::vector<uint8_t> Encode(const ImageInfoHeader& h, const ImageInfo& source, uint32_t flags = 0) {
    KIRVOEncoder encoder;
    EXPECT_EQ(encoder.Initialize(&h), 0);
    VectorSink sink(64);
    EXPECT_EQ(encoder.EncodeImage(&source, &sink, flags), 0);
    return sink.bytes;
}

ResultCode Decode(const ImageInfoHeader& h, const std::vector<uint8_t>& stream, ImageInfo* destination) {
    KIRVODecoder decoder;
    EXPECT_EQ(decoder.Initialize(&h), 0);
    VectorSource source(stream, 64);
    return decoder.DecodeImage(destination, &source, 0);
}

struct Fixture {
    const char* what;
    int32_t arch;
    ImageFormat format;
    uint32_t bits;
    std::vector<uint8_t> pixel;  // the one pixel of a 1 x 1 image, blocks of 2 x 2
    uint32_t headerWord;
    std::string stream;  // after the header word
    bool encoderWritesIt;
};

// Derivations (block 2 x 2, the pixel at the top left, zeros elsewhere):
// - gray v: vertical then horizontal differences give v, -v, -v, v; gamma runs: flag 1, the run
//   length 4 (10100), each byte a sign bit and the gamma code of its magnitude.
// - palette index 3: the samples as they are: 3, 0, 0, 0: flag 1, run 1 (0), 0 110, run 3 (110).
// - colour (1, 2, 3) with gamma codes: both predictions give v, -v, -v, v per channel (cost 48);
//   channel 1 minus channel 0 (code 5) is the first to cost less (40): code 0xC5, written 0101.
// - the same with Huffman codes: vertical prediction alone costs 33, both 48, so only bit 7; then
//   code 5 (29) and the arrangement of pixels in column order (27): code 0xB5. The samples
//   1 1 3 -1 -1 -3 0 0 0 0 0 0 go through the byte coder: first values of empty trees as 8 bits,
//   the escape (1) before a value new to a tree of one value, the zero run of 6 as a gamma code.
// - colour (0, 0, 0) with Huffman codes: every candidate costs the same, so code 0x80.
const Fixture kFixtures[] = {
    {"gray 3, gamma",
     KIRVO_ARCHITECTURE_GAMMA,
     IMAGE_FORMAT_GRAY,
     8,
     {3},
     0x01000000,
     "0 1 10100 0110 1110 1110 0110",
     true},
    {"palette 3, gamma",
     KIRVO_ARCHITECTURE_GAMMA,
     IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE,
     8,
     {3},
     0x01000000,
     "0 1 0 0110 110",
     true},
    {"colour, gamma",
     KIRVO_ARCHITECTURE_GAMMA,
     IMAGE_FORMAT_RGB,
     24,
     {1, 2, 3},
     0x01000000,
     "0 0101 1 1110100 00101000 00101000 0110111011100110",
     true},
    {"colour, gamma, table of codes",
     KIRVO_ARCHITECTURE_GAMMA,
     IMAGE_FORMAT_RGB,
     24,
     {1, 2, 3},
     0x01000100,
     "0101 0 1 1110100 00101000 00101000 0110111011100110",
     false},
    {"gray 0, Huffman", KIRVO_ARCHITECTURE_HUFFMAN, IMAGE_FORMAT_GRAY, 8, {0}, 0x08000008, "0 00000000 10100", true},
    {"black, Huffman",
     KIRVO_ARCHITECTURE_HUFFMAN,
     IMAGE_FORMAT_RGB,
     24,
     {0, 0, 0},
     0x08000008,
     "0 10000000 00000000 1110100",
     true},
    {"colour, Huffman",
     KIRVO_ARCHITECTURE_HUFFMAN,
     IMAGE_FORMAT_RGB,
     24,
     {1, 2, 3},
     0x08000008,
     "0 10110101 00000001 00000001 1 00000011 11111111 11111111 1 11111101 00000000 11100",
     true},
    {"colour, Huffman, table of codes",
     KIRVO_ARCHITECTURE_HUFFMAN,
     IMAGE_FORMAT_RGB,
     24,
     {1, 2, 3},
     0x08000108,
     "10110101 0 00000001 00000001 1 00000011 11111111 11111111 1 11111101 00000000 11100",
     false},
};

TEST(KirvoDecoderFixtures, HandDerivedStreams) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.what);
        ImageInfoHeader h = Header(f.arch, f.format, 1, 1, f.bits);
        TestImage image(1, 1, f.bits, f.format);
        std::memcpy(image.Row(0), f.pixel.data(), f.pixel.size());
        std::vector<uint8_t> expected = Stream(f.headerWord, f.stream);
        if (f.encoderWritesIt) {
            EXPECT_EQ(Encode(h, image.info), expected);
        }
        TestImage decoded(1, 1, f.bits, f.format);
        ASSERT_EQ(Decode(h, expected, &decoded.info), 0);
        EXPECT_TRUE(image.SamePixels(decoded));
    }
}

TEST(KirvoDecoderFixtures, ArithmeticStreamsStartAfterTheHeaderAndSeparator) {
    ImageInfoHeader h = Header(KIRVO_ARCHITECTURE_ARITHMETIC, IMAGE_FORMAT_RGB, 3, 2, 24);
    TestImage image(3, 2, 24, IMAGE_FORMAT_RGB);
    image.FillRandom(3);
    std::vector<uint8_t> s = Encode(h, image.info);
    ASSERT_GE(s.size(), 8u);
    EXPECT_EQ(s[0], 0x10);
    EXPECT_EQ(s[1], 0x00);
    EXPECT_EQ(s[2], 0x00);
    EXPECT_EQ(s[3], 0x08);
    // The separator and the first 16 bits of every finished arithmetic code are zero.
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(s[5], 0);
    EXPECT_EQ(s[6] & 0x80, 0);
}

TEST(KirvoDecoderFixtures, RefusedFrameHeaders) {
    ImageInfoHeader gamma = Header(KIRVO_ARCHITECTURE_GAMMA, IMAGE_FORMAT_RGB, 1, 1, 24);
    ImageInfoHeader arith = Header(KIRVO_ARCHITECTURE_ARITHMETIC, IMAGE_FORMAT_RGB, 1, 1, 24);
    const std::string body = "0 0101 1 1110100 00101000 00101000 0110111011100110";
    struct Case {
        const char* what;
        const ImageInfoHeader* header;
        uint32_t word;
        std::string bits;
    } cases[] = {
        {"reserved byte", &gamma, 0x01010000, body},
        {"frame flags 2", &gamma, 0x01000200, body},
        {"gamma coder with symbol width 8", &gamma, 0x01000008, body},
        {"coder 8 with width 0", &gamma, 0x08000000, body},
        {"coder 16 with a table of codes", &gamma, 0x10000108, body},
        {"unknown coder", &gamma, 0x02000000, body},
        {"separator bit set", &gamma, 0x01000000, "1" + body.substr(1)},
        {"table of codes with arithmetic codes", &arith, 0x08000108, "00000000 0"},
        {"empty stream", &gamma, 0, ""},
        {"short samples", &gamma, 0x01000000, "0 0101 1 1110100 0010"},
        // A gamma code of 31 pairs cannot be a run length.
        {"gamma code of 31 pairs", &gamma, 0x01000000, "0 0101 1 " + std::string(62, '1') + "0 0110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> s = c.word ? Stream(c.word, c.bits) : std::vector<uint8_t>{};
        TestImage out(1, 1, 24, IMAGE_FORMAT_RGB);
        EXPECT_EQ(Decode(*c.header, s, &out.info), 1);
    }
}

// Damaged streams (bits flipped, bytes replaced, cut short) decode to 0 or 1 and never write
// outside the destination; the sanitizer build checks the memory side.
TEST(KirvoDecoderFixtures, DamagedStreamsFailCleanly) {
    std::mt19937 rng(12345);
    const ImageFormat formats[] = {IMAGE_FORMAT_RGB, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, IMAGE_FORMAT_GRAY};
    int failures = 0, runs = 0;
    for (int32_t arch : {KIRVO_ARCHITECTURE_GAMMA, KIRVO_ARCHITECTURE_HUFFMAN, KIRVO_ARCHITECTURE_ARITHMETIC})
        for (ImageFormat format : formats) {
            uint32_t bits = format == IMAGE_FORMAT_GRAY ? 8 : 32;
            ImageInfoHeader h = Header(arch, format, 21, 13, bits, 3);
            TestImage image(21, 13, bits, format);
            image.FillPicture(uint32_t(arch) ^ format);
            const std::vector<uint8_t> good = Encode(h, image.info);
            for (int trial = 0; trial < 60; ++trial) {
                std::vector<uint8_t> bad = good;
                switch (trial % 3) {
                    case 0:
                        for (int k = 0; k < 1 + trial / 10; ++k) bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
                        break;
                    case 1:
                        bad[4 + rng() % (bad.size() - 4)] = uint8_t(rng());
                        break;
                    default:
                        bad.resize(rng() % bad.size());
                        break;
                }
                // The destination sits exactly in its memory, so any stray write is seen.
                TestImage out(21, 13, bits, format, false, 0);
                std::vector<uint8_t> guard(out.memory.begin() + out.info.imageBytes, out.memory.end());
                ResultCode r = Decode(h, bad, &out.info);
                EXPECT_TRUE(r == 0 || r == 1);
                EXPECT_TRUE(std::equal(guard.begin(), guard.end(), out.memory.begin() + out.info.imageBytes));
                failures += r == 1;
                ++runs;
            }
        }
    EXPECT_GT(failures, runs / 4);
}

// Each request of a decode refused in turn (the context's buffer, the decoder's set-up, the
// frame's coders): the decode throws std::bad_alloc, or decodes the picture whole; it never
// answers as for damaged data, nor succeeds with a blank or partial picture.
TEST(KirvoDecoderMemory, ARefusedRequestThrowsAndNeverPassesForDamage) {
    const struct {
        const char* what;
        ImageInfoHeader header;
    } cases[] = {
        {"gamma", Header(KIRVO_ARCHITECTURE_GAMMA, IMAGE_FORMAT_RGB, 21, 13, 24, 3)},
        {"huffman", Header(KIRVO_ARCHITECTURE_HUFFMAN, IMAGE_FORMAT_RGB, 21, 13, 24, 3)},
        {"arithmetic", Header(KIRVO_ARCHITECTURE_ARITHMETIC, IMAGE_FORMAT_RGB, 21, 13, 24, 3)},
        {"lossy", LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 24, 32, 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool lossy = c.header.TransformationCode != KIRVO_TRANSFORM_LOSSLESS;
        TestImage picture(c.header.width, c.header.height, 24, IMAGE_FORMAT_RGB);
        picture.FillPicture(11);
        const std::vector<uint8_t> stream =
            lossy ? EncodeLossy(c.header, picture.info) : Encode(c.header, picture.info);
        ASSERT_FALSE(stream.empty());
        auto decode = [&](TestImage& out) {
            VectorSource source(stream, 64);
            KIRVODecoder decoder;
            const ResultCode set = decoder.Initialize(&c.header);
            return set ? set : decoder.DecodeImage(&out.info, &source, 0);
        };
        TestImage whole(c.header.width, c.header.height, 24, IMAGE_FORMAT_RGB);
        ASSERT_EQ(decode(whole), 0);
        int refusals = 0;
        for (int64_t n = 0;; ++n) {
            SCOPED_TRACE(n);
            // The coders' sets come from the heap, not from those kept.
            FreeKeptModelSets();
            TestImage out(c.header.width, c.header.height, 24, IMAGE_FORMAT_RGB);
            ResultCode result = -1;
            bool threw = false;
            bool refused = false;
            {
                HeapRefusal refusal(n, true);
                try {
                    result = decode(out);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                refused = HeapRefusal::Refused();
            }
            if (!refused) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(out.SamePixels(whole));
                break;
            }
            ++refusals;
            EXPECT_TRUE(threw || (result == 0 && out.SamePixels(whole))) << "result " << result;
        }
        // The context's buffer and the decoder's buffers at least.
        EXPECT_GE(refusals, 2);
    }
}

}  // namespace
