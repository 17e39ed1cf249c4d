#pragma once
// The wave format record that describes sample data everywhere in the sound library: the
// 18-byte layout of a WAVE file's "fmt " chunk (little-endian), optionally followed by
// cbSize extra bytes that belong to compressed formats. Format copies live in global-heap
// blocks and are read through this record, the one the wave output service takes.
#include <cstdint>

#include "platform/wave_out_format.h"

// Bytes of the record without extra bytes, and of the basic part a PCM "fmt " chunk must hold
// (everything up to the bits per sample).
constexpr uint32_t WAVE_FORMAT_SIZE = WAVE_FORMAT_RECORD_SIZE;
constexpr uint32_t WAVE_FORMAT_BASIC_SIZE = 16;

// A PCM format with its derived fields filled in.
inline WAVEFORMATEX MakePcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = uint16_t(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.wBitsPerSample = bits;
    format.cbSize = 0;
    return format;
}
