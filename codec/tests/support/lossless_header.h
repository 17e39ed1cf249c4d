#pragma once
// The image header of a lossless KIRVO picture, as the codec tests and benchmarks make them.
#include <cstdint>

#include "codec/image_info_header.h"

inline ImageInfoHeader LosslessHeader(int32_t arch, uint32_t version, ImageFormat format, int32_t width,
                                      int32_t height, uint32_t bits, uint32_t degree) {
    ImageInfoHeader h;
    h.version = version;
    h.TransformationCode = KIRVO_TRANSFORM_LOSSLESS;
    h.ArchitectureCode = arch;
    h.format = format;
    h.width = width;
    h.height = height;
    h.bitsPerPixel = bits;
    h.blockingDegree = degree;
    return h;
}
