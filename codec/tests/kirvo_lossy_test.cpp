// The lossy image codec: round trips of key frames over the set-ups, hand-made streams with known
// pixels, refused set-ups, and damaged streams.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/frame_ops.h"
#include "codec/huffman.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_encoder.h"
#include "codec/kirvo_lossy_encoder.h"
#include "codec/kirvo_lossy_kernels.h"
#include "codec/kirvo_lossy_tables.h"
#include "codec/tests/support/entropy_streams.h"
#include "codec/tests/support/lossy_support.h"
#include "codec/tests/support/test_images.h"
#include "stdlib/processor.h"

namespace {

constexpr uint32_t kFeatureWords[] = {0, PROCESSOR_TYPE_MMX, PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE};

// A lossy frame written field by field: the header bytes, the tables, the parameters, motion data
// when given, and the coefficients (interleaved by block, macroblocks in row order).
struct Frame {
    uint32_t frameCode = 0x28, frameFlags = 0, override = 1;
    std::vector<uint8_t> tables = std::vector<uint8_t>(128, 0);
    std::vector<int8_t> parameters;
    std::vector<int8_t> types, vectors;
    std::vector<int8_t> coefficients;

    std::vector<uint8_t> Write() const {
        VectorSink sink(64);
        sink.WriteBits(frameCode << 24 | frameFlags << 16 | override << 8 | 8, 32);
        sink.WriteBits(0, 1);
        AdaptiveHuffmanTree tree;
        tree.Reset();
        sink.UseHuffmanEncoder(0);
        for (uint8_t t : tables) sink.EncodeHuffmanSymbol(&tree, t);
        sink.EncodeGammaRunBytes(parameters.data(), uint32_t(parameters.size()));
        if (!types.empty()) {
            sink.EncodeGammaRunBytes(types.data(), uint32_t(types.size()));
            sink.EncodeGammaRunBytes(vectors.data(), uint32_t(vectors.size()));
        }
        sink.EncodeHuffmanBytes(coefficients.data(), uint32_t(coefficients.size()));
        sink.FinishSymbols();
        return sink.bytes;
    }
};

// One 4:4:4 colour macroblock (12 blocks) whose luma blocks hold the given coefficient (zig-zag
// index, value), the DC of the later luma blocks coded as differences.
Frame OneMacroblock(int index, int8_t value, int8_t parameter, uint8_t table) {
    Frame f;
    f.tables.assign(128, table);
    f.parameters = {parameter, 0};
    f.coefficients.assign(12 * 64, 0);
    for (int b = 0; b < 4; ++b) f.coefficients[index * 12 + b] = (index == 0 && b > 0) ? 0 : value;
    return f;
}

TEST(KirvoLossy, DcOnlyMacroblockDecodesFlat) {
    // DC 50 with table byte 7 and parameter 0: step 8 x 8 = 64, value (50 x 64) >> 3 = 400, flat
    // 400 / 4 = 100 after the transform; no chroma: gray 100. Parameter -8 gives the step
    // (q + 1) >> 1 = 4: value 25, flat 6; -7 gives (8 + 4) >> 1 = 6: value 37, flat 9.
    for (auto [parameter, expected] : {std::pair{int8_t(0), 100}, std::pair{int8_t(-8), 6}, std::pair{int8_t(-7), 9}}) {
        const ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 16, 16);
        Frame f = OneMacroblock(0, 50, parameter, 7);
        f.parameters[0] = parameter;
        TestImage out(16, 16, 32, IMAGE_FORMAT_RGB);
        std::memset(out.memory.data(), 0xEE, out.memory.size());
        ASSERT_EQ(DecodeLossy(h, f.Write(), &out.info, KIRVO_DECODE_NO_FILTER), 0);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                const uint8_t* p = out.Row(y) + x * 4;
                ASSERT_EQ(p[0], expected);
                ASSERT_EQ(p[1], expected);
                ASSERT_EQ(p[2], expected);
                ASSERT_EQ(p[3], 0xEE);  // the fourth byte is left unchanged
            }
    }
}

