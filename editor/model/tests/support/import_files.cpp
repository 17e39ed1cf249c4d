/*
 * Builds WAVE and BMP files in memory byte by byte, in little-endian order whatever the machine.
 * The tone functions compute interleaved samples frame by frame, encode them as PCM or mu-law, and
 * hand the bytes to WaveFile, which puts the RIFF headers in front. PatternBitmap writes its own
 * headers and takes each pixel from PatternPixel, so a test can compute the colour it expects at a
 * position with the same function.
 */
#include "editor/model/tests/support/import_files.h"

#include <cmath>

namespace {

void Put16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

Bytes WaveFile(uint16_t tag, uint32_t rate, uint16_t channels, uint16_t bits, const Bytes& data) {
    Bytes out;
    const uint16_t blockAlign = uint16_t(channels * bits / 8);
    PutTag(out, "RIFF");
    // The RIFF size leaves out its own 8-byte header but counts the pad byte: 3 bytes of data give
    // 4 + 8 + 18 + 8 + 3 + 1 = 42.
    Put32(out, uint32_t(4 + 8 + 18 + 8 + data.size() + (data.size() & 1)));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 18);
    Put16(out, tag);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, rate * blockAlign);
    Put16(out, blockAlign);
    Put16(out, bits);
    // The 18-byte format chunk ends with the length of its extension, here none.
    Put16(out, 0);
    PutTag(out, "data");
    Put32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // RIFF chunks start at even offsets, so odd data gets a pad byte, which the data chunk's own
    // size does not count.
    if (data.size() & 1) out.push_back(0);
    return out;
}

// Sample of the tone at frame i, channel c, in -1 .. 1.
double Tone(uint32_t i, uint16_t c, uint32_t rate) {
    const double pi = 3.14159265358979323846;
    return 0.5 * std::sin(2 * pi * (440.0 + 110.0 * c) * i / rate);
}

// Keeps the sign, the position of the highest set bit and the four bits after it, all inverted.
// For 1000 the biased magnitude is 1132, whose top bit 10 gives exponent 3; 1132 >> 6 is 17, so
// the mantissa is 1, and ~0x31 is 0xCE.
uint8_t MuLaw(int16_t pcm) {
    const int bias = 0x84;
    int sign = pcm < 0 ? 0x80 : 0;
    int magnitude = pcm < 0 ? -int(pcm) : pcm;
    // With the bias added, the largest magnitude is 32767, so the highest bit never lies above the
    // first mask.
    if (magnitude > 32635) magnitude = 32635;
    magnitude += bias;
    int exponent = 7;
    for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | (exponent << 4) | mantissa));
}

}  // namespace

Bytes ToneWavePcm(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t frames) {
    Bytes data;
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint16_t c = 0; c < channels; ++c) {
            double v = Tone(i, c, rate);
            if (bits == 8) {
                // 8-bit WAVE samples are unsigned with silence at 128, while 16-bit ones are
                // signed.
                data.push_back(uint8_t(std::lround(128 + 127 * v)));
            } else {
                Put16(data, uint16_t(int16_t(std::lround(32767 * v))));
            }
        }
    }
    return WaveFile(1, rate, channels, bits, data);
}

Bytes ToneWaveMuLaw(uint32_t rate, uint16_t channels, uint32_t frames) {
    Bytes data;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) data.push_back(MuLaw(int16_t(std::lround(32767 * Tone(i, c, rate)))));
    return WaveFile(7, rate, channels, 8, data);
}

uint32_t PatternPixel(int32_t x, int32_t y, uint32_t seed) {
    return (uint32_t(x * 7 + seed * 31) & 0xFF) << 16 | (uint32_t(y * 5 + seed) & 0xFF) << 8 |
           (uint32_t((x ^ y) + seed * 3) & 0xFF);
}

Bytes PatternBitmap(int32_t width, int32_t height, uint16_t bits, uint32_t seed) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and become 16.
    const uint32_t stride = (uint32_t(width) * bits / 8 + 3) & ~3u;
    const uint32_t pixels = stride * uint32_t(height);
    Bytes out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, 14 + 40 + pixels);
    Put32(out, 0);
    Put32(out, 14 + 40);
    Put32(out, 40);
    Put32(out, uint32_t(width));
    Put32(out, uint32_t(height));
    Put16(out, 1);
    Put16(out, bits);
    Put32(out, 0);
    Put32(out, pixels);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // A positive height in the header means that the bottom row comes first.
    for (int32_t row = height - 1; row >= 0; --row) {
        size_t start = out.size();
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p = PatternPixel(x, row, seed);
            out.push_back(uint8_t(p));
            out.push_back(uint8_t(p >> 8));
            out.push_back(uint8_t(p >> 16));
            if (bits == 32) out.push_back(0xFF);
        }
        while (out.size() - start < stride) out.push_back(0);
    }
    return out;
}
