// Lossless round trips through KIRVOEncoder and KIRVODecoder, and the encoder's own rules.
#include "codec/kirvo_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/tests/support/entropy_streams.h"
#include "codec/tests/support/lossless_header.h"
#include "codec/tests/support/test_images.h"
#include "stdlib/processor.h"

#ifdef KOT_HAVE_PNG
#include <png.h>

#include <filesystem>
#endif

struct KIRVOEncoderTestAccess {
    static void Force(KIRVOEncoder& e, int32_t operation) { e.forcedOperation = operation; }
};

namespace {

constexpr uint32_t kForms[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

std::vector<uint8_t> Encode(const ImageInfoHeader& h, const ImageInfo& source, uint32_t flags, int32_t forced = -1) {
    KIRVOEncoder encoder;
    EXPECT_EQ(encoder.Initialize(&h), 0);
    KIRVOEncoderTestAccess::Force(encoder, forced);
    VectorSink sink(256);
    EXPECT_EQ(encoder.EncodeImage(&source, &sink, flags), 0);
    return sink.bytes;
}

ResultCode Decode(const ImageInfoHeader& h, const std::vector<uint8_t>& stream, ImageInfo* destination,
                  uint32_t flags = 0) {
    KIRVODecoder decoder;
    if (decoder.Initialize(&h)) return 100;
    VectorSource source(stream, 256);
    return decoder.DecodeImage(destination, &source, flags);
}

struct Format {
    const char* name;
    ImageFormat format;
    uint32_t bits;
};
constexpr Format kFormats[] = {
    {"palette", IMAGE_FORMAT_RGB | IMAGE_FLAG_PALETTE, 8},
    {"gray", IMAGE_FORMAT_GRAY, 8},
    {"rgb555", IMAGE_FORMAT_RGB, 16},
    {"rgb", IMAGE_FORMAT_RGB, 24},
    {"rgbx", IMAGE_FORMAT_RGB, 32},
    {"rgba", IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32},
};

struct Coder {
    int32_t arch;
    uint32_t version;
};
constexpr Coder kCoders[] = {
    {KIRVO_ARCHITECTURE_GAMMA, KIRVO_LOSSLESS_VERSION},
    {KIRVO_ARCHITECTURE_GAMMA, KIRVO_LOSSLESS_MODEL_VERSION},
    {KIRVO_ARCHITECTURE_HUFFMAN, KIRVO_LOSSLESS_MODEL_VERSION},
    {KIRVO_ARCHITECTURE_ARITHMETIC, KIRVO_LOSSLESS_MODEL_VERSION},
};

void ClearHighBits(TestImage& image) {
    if (image.info.bitsPerPixel != 16) return;
    for (int32_t y = 0; y < image.info.height; ++y)
        for (int32_t x = 0; x < image.info.width; ++x) image.Row(y)[x * 2 + 1] &= 0x7F;
}

// The 3-channel store leaves the fourth byte of 32-bit pixels alone; compare colour bytes then.
bool SameCodedPixels(const TestImage& a, const TestImage& b, const Format& f) {
    if (f.bits != 32 || f.format == (IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA)) return a.SamePixels(b);
    for (int32_t y = 0; y < a.info.height; ++y)
        for (int32_t x = 0; x < a.info.width; ++x)
            if (std::memcmp(a.Row(y) + x * 4, b.Row(y) + x * 4, 3) != 0) return false;
    return true;
}

TEST(KirvoLossless, RoundTripsEveryCoderFormatSizeAndSearch) {
    struct Size {
        int32_t width, height;
    } sizes[] = {{1, 1}, {7, 9}, {9, 17}, {33, 1}, {40, 30}};
    uint32_t seed = 1;
    for (const Coder& coder : kCoders)
        for (const Format& f : kFormats)
            for (const Size& s : sizes)
                for (uint32_t degree : {1u, 2u, 3u, 4u})
                    for (uint32_t search : {0x00u, 0x10u, 0x20u, 0x30u})
                        for (bool picture : {false, true}) {
                            SCOPED_TRACE(testing::Message()
                                         << "arch " << coder.arch << " version " << std::hex << coder.version
                                         << std::dec << " " << f.name << " " << s.width << "x" << s.height << " degree "
                                         << degree << " search " << search << " picture " << picture);
                            ImageInfoHeader h =
                                LosslessHeader(coder.arch, coder.version, f.format, s.width, s.height, f.bits, degree);
                            TestImage source(s.width, s.height, f.bits, f.format);
                            if (picture)
                                source.FillPicture(seed++);
                            else
                                source.FillRandom(seed++);
                            ClearHighBits(source);
                            std::vector<uint8_t> stream = Encode(h, source.info, search);
                            ASSERT_FALSE(stream.empty());
                            TestImage decoded(s.width, s.height, f.bits, f.format);
                            ASSERT_EQ(Decode(h, stream, &decoded.info), 0);
                            ASSERT_TRUE(SameCodedPixels(source, decoded, f));
                        }
}

TEST(KirvoLossless, EveryOperationCodeRoundTrips) {
    for (const Coder& coder : kCoders)
        for (ImageFormat format : {IMAGE_FORMAT_RGB, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA})
            for (uint32_t code = 0; code < 256; ++code) {
                // The gamma coder carries only the low four bits; the decoder adds 0xC0.
                if (coder.arch == KIRVO_ARCHITECTURE_GAMMA && (code & 0xF0) != 0xC0) continue;
                SCOPED_TRACE(testing::Message() << "arch " << coder.arch << " format " << format << " code " << code);
                ImageInfoHeader h = LosslessHeader(coder.arch, coder.version, format, 13, 11, 32, 2);
                TestImage source(13, 11, 32, format);
                source.FillPicture(code);
                std::vector<uint8_t> stream = Encode(h, source.info, 0, int32_t(code));
                TestImage decoded(13, 11, 32, format);
                ASSERT_EQ(Decode(h, stream, &decoded.info), 0);
                ASSERT_TRUE(SameCodedPixels(source, decoded, {"", format, 32}));
            }
}

TEST(KirvoLossless, StreamsAndPixelsDoNotDependOnTheProcessorForm) {
    uint32_t saved = EnabledProcessorType;
    for (const Coder& coder : kCoders) {
        ImageInfoHeader h =
            LosslessHeader(coder.arch, coder.version, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 37, 21, 32, 4);
        TestImage source(37, 21, 32, h.format);
        source.FillPicture(7);
        std::vector<uint8_t> first;
        for (uint32_t form : kForms) {
            EnabledProcessorType = form;
            std::vector<uint8_t> stream = Encode(h, source.info, 0);
            if (first.empty()) first = stream;
            EXPECT_EQ(stream, first) << form;
            TestImage decoded(37, 21, 32, h.format);
            ASSERT_EQ(Decode(h, first, &decoded.info), 0);
            EXPECT_TRUE(source.SamePixels(decoded)) << form;
        }
    }
    EnabledProcessorType = saved;
}

TEST(KirvoLossless, RowOrderFollowsTheHeightSignAndTheReverseFlag) {
    // A negative height codes the rows the other way round; decoding with the same header gives
    // the source back, and the reverse flag turns the output over.
    for (int32_t sign : {1, -1}) {
        ImageInfoHeader h = LosslessHeader(KIRVO_ARCHITECTURE_HUFFMAN, KIRVO_LOSSLESS_MODEL_VERSION, IMAGE_FORMAT_RGB,
                                           10, 6 * sign, 24, 2);
        TestImage source(10, 6, 24, IMAGE_FORMAT_RGB);
        source.FillPicture(3);
        std::vector<uint8_t> stream = Encode(h, source.info, 0);
        TestImage same(10, 6, 24, IMAGE_FORMAT_RGB);
        ASSERT_EQ(Decode(h, stream, &same.info), 0);
        EXPECT_TRUE(source.SamePixels(same));
        TestImage turned(10, 6, 24, IMAGE_FORMAT_RGB);
        ASSERT_EQ(Decode(h, stream, &turned.info, KIRVO_DECODE_REVERSE), 0);
        for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(std::memcmp(turned.Row(y), source.Row(5 - y), 30), 0);
    }
}

TEST(KirvoLossless, DifferenceFramesAddToTheDestination) {
    ImageInfoHeader h =
        LosslessHeader(KIRVO_ARCHITECTURE_ARITHMETIC, KIRVO_LOSSLESS_MODEL_VERSION, IMAGE_FORMAT_RGB, 9, 5, 32, 2);
    TestImage residual(9, 5, 32, IMAGE_FORMAT_RGB);
    residual.FillRandom(5);
    std::vector<uint8_t> stream = Encode(h, residual.info, 0);
    TestImage base(9, 5, 32, IMAGE_FORMAT_RGB);
    base.FillRandom(6);

    // Without a reference the residual adds to what the destination holds.
    TestImage out(9, 5, 32, IMAGE_FORMAT_RGB);
    out.memory = base.memory;
    ASSERT_EQ(Decode(h, stream, &out.info, KIRVO_DECODE_DIFFERENCE), 0);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 9; ++x)
            for (int c = 0; c < 4; ++c) {
                uint8_t expect =
                    c < 3 ? uint8_t(base.Row(y)[x * 4 + c] + residual.Row(y)[x * 4 + c]) : base.Row(y)[x * 4 + c];
                ASSERT_EQ(out.Row(y)[x * 4 + c], expect);
            }

    // With a previous reference the destination first becomes a copy of it; the reference is
    // used once.
    KIRVODecoder decoder;
    ASSERT_EQ(decoder.Initialize(&h), 0);
    TestImage fresh(9, 5, 32, IMAGE_FORMAT_RGB);
    decoder.SetReferenceFrames(&base.info, nullptr);
    VectorSource src(stream, 256);
    ASSERT_EQ(decoder.DecodeImage(&fresh.info, &src, KIRVO_DECODE_DIFFERENCE), 0);
    EXPECT_TRUE(out.SamePixels(fresh));
    VectorSource again(stream, 256);
    TestImage second(9, 5, 32, IMAGE_FORMAT_RGB);
    ASSERT_EQ(decoder.DecodeImage(&second.info, &again, KIRVO_DECODE_DIFFERENCE), 0);
    EXPECT_EQ(second.Row(0)[0], residual.Row(0)[0]);

    // 8- and 16-bit destinations are stored, not added.
    ImageInfoHeader g = LosslessHeader(KIRVO_ARCHITECTURE_GAMMA, KIRVO_LOSSLESS_VERSION, IMAGE_FORMAT_GRAY, 4, 4, 8, 1);
    TestImage gray(4, 4, 8, IMAGE_FORMAT_GRAY);
    gray.FillRandom(8);
    std::vector<uint8_t> gs = Encode(g, gray.info, 0);
    TestImage gout(4, 4, 8, IMAGE_FORMAT_GRAY);
    gout.FillRandom(9);
    ASSERT_EQ(Decode(g, gs, &gout.info, KIRVO_DECODE_DIFFERENCE), 0);
    EXPECT_TRUE(gray.SamePixels(gout));
}

TEST(KirvoLossless, SixteenBitPixelsKeepFiveBitsPerChannel) {
    ImageInfoHeader h =
        LosslessHeader(KIRVO_ARCHITECTURE_HUFFMAN, KIRVO_LOSSLESS_MODEL_VERSION, IMAGE_FORMAT_RGB, 6, 3, 16, 2);
    TestImage source(6, 3, 16, IMAGE_FORMAT_RGB);
    source.FillRandom(11);  // bit 15 set in some pixels
    std::vector<uint8_t> stream = Encode(h, source.info, 0);
    TestImage decoded(6, 3, 16, IMAGE_FORMAT_RGB);
    ASSERT_EQ(Decode(h, stream, &decoded.info), 0);
    ClearHighBits(source);
    EXPECT_TRUE(source.SamePixels(decoded));
}

TEST(KirvoLossless, LargerDestinationsAndBlockCallbacks) {
    ImageInfoHeader h =
        LosslessHeader(KIRVO_ARCHITECTURE_GAMMA, KIRVO_LOSSLESS_VERSION, IMAGE_FORMAT_RGB, 11, 6, 24, 2);
    TestImage source(11, 6, 24, IMAGE_FORMAT_RGB);
    source.FillPicture(2);
    std::vector<uint8_t> stream = Encode(h, source.info, 0);
    TestImage big(20, 9, 32, IMAGE_FORMAT_RGB);
    ASSERT_EQ(Decode(h, stream, &big.info), 0);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 20; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(big.Row(y)[x * 4 + c], (x < 11 && y < 6) ? source.Row(y)[x * 3 + c] : 0) << x << "," << y;

    struct Stopper : KIRVODecoder {
        std::vector<std::vector<int32_t>> seen;
        ResultCode OnDecodedBlock(int32_t row, int32_t column, const int32_t* r) override {
            seen.push_back({row, column, r[0], r[1], r[2], r[3]});
            return seen.size() == 4 ? 77 : 0;
        }
    } stopper;
    ASSERT_EQ(stopper.Initialize(&h), 0);
    VectorSource src(stream, 256);
    EXPECT_EQ(stopper.DecodeImage(&big.info, &src, 0), 77);
    ASSERT_EQ(stopper.seen.size(), 4u);
    EXPECT_EQ(stopper.seen[2], (std::vector<int32_t>{0, 2, 8, 0, 3, 4}));
    EXPECT_EQ(stopper.seen[3], (std::vector<int32_t>{1, 0, 0, 4, 4, 2}));

    struct Quitter : KIRVOEncoder {
        ResultCode OnEncodedBlock(int32_t row, int32_t column) override { return row == 1 && column == 1 ? 9 : 0; }
    } quitter;
    ASSERT_EQ(quitter.Initialize(&h), 0);
    VectorSink sink(64);
    EXPECT_EQ(quitter.EncodeImage(&source.info, &sink, 0), 9);
}

TEST(KirvoLossless, RefusedSetUpsAndFrames) {
    ImageInfoHeader good =
        LosslessHeader(KIRVO_ARCHITECTURE_HUFFMAN, KIRVO_LOSSLESS_MODEL_VERSION, IMAGE_FORMAT_RGB, 8, 8, 24, 3);
    struct Case {
        const char* what;
        void (*change)(ImageInfoHeader&);
    } cases[] = {
        {"transformation", [](ImageInfoHeader& h) { h.TransformationCode = 2; }},
        {"architecture", [](ImageInfoHeader& h) { h.ArchitectureCode = -2; }},
        {"degree 0", [](ImageInfoHeader& h) { h.blockingDegree = 0; }},
        {"degree 9", [](ImageInfoHeader& h) { h.blockingDegree = 9; }},
        {"version", [](ImageInfoHeader& h) { h.version = 0x00020300; }},
        {"no model in the first version", [](ImageInfoHeader& h) { h.version = KIRVO_LOSSLESS_VERSION; }},
        {"colour kind", [](ImageInfoHeader& h) { h.format = IMAGE_FORMAT_YCBCR; }},
        {"width 0", [](ImageInfoHeader& h) { h.width = 0; }},
        {"height too large", [](ImageInfoHeader& h) { h.height = -(IMAGE_MAX_SIDE + 1); }},
        {"lowest height", [](ImageInfoHeader& h) { h.height = INT32_MIN; }},
        {"alpha at 24 bits", [](ImageInfoHeader& h) { h.format |= IMAGE_FLAG_ALPHA; }},
        {"gray at 24 bits", [](ImageInfoHeader& h) { h.format = IMAGE_FORMAT_GRAY; }},
        {"12 bits", [](ImageInfoHeader& h) { h.bitsPerPixel = 12; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageInfoHeader h = good;
        c.change(h);
        KIRVODecoder decoder;
        KIRVOEncoder encoder;
        EXPECT_EQ(decoder.Initialize(&h), 1);
        EXPECT_EQ(encoder.Initialize(&h), 1);
        // A refused set-up decodes and encodes nothing.
        TestImage image(8, 8, 24, IMAGE_FORMAT_RGB);
        VectorSource src(std::vector<uint8_t>(64, 0), 64);
        VectorSink sink(64);
        EXPECT_EQ(decoder.DecodeImage(&image.info, &src, 0), 1);
        EXPECT_EQ(encoder.EncodeImage(&image.info, &sink, 0), 1);
    }

    // Frames that do not fit the image, and channel counts a pixel cannot carry.
    TestImage source(8, 8, 24, IMAGE_FORMAT_RGB);
    source.FillRandom(1);
    std::vector<uint8_t> stream = Encode(good, source.info, 0);
    TestImage narrow(7, 8, 24, IMAGE_FORMAT_RGB), low(8, 7, 24, IMAGE_FORMAT_RGB), odd(8, 8, 12, IMAGE_FORMAT_RGB);
    TestImage bytes(8, 8, 8, IMAGE_FORMAT_RGB);
    EXPECT_EQ(Decode(good, stream, &narrow.info), 1);
    EXPECT_EQ(Decode(good, stream, &low.info), 1);
    EXPECT_EQ(Decode(good, stream, &odd.info), 1);
    EXPECT_EQ(Decode(good, stream, &bytes.info), 0);  // channel 0 only
    TestImage overlapping(8, 8, 24, IMAGE_FORMAT_RGB);
    overlapping.info.bytesPerLine = 16;
    EXPECT_EQ(Decode(good, stream, &overlapping.info), 1);
    ImageInfoHeader gray =
        LosslessHeader(KIRVO_ARCHITECTURE_HUFFMAN, KIRVO_LOSSLESS_MODEL_VERSION, IMAGE_FORMAT_GRAY, 8, 8, 8, 3);
    TestImage wide(8, 8, 32, IMAGE_FORMAT_RGB);
    KIRVOEncoder grayEncoder;
    ASSERT_EQ(grayEncoder.Initialize(&gray), 0);
    VectorSink sink(64);
    EXPECT_EQ(grayEncoder.EncodeImage(&wide.info, &sink, 0), 1);  // three channels into one
    TestImage grayImage(8, 8, 8, IMAGE_FORMAT_GRAY);
    std::vector<uint8_t> grayStream = Encode(gray, grayImage.info, 0);
    EXPECT_EQ(Decode(gray, grayStream, &wide.info), 1);  // one channel read as three
    ImageInfo none = source.info;
    none.pixels = nullptr;
    EXPECT_EQ(Decode(good, stream, &none), 1);
}

TEST(KirvoLossless, ClassNamesAndRepeatedSetUp) {
    KIRVODecoder decoder;
    KIRVOEncoder encoder;
    EXPECT_STREQ(decoder.GetClassName(), "KIRVODecoder");
    EXPECT_STREQ(encoder.GetClassName(), "KIRVOEncoder");
    EXPECT_EQ(decoder.IsKindOf("VRAObject"), 1);
    EXPECT_EQ(SafeDynamicCast<KIRVOEncoder>(&encoder), &encoder);
    // Initialize starts over each time; Delete may run twice.
    ImageInfoHeader a =
        LosslessHeader(KIRVO_ARCHITECTURE_HUFFMAN, KIRVO_LOSSLESS_MODEL_VERSION, IMAGE_FORMAT_RGB, 5, 5, 24, 2);
    ImageInfoHeader b = LosslessHeader(KIRVO_ARCHITECTURE_GAMMA, KIRVO_LOSSLESS_VERSION, IMAGE_FORMAT_GRAY, 3, 2, 8, 1);
    ASSERT_EQ(decoder.Initialize(&a), 0);
    ASSERT_EQ(decoder.Initialize(&b), 0);
    EXPECT_EQ(decoder.GetChannelCount(), 1u);
    EXPECT_EQ(decoder.GetBlockSize(), 2u);
    decoder.Delete();
    decoder.Delete();
    ImageEncoderParameters p;
    EXPECT_EQ(p.differenceThreshold, 288);
    EXPECT_FLOAT_EQ(p.queuedScale, 0.9f);
    p.largestFrame = 1000;
    encoder.SetParameters(&p);
    EXPECT_EQ(encoder.GetParameters().largestFrame, 1000);
}

TEST(KirvoLossless, UnsampledFourthChannelIsZero) {
    // RGB with alpha and a key: four channels, but 32-bit sources of this format give three.
    ImageFormat format = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA | IMAGE_FLAG_KEY;
    ImageInfoHeader h =
        LosslessHeader(KIRVO_ARCHITECTURE_ARITHMETIC, KIRVO_LOSSLESS_MODEL_VERSION, format, 8, 8, 32, 3);
    TestImage a(8, 8, 32, format), b(8, 8, 32, format);
    a.FillRandom(4);
    b.memory = a.memory;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) b.Row(y)[x * 4 + 3] ^= 0x5A;  // only the unsampled byte differs
    EXPECT_EQ(Encode(h, a.info, 0), Encode(h, b.info, 0));
    // A 24-bit source into the same set-up codes the same stream.
    TestImage c(8, 8, 24, format);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) std::memcpy(c.Row(y) + x * 3, a.Row(y) + x * 4, 3);
    EXPECT_EQ(Encode(h, c.info, 0), Encode(h, a.info, 0));
}

#ifdef KOT_HAVE_PNG
// The PNG pictures (sorted by path) under a folder.
std::vector<std::string> PngFilesUnder(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".png") found.push_back(it->path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// A real picture: a crop of the first photo or game art of the benchmark data where it has been
// fetched, else of the system's icons (scripts/install-deps installs them).
TEST(KirvoLossless, RoundTripOfARealPicture) {
    const char* root = std::getenv("KOT_BENCH_DATA");
    const std::string data =
        root ? root : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/zokskin-bench-data";
    std::string found;
    for (const std::string& folder : {data + "/photos", data + "/art", std::string("/usr/share/icons/Adwaita/256x256")}) {
        const std::vector<std::string> files = PngFilesUnder(folder);
        if (!files.empty()) {
            found = files.front();
            break;
        }
    }
    ASSERT_FALSE(found.empty()) << "no PNG pictures in " << data
                                << " or /usr/share/icons/Adwaita (adwaita-icon-theme, scripts/install-deps)";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, found.c_str())) << found;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    int32_t w = int32_t(image.width < 160 ? image.width : 160), hgt = int32_t(image.height < 120 ? image.height : 120);
    for (const Format& f : {kFormats[3], kFormats[5]}) {
        TestImage source(w, hgt, f.bits, f.format);
        for (int32_t y = 0; y < hgt; ++y)
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(source.Row(y) + x * (f.bits / 8), &pixels[(size_t(y) * image.width + x) * 4], f.bits / 8);
        for (const Coder& coder : kCoders) {
            SCOPED_TRACE(testing::Message() << found << " " << f.name << " arch " << coder.arch);
            ImageInfoHeader h = LosslessHeader(coder.arch, coder.version, f.format, w, -hgt, f.bits, 4);
            std::vector<uint8_t> stream = Encode(h, source.info, 0);
            TestImage decoded(w, hgt, f.bits, f.format);
            ASSERT_EQ(Decode(h, stream, &decoded.info), 0);
            EXPECT_TRUE(source.SamePixels(decoded));
        }
    }
}
#endif

}  // namespace