TEST(KirvoLossy, SingleCoefficientDecodesToItsCosine) {
    // DC 64 (value 512, flat 128) plus horizontal frequency 1 of 40 (value 320): luma
    // 128 + 80 cos((2x + 1) pi / 16) across every block.
    const ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 24, 16, 16);
    Frame f = OneMacroblock(1, 40, 0, 7);
    for (int b = 0; b < 4; ++b) f.coefficients[b] = b ? 0 : 64;
    TestImage out(16, 16, 24, IMAGE_FORMAT_RGB);
    ASSERT_EQ(DecodeLossy(h, f.Write(), &out.info), 0);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const double e = 128 + 80 * std::cos((2 * (x % 8) + 1) * M_PI / 16);
            ASSERT_NEAR(out.Row(y)[x * 3], e, 1.5) << x << "," << y;
        }
}

TEST(KirvoLossy, StreamErrorsFail) {
    const ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 16, 16);
    TestImage out(16, 16, 32, IMAGE_FORMAT_RGB);
    Frame good = OneMacroblock(0, 10, 0, 3);
    ASSERT_EQ(DecodeLossy(h, good.Write(), &out.info), 0);
    Frame badCode = good;
    badCode.frameCode = 0x29;
    EXPECT_EQ(DecodeLossy(h, badCode.Write(), &out.info), 1);
    Frame shortParameters = good;
    shortParameters.parameters.resize(1);
    shortParameters.coefficients.clear();
    EXPECT_EQ(DecodeLossy(h, shortParameters.Write(), &out.info), 1);
    Frame shortCoefficients = good;
    shortCoefficients.coefficients.resize(100);
    EXPECT_EQ(DecodeLossy(h, shortCoefficients.Write(), &out.info), 1);
    std::vector<uint8_t> separator = good.Write();
    separator[4] |= 0x80;
    EXPECT_EQ(DecodeLossy(h, separator, &out.info), 1);
    // An 8-bit destination has no lossy store.
    TestImage gray(16, 16, 8, IMAGE_FORMAT_GRAY);
    EXPECT_EQ(DecodeLossy(h, good.Write(), &gray.info), 1);
}

TEST(KirvoLossy, RefusedSetUps) {
    KIRVODecoder decoder;
    KIRVOEncoder encoder;
    const ImageInfoHeader good = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 16, 16);
    EXPECT_EQ(decoder.Initialize(&good), 0);
    EXPECT_EQ(encoder.Initialize(&good), 0);
    ImageInfoHeader gray = good;
    gray.format = IMAGE_FORMAT_GRAY;
    gray.bitsPerPixel = 8;
    ImageInfoHeader sampling = good, degree = good, arch = good, huge = good;
    sampling.sampling = 0x00040202;
    degree.blockingDegree = 4;
    arch.ArchitectureCode = -2;
    huge.width = 40000;
    for (const ImageInfoHeader* h : {&gray, &sampling, &degree, &arch, &huge}) {
        EXPECT_EQ(decoder.Initialize(h), 1);
        EXPECT_EQ(encoder.Initialize(h), 1);
    }
    // The encoder writes lossy frames with the gamma set-up only.
    ImageInfoHeader huffman = good;
    huffman.ArchitectureCode = KIRVO_ARCHITECTURE_HUFFMAN;
    EXPECT_EQ(decoder.Initialize(&huffman), 0);
    EXPECT_EQ(encoder.Initialize(&huffman), 1);
}

// Counts the macroblock calls of a frame.
class CountingDecoder : public KIRVODecoder {
  public:
    ResultCode OnDecodedBlock(int32_t row, int32_t column, const int32_t* rect) override {
        ++calls;
        lastRow = row;
        lastColumn = column;
        zeroRect = zeroRect && !rect[0] && !rect[1] && !rect[2] && !rect[3];
        return stopAt && calls == stopAt ? 7 : 0;
    }
    int calls = 0, lastRow = -1, lastColumn = -1, stopAt = 0;
    bool zeroRect = true;
};

