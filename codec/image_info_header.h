#pragma once
// The 68-byte image info header of VEQ files ("ImageInf", "PrevwInf"), which is also the set-up
// record of the image decoder and encoder. Stored little-endian, field by field.
#include <cstdint>
#include <tuple>

#include "codec/image_info.h"
#include "codec/word_record.h"

constexpr uint32_t IMAGE_INFO_HEADER_SIZE = 68;

// Transformation codes.
constexpr uint32_t KIRVO_TRANSFORM_DCT = 1;
constexpr uint32_t KIRVO_TRANSFORM_LAPPED = 5;
constexpr uint32_t KIRVO_TRANSFORM_LOSSLESS = 0x03020000;
// Architecture codes (the symbol coder).
constexpr int32_t KIRVO_ARCHITECTURE_GAMMA = -1;
constexpr int32_t KIRVO_ARCHITECTURE_HUFFMAN = -4;
constexpr int32_t KIRVO_ARCHITECTURE_ARITHMETIC = -16;
// Versions of lossless images: without and with an entropy model.
constexpr uint32_t KIRVO_LOSSLESS_VERSION = 0x00020100;
constexpr uint32_t KIRVO_LOSSLESS_MODEL_VERSION = 0x00020200;
// Sampling of lossy images.
constexpr uint32_t KIRVO_SAMPLING_444 = 0x00040404;
constexpr uint32_t KIRVO_SAMPLING_411 = 0x00040101;

struct ImageInfoHeader {
    uint32_t version = 0;
    uint32_t TransformationCode = 0;
    int32_t ArchitectureCode = 0;
    ImageFormat format = 0;
    int32_t width = 0;
    int32_t height = 0;  // negative: the stored rows run the other way
    uint32_t bitsPerPixel = 0;
    uint32_t key = 0;
    uint32_t sampling = 0;
    uint32_t reserved1[4] = {};
    uint32_t blockingDegree = 0;  // block side 2^degree
    uint32_t reserved2[3] = {};
};

// The header's fields in their stored order.
template <class Header>
auto ImageInfoHeaderFields(Header& h) {
    return std::tie(h.version, h.TransformationCode, h.ArchitectureCode, h.format, h.width, h.height, h.bitsPerPixel,
                    h.key, h.sampling, h.reserved1, h.blockingDegree, h.reserved2);
}

// Reads the 68 bytes at data.
inline ImageInfoHeader ReadImageInfoHeader(const uint8_t* data) {
    ImageInfoHeader h;
    LoadWordRecord(data, ImageInfoHeaderFields(h));
    return h;
}

// Writes the 68 bytes to data.
inline void WriteImageInfoHeader(const ImageInfoHeader& h, uint8_t* data) {
    StoreWordRecord(data, ImageInfoHeaderFields(h));
}
