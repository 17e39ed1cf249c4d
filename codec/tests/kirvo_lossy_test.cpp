// The lossy image codec: round trips of key frames over the set-ups, hand-made streams with known
// pixels, refused set-ups, and damaged streams.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/codec_library.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_encoder.h"
#include "codec/kirvo_lossy_tables.h"
#include "codec/tests/support/entropy_streams.h"
#include "codec/tests/support/lossy_support.h"
#include "codec/tests/support/test_images.h"

namespace {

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