TEST(KirvoLossy, LappedBandsAndTheTransformOverride) {
    // A lapped image of 20 lines: grid rows 0 to 2 (and columns 0 to 2 for 24 pixels); row 0
    // stores nothing, row 1 16 lines, row 2 4 lines; lines below stay as they were.
    ImageInfoHeader lapped = LossyHeader(KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 24, 20);
    TestImage source(24, 20, 32, IMAGE_FORMAT_RGB);
    FillSmooth(source, 3);
    const std::vector<uint8_t> stream = EncodeLossy(lapped, source.info);
    CountingDecoder decoder;
    ASSERT_EQ(decoder.Initialize(&lapped), 0);
    TestImage tall(24, 26, 32, IMAGE_FORMAT_RGB);
    std::memset(tall.memory.data(), 0x5A, tall.memory.size());
    VectorSource input(stream);
    ASSERT_EQ(decoder.DecodeImage(&tall.info, &input, 0), 0);
    EXPECT_EQ(decoder.calls, 9);
    EXPECT_EQ(decoder.lastRow, 2);
    EXPECT_EQ(decoder.lastColumn, 2);
    EXPECT_TRUE(decoder.zeroRect);
    TestImage top(24, 20, 32, IMAGE_FORMAT_RGB);
    for (int32_t y = 0; y < 20; ++y) std::memcpy(top.Row(y), tall.Row(y), 24 * 4);
    EXPECT_GT(Psnr(source, top, 3), 30);
    for (int32_t y = 20; y < 26; ++y)
        for (int32_t i = 0; i < 24 * 4; ++i) ASSERT_EQ(tall.Row(y)[i], 0x5A);

    // A cosine frame (the encoder marks it with the override) decodes in a lapped set-up on the
    // grid without the extra row and column, and the next lapped frame decodes as before.
    ImageInfoHeader cosine = lapped;
    cosine.TransformationCode = KIRVO_TRANSFORM_DCT;
    const std::vector<uint8_t> cosineStream = EncodeLossy(cosine, source.info);
    TestImage viaLapped(24, 20, 32, IMAGE_FORMAT_RGB), viaCosine(24, 20, 32, IMAGE_FORMAT_RGB);
    decoder.calls = 0;
    VectorSource second(cosineStream);
    ASSERT_EQ(decoder.DecodeImage(&viaLapped.info, &second, 0), 0);
    EXPECT_EQ(decoder.calls, 4);
    ASSERT_EQ(DecodeLossy(cosine, cosineStream, &viaCosine.info), 0);
    EXPECT_TRUE(viaLapped.SamePixels(viaCosine));
    VectorSource third(stream);
    TestImage again(24, 20, 32, IMAGE_FORMAT_RGB);
    std::memset(again.memory.data(), 0x5A, again.memory.size());  // the fourth bytes as in `tall`
    ASSERT_EQ(decoder.DecodeImage(&again.info, &third, 0), 0);
    EXPECT_TRUE(again.SamePixels(top));

    // A nonzero answer of the hook ends decoding with it.
    decoder.calls = 0;
    decoder.stopAt = 2;
    VectorSource fourth(stream);
    EXPECT_EQ(decoder.DecodeImage(&again.info, &fourth, 0), 7);
}

