#pragma once
// The records the wave output service and its users share: the wave format a device plays and
// the header of one buffer queued on an output device (the sound library's buffer handle).
#include <cstdint>

namespace platform {

constexpr uint16_t kWaveFormatPcm = 1;

// What an output device needs to know of a sound's wave format (the sound library's format
// record carries the same fields, and extra bytes for compressed formats).
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;  // bytes of one sample frame
    uint16_t bitsPerSample;
};

}  // namespace platform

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
