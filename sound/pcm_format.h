#pragma once
// The wave format record that describes sample data everywhere in the sound library: the
// 18-byte layout of a WAVE file's "fmt " chunk (little-endian), optionally followed by
// cbSize extra bytes that belong to compressed formats. Format copies live in global-heap
// blocks and are read through this record.
#include <cstdint>

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Bytes of the record without extra bytes, and of the basic part a PCM "fmt " chunk must hold
// (everything up to the bits per sample).
constexpr uint32_t WAVE_FORMAT_SIZE = 18;
constexpr uint32_t WAVE_FORMAT_BASIC_SIZE = 16;

#pragma pack(push, 2)
struct WAVEFORMATEX {
    uint16_t wFormatTag;       // WAVE_FORMAT_PCM or a compressed format's tag
    uint16_t nChannels;        // 1 mono, 2 stereo (interleaved left, right)
    uint32_t nSamplesPerSec;   // sample frames per second
    uint32_t nAvgBytesPerSec;  // for PCM: nSamplesPerSec * nBlockAlign
    uint16_t nBlockAlign;      // bytes of one sample frame
    uint16_t wBitsPerSample;   // 8 (unsigned, 128 is silence) or 16 (signed) for PCM
    uint16_t cbSize;           // extra bytes after the record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == WAVE_FORMAT_SIZE, "the wave format is the 18-byte chunk layout");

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