TEST(KirvoLossy, FastAndFullDecoding) {
    ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB, 32, 32, 32);
    TestImage source(32, 32, 32, IMAGE_FORMAT_RGB);
    FillSmooth(source, 5);
    const std::vector<uint8_t> stream = EncodeLossy(h, source.info);
    TestImage full(32, 32, 32, IMAGE_FORMAT_RGB), fast(32, 32, 32, IMAGE_FORMAT_RGB),
        both(32, 32, 32, IMAGE_FORMAT_RGB);
    ASSERT_EQ(DecodeLossy(h, stream, &full.info), 0);
    ASSERT_EQ(DecodeLossy(h, stream, &fast.info, KIRVO_DECODE_FAST), 0);
    ASSERT_EQ(DecodeLossy(h, stream, &both.info, KIRVO_DECODE_FAST | KIRVO_DECODE_FULL), 0);
    EXPECT_TRUE(both.SamePixels(full));
    EXPECT_FALSE(fast.SamePixels(full));
    EXPECT_GT(Psnr(source, fast, 3), 20);
    // Reversed rows: the same picture upside down.
    TestImage reversed(32, 32, 32, IMAGE_FORMAT_RGB);
    ASSERT_EQ(DecodeLossy(h, stream, &reversed.info, KIRVO_DECODE_REVERSE), 0);
    for (int32_t y = 0; y < 32; ++y) ASSERT_EQ(0, std::memcmp(reversed.Row(y), full.Row(31 - y), 32 * 4));
}

TEST(KirvoLossy, EveryFeatureWordDecodesTheSamePixels) {
    struct Case {
        uint32_t transform, sampling, postFilter;
    };
    for (const Case& c :
         {Case{KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, 2}, Case{KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_444, 0},
          Case{KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_411, 2}}) {
        ImageInfoHeader h = LossyHeader(c.transform, c.sampling, IMAGE_FORMAT_RGB, 32, 40, 24);
        TestImage source(40, 24, 32, IMAGE_FORMAT_RGB);
        FillSmooth(source, 9);
        KIRVOEncoder encoder;
        ASSERT_EQ(encoder.Initialize(&h), 0);
        ImageEncoderParameters p;
        p.postFilter = int32_t(c.postFilter);
        encoder.SetParameters(&p);
        VectorSink sink;
        ASSERT_EQ(encoder.EncodeImage(&source.info, &sink, 0), 0);
        const uint32_t saved = EnabledProcessorType;
        std::vector<TestImage> out;
        for (uint32_t w : kFeatureWords) {
            EnabledProcessorType = w;
            out.emplace_back(40, 24, 32, IMAGE_FORMAT_RGB);
            EXPECT_EQ(DecodeLossy(h, sink.bytes, &out.back().info), 0);
        }
        EnabledProcessorType = saved;
        EXPECT_TRUE(out[0].SamePixels(out[1]));
        EXPECT_TRUE(out[0].SamePixels(out[2]));
    }
}

TEST(KirvoLossy, EncodingIsDeterministic) {
    ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB, 24, 45, 30);
    TestImage source(45, 30, 24, IMAGE_FORMAT_RGB);
    FillSmooth(source, 2);
    EXPECT_EQ(EncodeLossy(h, source.info), EncodeLossy(h, source.info));
}

TEST(KirvoLossy, RateControlMovesTheSizeIntoItsWindow) {
    ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB, 32, 64, 64);
    TestImage source(64, 64, 32, IMAGE_FORMAT_RGB);
    FillSmooth(source, 4);
    const size_t plain = EncodeLossy(h, source.info).size();
    for (auto [largest, smallest] :
         {std::pair{int32_t(plain / 3), int32_t(plain / 4)}, std::pair{int32_t(plain * 4), int32_t(plain * 3)}}) {
        KIRVOEncoder encoder;
        ASSERT_EQ(encoder.Initialize(&h), 0);
        ImageEncoderParameters p;
        p.largestFrame = largest;
        p.smallestFrame = smallest;
        encoder.SetParameters(&p);
        VectorSink sink;
        ASSERT_EQ(encoder.EncodeImage(&source.info, &sink, 0), 0);
        if (largest < int32_t(plain))
            EXPECT_LT(sink.bytes.size(), plain);
        else
            EXPECT_GT(sink.bytes.size(), plain);
        TestImage out(64, 64, 32, IMAGE_FORMAT_RGB);
        EXPECT_EQ(DecodeLossy(h, sink.bytes, &out.info), 0);
    }
}

