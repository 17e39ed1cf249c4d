#pragma once
// Helpers of the lossy codec tests: headers, smooth test pictures, encode and decode in memory,
// and the peak signal-to-noise ratio of two pictures.
#include <cstdint>
#include <vector>

#include "codec/image_info_header.h"
#include "codec/tests/support/test_images.h"

ImageInfoHeader LossyHeader(uint32_t transform, uint32_t sampling, ImageFormat format, uint32_t bits, int32_t width,
                            int32_t height);
// Smooth gradients, soft edges and mild texture: what a lossy codec should keep well.
void FillSmooth(TestImage& image, uint32_t seed);
std::vector<uint8_t> EncodeLossy(const ImageInfoHeader& header, const ImageInfo& source, uint32_t flags = 0);
int DecodeLossy(const ImageInfoHeader& header, const std::vector<uint8_t>& stream, ImageInfo* destination,
                uint32_t flags = 0);
class KIRVOEncoder;
// The motion data of the encoder's last search (types, and the vectors as they are coded).
void MotionDataForTest(const KIRVOEncoder& encoder, std::vector<int8_t>* types, std::vector<int8_t>* vectors);
// Over the first `channels` bytes of every pixel.
double Psnr(const TestImage& a, const TestImage& b, int channels);
