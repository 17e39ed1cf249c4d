#pragma once
// The wave output service: an opened output device that plays buffers of one wave format in
// the order they are written and reports each finished buffer through a callback. Two drivers
// stand behind it: the sound card (SDL2 audio pulling from the queue), and a null device that
// plays on the process clock and can capture what it plays to a WAV file (for tests and for
// machines without sound). The default driver is the sound card when it can be opened and the
// null device otherwise; tests install a null driver of their own.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wave_out_format.h"

namespace platform {

// Results of the device operations.
enum WaveOutResult : uint32_t {
    WAVE_OUT_OK = 0,
    WAVE_OUT_ERROR = 1,          // the operation failed
    WAVE_OUT_BAD_FORMAT = 2,     // the device cannot play the format
    WAVE_OUT_STILL_PLAYING = 3,  // the buffer is still queued
    WAVE_OUT_UNPREPARED = 4,     // the buffer was not prepared
    WAVE_OUT_INVALID_PARAM = 5,
};

// The callback's message for a finished buffer; param1 is its header.
constexpr uint32_t WOM_DONE = 0x3BD;

class WaveOutBackend;
// Called from the driver's own context (a driver thread, or the thread that advances the
// clock or resets the device), never with a lock of the device's user held by the driver on
// that user's behalf. It must do no more than hand the news on.
using WaveOutCallback = void (*)(WaveOutBackend* device, uint32_t message, uintptr_t instance, uintptr_t param1,
                                 uintptr_t param2);

// One opened output device. Every buffer written is reported once with WOM_DONE: when it has
// played, or when Reset returns it early. Volume words hold the left level in the low 16 bits
// and the right level in the high 16 bits (0xFFFF is full volume). The device's volume belongs
// to the device, not to the opening: it survives Close and is what the next opening reads.
class WaveOutBackend {
  public:
    virtual ~WaveOutBackend() = default;
    virtual WaveOutResult GetVolume(uint32_t* volume) = 0;
    virtual WaveOutResult SetVolume(uint32_t volume) = 0;
    virtual WaveOutResult PrepareHeader(WAVEHDR* header) = 0;
    // A buffer that is still queued is taken off the queue unreported, and STILL_PLAYING is
    // returned, so that freeing its header afterwards is safe.
    virtual WaveOutResult UnprepareHeader(WAVEHDR* header) = 0;
    virtual WaveOutResult Write(WAVEHDR* header) = 0;
    // Returns every queued buffer (reported as done) and sets the position back to 0; a paused
    // device stays paused.
    virtual WaveOutResult Reset() = 0;
    virtual WaveOutResult Pause() = 0;
    virtual WaveOutResult Restart() = 0;
    // Samples played since the device was opened or last reset.
    virtual WaveOutResult GetPosition(uint32_t* samples) = 0;
    // Runs edit with the device's reading held still, so that the writer of a queued buffer may
    // change the part the device has not taken yet: nothing is read from any buffer while edit
    // runs. edit is given the samples the device has taken from its buffers since it was opened
    // or last reset: every byte before that point has been copied out, none after it touched.
    // edit must make no call on the device.
    using QueuedEdit = void (*)(void* context, uint32_t takenSamples);
    virtual WaveOutResult EditQueued(QueuedEdit edit, void* context) = 0;
    // STILL_PLAYING when buffers are still queued (the device stays usable then). Destroying the
    // object closes it in any case.
    virtual WaveOutResult Close() = 0;
};

class WaveOutDriver {
  public:
    virtual ~WaveOutDriver() = default;
    virtual WaveOutResult Open(std::unique_ptr<WaveOutBackend>* device, const WaveFormat* format,
                               WaveOutCallback callback, uintptr_t instance) = 0;
};

// Installs the driver every later WaveOutOpen uses; null goes back to the default. The caller
// keeps the driver alive while devices opened through it exist.
void SetWaveOutDriver(WaveOutDriver* driver);
// The environment variable that, naming a WAV file, sends what the default driver would play to
// that file on the null device (each opening writes it afresh) instead of the sound card.
constexpr const char* WAVE_CAPTURE_VARIABLE = "KOT_WAVE_CAPTURE";
WaveOutResult WaveOutOpen(std::unique_ptr<WaveOutBackend>* device, const WaveFormat* format, WaveOutCallback callback,
                          uintptr_t instance);

// Applies a device volume word to PCM samples in place (8 and 16 bits; other depths are left
// as they are). Full volume leaves the samples unchanged.
void ApplyWaveOutVolume(const WaveFormat& format, uint8_t* data, size_t bytes, uint32_t volume);

}  // namespace platform