// A picture and the same picture panned by (dx, dy) pixels, the edges repeated.
void Pan(const TestImage& from, TestImage& to, int dx, int dy) {
    const size_t pixel = from.info.bitsPerPixel / 8;
    for (int32_t y = 0; y < to.info.height; ++y)
        for (int32_t x = 0; x < to.info.width; ++x) {
            int32_t sx = std::clamp(x + dx, 0, from.info.width - 1), sy = std::clamp(y + dy, 0, from.info.height - 1);
            std::memcpy(to.Row(y) + x * pixel, from.Row(sy) + sx * pixel, pixel);
        }
}

struct Movie {
    ImageInfoHeader header;
    TestImage first, second, third;  // pictures
    TestImage decodedFirst, decodedThird;
    explicit Movie(uint32_t bits, int32_t width = 64, int32_t height = 48, ImageFormat format = IMAGE_FORMAT_RGB)
        : header(LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, format, bits, width, height)),
          first(width, height, bits, format),
          second(width, height, bits, format),
          third(width, height, bits, format),
          decodedFirst(width, height, bits, format),
          decodedThird(width, height, bits, format) {
        FillSmooth(first, 12);
        Pan(first, second, 3, 2);
        Pan(first, third, 6, 4);
        EXPECT_EQ(DecodeLossy(header, EncodeLossy(header, first.info), &decodedFirst.info), 0);
        EXPECT_EQ(DecodeLossy(header, EncodeLossy(header, third.info), &decodedThird.info), 0);
    }
    // The difference frame of `second` against the decoded references, searched or plain.
    std::vector<uint8_t> Difference(bool search, bool twoReferences) {
        KIRVOEncoder encoder;
        EXPECT_EQ(encoder.Initialize(&header), 0);
        TestImage work = second;
        work.info.pixels = work.memory.data();
        if (search) {
            int32_t measure = 0;
            EXPECT_EQ(encoder.SearchMotion(&work.info, &decodedFirst.info, &measure,
                                           twoReferences ? &decodedThird.info : nullptr),
                      0);
            EXPECT_LT(measure, 0x7FFFFFFF);
        } else {
            MakeHalfDifference(&work.info, &decodedFirst.info);
        }
        VectorSink sink;
        EXPECT_EQ(encoder.EncodeImage(&work.info, &sink, KIRVO_DECODE_DIFFERENCE), 0);
        return sink.bytes;
    }
    ResultCode Decode(const std::vector<uint8_t>& stream, ImageInfo* out, bool twoReferences, uint32_t flags = 0) {
        KIRVODecoder decoder;
        EXPECT_EQ(decoder.Initialize(&header), 0);
        decoder.SetReferenceFrames(&decodedFirst.info, twoReferences ? &decodedThird.info : nullptr);
        VectorSource input(stream);
        return decoder.DecodeImage(out, &input, flags | KIRVO_DECODE_DIFFERENCE);
    }
};

TEST(KirvoLossy, DifferenceFramesPredictPans) {
    // 32-bit and 24-bit colour, and colour with alpha (the alpha residual is predicted too).
    for (auto [bits, format] : {std::pair{32u, IMAGE_FORMAT_RGB}, std::pair{24u, IMAGE_FORMAT_RGB},
                                std::pair{32u, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA}}) {
        SCOPED_TRACE(testing::Message() << bits << " " << std::hex << format);
        Movie movie(bits, 64, 48, format);
        const size_t key = EncodeLossy(movie.header, movie.second.info).size();
        for (bool two : {false, true}) {
            const std::vector<uint8_t> stream = movie.Difference(true, two);
            EXPECT_LT(stream.size(), key);
            TestImage out(64, 48, bits, format);
            ASSERT_EQ(movie.Decode(stream, &out.info, two), 0);
            EXPECT_GT(Psnr(movie.second, out, format & IMAGE_FLAG_ALPHA ? 4 : 3), 28) << two;
        }
    }
}

