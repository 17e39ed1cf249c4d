#pragma once
// Files an import reads, made at test time: WAVE files (PCM of 8 or 16 bits, mu-law) holding a
// tone, and uncompressed BMP pictures holding a pattern.
#include <cstdint>
#include <string>

#include "editor/model/tests/support/sample_skin.h"

// A tone of the given frames as a WAVE file: PCM of 8 or 16 bits per sample.
Bytes ToneWavePcm(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t frames);
// The same tone as mu-law (format tag 7, 8 bits per sample).
Bytes ToneWaveMuLaw(uint32_t rate, uint16_t channels, uint32_t frames);
// A bottom-up BMP of 24 or 32 bits per pixel; pixel (x, y) is PatternPixel(x, y, seed).
Bytes PatternBitmap(int32_t width, int32_t height, uint16_t bits, uint32_t seed);
// 0xRRGGBB of the pattern.
uint32_t PatternPixel(int32_t x, int32_t y, uint32_t seed);
