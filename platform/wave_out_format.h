#pragma once
// The records the wave output service and its users share: the wave format of a sound and
// the header of one buffer queued on an output device. Laid out field for field as the
// "fmt " chunk of a WAVE file (18 bytes with the extra-byte count) and as the buffer header
// the sound library keeps for every buffer it hands to a device.
#include <cstdint>

constexpr uint16_t WAVE_FORMAT_PCM = 1;
// Bytes of a format record up to and including the extra-byte count.
constexpr uint32_t WAVE_FORMAT_RECORD_SIZE = 18;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;  // extra bytes that follow the record (non-PCM formats)
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == WAVE_FORMAT_RECORD_SIZE);

// Buffer header flags, set by the output device.
constexpr uint32_t WHDR_DONE = 0x01;      // the device has finished with the buffer
constexpr uint32_t WHDR_PREPARED = 0x02;  // prepared for the device
constexpr uint32_t WHDR_INQUEUE = 0x10;   // queued for playing

struct WAVEHDR {
    uint8_t* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;  // the owner of the buffer
    uint32_t dwFlags;
    uint32_t dwLoops;
    WAVEHDR* lpNext;
    uintptr_t reserved;
};