TEST(KirvoLossy, DifferenceFrameWithoutReferencePredictsFromTheDestination) {
    Movie movie(32);
    const std::vector<uint8_t> stream = movie.Difference(false, false);
    TestImage viaReference(64, 48, 32, IMAGE_FORMAT_RGB);
    ASSERT_EQ(movie.Decode(stream, &viaReference.info, false), 0);
    EXPECT_GT(Psnr(movie.second, viaReference, 3), 26);
    TestImage inPlace = movie.decodedFirst;
    inPlace.info.pixels = inPlace.memory.data();
    KIRVODecoder decoder;
    ASSERT_EQ(decoder.Initialize(&movie.header), 0);
    VectorSource input(stream);
    ASSERT_EQ(decoder.DecodeImage(&inPlace.info, &input, KIRVO_DECODE_DIFFERENCE), 0);
    EXPECT_TRUE(inPlace.SamePixels(viaReference));
}

TEST(KirvoLossy, IntraMacroblocksOfDifferenceFrames) {
    // 40 x 40: the last macroblock row and column reach past the image and are coded intra,
    // reconstructed as twice their residual.
    Movie movie(32, 40, 40);
    KIRVOEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&movie.header), 0);
    TestImage work = movie.second;
    work.info.pixels = work.memory.data();
    int32_t measure = 0;
    ASSERT_EQ(encoder.SearchMotion(&work.info, &movie.decodedFirst.info, &measure, nullptr), 0);
    std::vector<int8_t> types, vectors;
    MotionDataForTest(encoder, &types, &vectors);
    for (int m : {2, 5, 6, 7, 8}) EXPECT_EQ(types[m], 0) << m;
    VectorSink sink;
    ASSERT_EQ(encoder.EncodeImage(&work.info, &sink, KIRVO_DECODE_DIFFERENCE), 0);
    TestImage out(40, 40, 32, IMAGE_FORMAT_RGB);
    ASSERT_EQ(movie.Decode(sink.bytes, &out.info, false), 0);
    EXPECT_GT(Psnr(movie.second, out, 3), 26);

    // Intra macroblocks start from exponent -3 in both classes: a faint one keeps it.
    TestImage faint(40, 40, 32, IMAGE_FORMAT_RGB), black(40, 40, 32, IMAGE_FORMAT_RGB);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t i = 0; i < 160; ++i) faint.Row(y)[i] = uint8_t((i + y) % 5);
    ASSERT_EQ(encoder.SearchMotion(&faint.info, &black.info, &measure, nullptr), 0);
    VectorSink second;
    ASSERT_EQ(encoder.EncodeImage(&faint.info, &second, KIRVO_DECODE_DIFFERENCE), 0);
    const int8_t* parameters = encoder.GetLossyState()->parameters;
    EXPECT_EQ(parameters[2 * 8], -3);
    EXPECT_EQ(parameters[2 * 8 + 1], -3);
}

