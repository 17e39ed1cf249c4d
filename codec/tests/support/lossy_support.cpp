/*
 * Makes the inputs of a lossy round trip, runs it in memory and measures the loss. EncodeLossy and
 * DecodeLossy each set up a codec object of their own, so only the header and the coded bytes pass
 * between them. Failures come back as values, an empty vector or a nonzero code, and leave the
 * asserting to the caller.
 */
#include "codec/tests/support/lossy_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codec/codec_library.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_encoder.h"
#include "codec/kirvo_lossy_encoder.h"
#include "codec/tests/support/entropy_streams.h"

ImageInfoHeader LossyHeader(uint32_t transform, uint32_t sampling, ImageFormat format, uint32_t bits, int32_t width,
                            int32_t height) {
    ImageInfoHeader h;
    h.version = 0x00020200;
    h.TransformationCode = transform;
    h.ArchitectureCode = KIRVO_ARCHITECTURE_GAMMA;
    h.format = format;
    h.width = width;
    h.height = height;
    h.bitsPerPixel = bits;
    h.sampling = sampling;
    h.blockingDegree = 3;
    return h;
}

void FillSmooth(TestImage& image, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t pixel = image.info.bitsPerPixel / 8;
    for (int32_t y = 0; y < image.info.height; ++y)
        for (int32_t x = 0; x < image.info.width; ++x)
            for (size_t c = 0; c < pixel; ++c) {
                // The wave spans 58 to 198. With the step of 30 right of the middle and noise of
                // -2 to 2, values stay within 56 to 230, so the clamp below leaves them alone.
                double v = 128 + 70 * std::sin((x + 3 * int(c)) * 0.15) * std::cos(y * 0.11 + int(c));
                if (x > image.info.width / 2) v += 30;
                v += int(rng() % 5) - 2;
                image.Row(y)[size_t(x) * pixel + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
}

std::vector<uint8_t> EncodeLossy(const ImageInfoHeader& header, const ImageInfo& source, uint32_t flags) {
    KIRVOEncoder encoder;
    if (encoder.Initialize(&header) != 0) return {};
    VectorSink sink(256);
    if (encoder.EncodeImage(&source, &sink, flags) != 0) return {};
    return sink.bytes;
}

int DecodeLossy(const ImageInfoHeader& header, const std::vector<uint8_t>& stream, ImageInfo* destination,
                uint32_t flags) {
    KIRVODecoder decoder;
    // -1 marks a header the decoder refused; any other result is DecodeImage's own.
    if (decoder.Initialize(&header) != 0) return -1;
    VectorSource source(stream, 256);
    return int(decoder.DecodeImage(destination, &source, flags));
}

void MotionDataForTest(const KIRVOEncoder& encoder, std::vector<int8_t>* types, std::vector<int8_t>* vectors) {
    // The state is read unchecked, so it must exist already. Each motion entry gives one type byte
    // and four vector bytes: 10 entries fill 10 and 40. Both outputs are copies.
    const KirvoLossyEncoderState* s = encoder.GetLossyState();
    types->assign(s->types, s->types + s->motionCount);
    vectors->assign(reinterpret_cast<const int8_t*>(s->vectors),
                    reinterpret_cast<const int8_t*>(s->vectors) + size_t(s->motionCount) * 4);
}

double Psnr(const TestImage& a, const TestImage& b, int channels) {
    // Separate pixel sizes let a 24-bit picture be compared with a 32-bit one. The loops follow
    // a's size, so b must be at least as large, and channels must fit in both pixels.
    const size_t pixel = a.info.bitsPerPixel / 8, pixelB = b.info.bitsPerPixel / 8;
    double sum = 0;
    size_t count = 0;
    for (int32_t y = 0; y < a.info.height; ++y)
        for (int32_t x = 0; x < a.info.width; ++x)
            for (int c = 0; c < channels; ++c) {
                double d = double(a.Row(y)[x * pixel + c]) - double(b.Row(y)[x * pixelB + c]);
                sum += d * d;
                ++count;
            }
    // Equal pictures would divide by zero below. If every byte differs by 1, sum equals count and
    // the result is about 48.1 dB.
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

namespace {
// The codec library starts once per test program, as the graphics start-up starts it.
struct CodecStart : testing::Environment {
    void SetUp() override { InitializeCodecLibrary(); }
};
// Registered during static initialization, before the tests run. GoogleTest owns the object and
// deletes it.
const testing::Environment* const kCodecStart = testing::AddGlobalTestEnvironment(new CodecStart);
}  // namespace
