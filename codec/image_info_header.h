#pragma once
// The 68-byte image info header of VEQ files ("ImageInf", "PrevwInf"), which is also the set-up
// record of the image decoder and encoder. Stored little-endian, field by field.
#include <cstdint>

#include "codec/image_info.h"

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

// Reads the 68 bytes at data.
inline ImageInfoHeader ReadImageInfoHeader(const uint8_t* data) {
    uint32_t w[17];
    for (int i = 0; i < 17; ++i)
        w[i] = data[i * 4] | uint32_t(data[i * 4 + 1]) << 8 | uint32_t(data[i * 4 + 2]) << 16 |
               uint32_t(data[i * 4 + 3]) << 24;
    ImageInfoHeader h;
    h.version = w[0];
    h.TransformationCode = w[1];
    h.ArchitectureCode = int32_t(w[2]);
    h.format = w[3];
    h.width = int32_t(w[4]);
    h.height = int32_t(w[5]);
    h.bitsPerPixel = w[6];
    h.key = w[7];
    h.sampling = w[8];
    for (int i = 0; i < 4; ++i) h.reserved1[i] = w[9 + i];
    h.blockingDegree = w[13];
    for (int i = 0; i < 3; ++i) h.reserved2[i] = w[14 + i];
    return h;
}

// Writes the 68 bytes to data.
inline void WriteImageInfoHeader(const ImageInfoHeader& h, uint8_t* data) {
    uint32_t w[17] = {h.version,
                      h.TransformationCode,
                      uint32_t(h.ArchitectureCode),
                      h.format,
                      uint32_t(h.width),
                      uint32_t(h.height),
                      h.bitsPerPixel,
                      h.key,
                      h.sampling,
                      h.reserved1[0],
                      h.reserved1[1],
                      h.reserved1[2],
                      h.reserved1[3],
                      h.blockingDegree,
                      h.reserved2[0],
                      h.reserved2[1],
                      h.reserved2[2]};
    for (int i = 0; i < 17; ++i)
        for (int b = 0; b < 4; ++b) data[i * 4 + b] = uint8_t(w[i] >> (8 * b));
}