TEST(KirvoLossy, PostFilterSmoothsOnlyIntraMacroblocks) {
    // 40 x 40 difference frame asking for the decoder's filter: the predicted macroblocks (all but
    // the last row and column) decode as without the filter; the intra ones are smoothed.
    Movie movie(32, 40, 40);
    KIRVOEncoder encoder;
    ASSERT_EQ(encoder.Initialize(&movie.header), 0);
    ImageEncoderParameters p;
    p.postFilter = 2;
    encoder.SetParameters(&p);
    TestImage work = movie.second;
    work.info.pixels = work.memory.data();
    int32_t measure = 0;
    ASSERT_EQ(encoder.SearchMotion(&work.info, &movie.decodedFirst.info, &measure, nullptr), 0);
    VectorSink sink;
    ASSERT_EQ(encoder.EncodeImage(&work.info, &sink, KIRVO_DECODE_DIFFERENCE), 0);
    TestImage filtered(40, 40, 32, IMAGE_FORMAT_RGB), plain(40, 40, 32, IMAGE_FORMAT_RGB);
    ASSERT_EQ(movie.Decode(sink.bytes, &filtered.info, false), 0);
    ASSERT_EQ(movie.Decode(sink.bytes, &plain.info, false, KIRVO_DECODE_NO_FILTER), 0);
    for (int32_t y = 0; y < 32; ++y) ASSERT_EQ(0, std::memcmp(filtered.Row(y), plain.Row(y), 32 * 4)) << y;
    bool changed = false;
    for (int32_t y = 33; y < 39; ++y) changed |= std::memcmp(filtered.Row(y), plain.Row(y), 40 * 4) != 0;
    EXPECT_TRUE(changed);
    // A reference smaller than the image is refused rather than read past its end.
    KIRVODecoder decoder;
    ASSERT_EQ(decoder.Initialize(&movie.header), 0);
    TestImage small(40, 32, 32, IMAGE_FORMAT_RGB);
    decoder.SetReferenceFrames(&small.info, nullptr);
    VectorSource input(sink.bytes);
    EXPECT_EQ(decoder.DecodeImage(&plain.info, &input, KIRVO_DECODE_DIFFERENCE), 1);
}

TEST(KirvoLossy, KeyFramesFilterEveryMacroblock) {
    // A key frame that asks for the filter smooths the whole frame: the macroblock types it
    // carries (all predicted) do not select anything.
    ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 32, 32);
    Frame f;
    f.frameFlags = KIRVO_LOSSY_FLAG_FILTER | KIRVO_LOSSY_FLAG_MOTION;
    f.parameters.assign(8, 0);
    f.types.assign(4, 1);
    f.vectors.assign(16, 0);
    f.coefficients.assign(4 * 12 * 64, 0);
    for (int m = 0; m < 4; ++m)
        f.coefficients[m * 12 * 64 + 4 * 12] = int8_t(m == 0 ? 30 : -30);  // texture in every block 0
    f.tables.assign(128, 7);
    TestImage filtered(32, 32, 32, IMAGE_FORMAT_RGB), plain(32, 32, 32, IMAGE_FORMAT_RGB);
    ASSERT_EQ(DecodeLossy(h, f.Write(), &filtered.info), 0);
    ASSERT_EQ(DecodeLossy(h, f.Write(), &plain.info, KIRVO_DECODE_NO_FILTER), 0);
    for (int32_t y : {4, 20})
        for (int32_t x0 : {0, 16})
            EXPECT_NE(0, std::memcmp(filtered.Row(y) + (x0 + 1) * 4, plain.Row(y) + (x0 + 1) * 4, 14 * 4))
                << y << " " << x0;
}

TEST(KirvoLossy, LappedDifferenceFramesAreRefused) {
    ImageInfoHeader h = LossyHeader(KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 16, 16);
    Frame f;
    f.override = 0;
    f.parameters.assign(2 * 4, 0);
    f.coefficients.assign(4 * 12 * 64, 0);
    TestImage out(16, 16, 32, IMAGE_FORMAT_RGB);
    EXPECT_EQ(DecodeLossy(h, f.Write(), &out.info), 0);
    EXPECT_EQ(DecodeLossy(h, f.Write(), &out.info, KIRVO_DECODE_DIFFERENCE), 1);
}

// Damaged streams end with 0 or 1 and touch nothing outside the destination (the sanitizer build
// checks the second).
TEST(KirvoLossy, DamagedStreamsFailCleanly) {
    Movie movie(32, 40, 24);
    ImageEncoderParameters p;
    p.postFilter = 2;
    KIRVOEncoder keyEncoder;
    ASSERT_EQ(keyEncoder.Initialize(&movie.header), 0);
    keyEncoder.SetParameters(&p);
    VectorSink keySink;
    ASSERT_EQ(keyEncoder.EncodeImage(&movie.first.info, &keySink, 0), 0);
    const std::vector<uint8_t> streams[2] = {keySink.bytes, movie.Difference(true, true)};
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        const bool difference = round & 1;
        std::vector<uint8_t> s = streams[difference];
        switch (round % 3) {
            case 0:
                s[rng() % s.size()] ^= uint8_t(1 << (rng() % 8));
                break;
            case 1:
                s.resize(rng() % s.size());
                break;
            default:
                for (int i = 0; i < 4; ++i) s[rng() % s.size()] = uint8_t(rng());
                break;
        }
        TestImage out(40, 24, 32, IMAGE_FORMAT_RGB);
        ResultCode r = difference ? movie.Decode(s, &out.info, true) : DecodeLossy(movie.header, s, &out.info);
        EXPECT_TRUE(r == 0 || r == 1) << round;
    }
}

TEST(KirvoLossy, BandKernelFormsAgree) {
    std::mt19937 rng(21);
    for (int round = 0; round < 200; ++round) {
        uint8_t y[16], a[16];
        int8_t u[16], v[16];
        for (int i = 0; i < 16; ++i) {
            y[i] = uint8_t(rng());
            u[i] = int8_t(rng());
            v[i] = int8_t(rng());
            a[i] = uint8_t(rng());
        }
        const int32_t count = round % 4 ? 16 : int32_t(rng() % 16);
        const uint8_t* alpha = (round & 1) ? a : nullptr;
        uint8_t plain[64], sse[64];
        for (int i = 0; i < 64; ++i) plain[i] = sse[i] = uint8_t(i * 13);
        StoreBandLinePlain(plain, y, u, v, alpha, count);
        StoreBandLineSse(sse, y, u, v, alpha, count);
        ASSERT_EQ(0, std::memcmp(plain, sse, 64)) << round;
        int16_t block[64];
        for (int16_t& b : block) b = int16_t(round % 3 ? int(rng() % 600) - 300 : int16_t(rng()));
        ClampBlockPlain(plain, block, round & 1);
        ClampBlockSse(sse, block, round & 1);
        ASSERT_EQ(0, std::memcmp(plain, sse, 64)) << round;
    }
}

TEST(KirvoLossy, RoundTripsOverTheSetUps) {
    struct Case {
        uint32_t transform, sampling;
        ImageFormat format;
        uint32_t bits;
        int32_t width, height;
        double minimumPsnr;
    };
    const Case cases[] = {
        {KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 48, 32, 30},
        {KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB, 24, 37, 21, 26},
        {KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB, 32, 40, 20, 30},
        {KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB, 24, 33, 47, 26},
        {KIRVO_TRANSFORM_DCT, KIRVO_SAMPLING_444, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, 35, 18, 30},
        {KIRVO_TRANSFORM_LAPPED, KIRVO_SAMPLING_411, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, 16, 16, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "transform " << c.transform << " sampling " << std::hex << c.sampling
                                        << " format " << c.format << std::dec << " " << c.width << "x" << c.height);
        ImageInfoHeader h = LossyHeader(c.transform, c.sampling, c.format, c.bits, c.width, c.height);
        TestImage source(c.width, c.height, c.bits, c.format);
        FillSmooth(source, 7);
        std::vector<uint8_t> stream = EncodeLossy(h, source.info);
        ASSERT_FALSE(stream.empty());
        TestImage decoded(c.width, c.height, c.bits, c.format);
        ASSERT_EQ(DecodeLossy(h, stream, &decoded.info), 0);
        EXPECT_GT(Psnr(source, decoded, c.format & IMAGE_FLAG_ALPHA ? 4 : 3), c.minimumPsnr);
    }
}

}  // namespace
