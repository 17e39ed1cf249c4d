#pragma once
// MixingChannel: one sound playing on the software mixer. It reads the sound's buffers in turn,
// converts them to the mixer's output format, and keeps a staging copy of exactly what it added
// to each output buffer, so that the mixer can take the sound out again or re-weight it without
// converting anything a second time.
//
// Source buffer handles are made by the mixer and never reach the system device. Once a handle
// is used up, its owner word becomes the heard flag and its flags and loop-count words together
// hold the end position (source samples from the channel's sample 0). Their link word chains
// them in the channel's lists, so that moving a buffer from one list to another, on the device
// thread above all, never needs memory. Their reserved word is set while a channel holds them
// (current, pending or finished), so that a handle written again is known at once.
//
// Every field and call is guarded by the mixer's device lock.
#include <cstdint>
#include <memory>

#include "platform/audio_converter.h"
#include "platform/wave_out_format.h"
#include "sound/pcm_format.h"
#include "stdlib/result_code.h"
#include "stdlib/stream_buffer.h"

class EWaveMixingServer;
class EWaveStreamBuffer;

// The heard flag and the end position of a used-up source buffer handle.
inline bool IsSourceBufferHeard(const WAVEHDR* handle) { return handle->dwUser != 0; }
inline void SetSourceBufferHeard(WAVEHDR* handle, bool heard) { handle->dwUser = heard ? 1 : 0; }
inline uint64_t GetSourceBufferEnd(const WAVEHDR* handle) {
    return uint64_t{handle->dwFlags} | uint64_t{handle->dwLoops} << 32;
}
inline void SetSourceBufferEnd(WAVEHDR* handle, uint64_t end) {
    handle->dwFlags = static_cast<uint32_t>(end);
    handle->dwLoops = static_cast<uint32_t>(end >> 32);
}

// Whether a channel holds the handle.
inline bool IsSourceBufferHeld(const WAVEHDR* handle) { return handle->reserved != 0; }
inline void SetSourceBufferHeld(WAVEHDR* handle, bool held) { handle->reserved = held ? 1 : 0; }

// A first-in first-out list of source buffer handles linked through their lpNext words. A handle
// is in one list at most.
struct SourceBufferList {
    WAVEHDR* first = nullptr;
    WAVEHDR* last = nullptr;

    bool IsEmpty() const { return first == nullptr; }
    void Append(WAVEHDR* handle) {
        handle->lpNext = nullptr;
        if (last != nullptr) {
            last->lpNext = handle;
        } else {
            first = handle;
        }
        last = handle;
    }
    // Unlinks the handle that follows previous (the first one when previous is null).
    void RemoveAfter(WAVEHDR* previous, WAVEHDR* handle) {
        (previous != nullptr ? previous->lpNext : first) = handle->lpNext;
        if (last == handle) last = previous;
        handle->lpNext = nullptr;
    }
    // The first handle, unlinked, or null.
    WAVEHDR* TakeFirst() {
        WAVEHDR* handle = first;
        if (handle != nullptr) RemoveAfter(nullptr, handle);
        return handle;
    }
};

struct MixingChannel {
    MixingChannel() = default;
    ~MixingChannel();
    MixingChannel(const MixingChannel&) = delete;
    MixingChannel& operator=(const MixingChannel&) = delete;

    // Binds the channel to its sound and first buffer; the staging blocks are one output buffer
    // of the server each, silent at first. The channel starts paused when the sound is.
    ResultCode Initialize(EWaveMixingServer* mixer, EWaveStreamBuffer* soundOwner, WAVEHDR* handle);

    // Converts up to *count output samples. index -1 fills the prefetch queue up to *count
    // samples (nothing when it holds as many already) and returns null, *count being the
    // samples it now holds. index 0 or 1 writes into that buffer's staging block at offset,
    // taking the prefetch queue first; it returns the samples' start and sets *count to the
    // samples made, or returns null when none could be made.
    uint8_t* FetchSamples(int index, uint32_t offset, uint32_t* count, const WAVEFORMATEX* output);
    // Every buffer the channel holds, unlinked from its lists and chained through lpNext in the
    // order they play: the finished ones, the current one, the pending ones. The channel is left
    // with none.
    WAVEHDR* TakeAllBuffers();

    EWaveMixingServer* server = nullptr;
    EWaveStreamBuffer* owner = nullptr;
    WAVEFORMATEX sourceFormat{};  // the owner's format, without extra bytes
    int32_t paused = 1;
    int64_t start = 0;                         // absolute output sample at which the channel's sample 0 plays
    uint8_t* staging[2] = {nullptr, nullptr};  // global heap, one output buffer each
    uint32_t channelMixed[2] = {0, 0};         // end offset of this channel's samples in each buffer
    int64_t pausePosition = 0;                 // channel position (output samples) when paused
    EStreamBuffer prefetch;                    // converted samples not mixed yet, taken first
    uint32_t bytesUsed = 0;                    // of the current source buffer
    WAVEHDR* current = nullptr;
    // Output samples delivered to the mix. Signed: taking back the silence staged ahead of a
    // sound that has not begun yet can bring it below 0.
    int64_t produced = 0;
    // The mixer's last pass that has mixed this channel.
    uint32_t mixPass = 0;
    SourceBufferList pending;   // buffers written behind the current one
    SourceBufferList finished;  // used up, waiting to be heard and reported
    // Set when a fetch ran out of memory: a conversion made silence instead, stopped short, or
    // its converter failed. The mixer thread cannot tell anyone; a caller that starts or resumes
    // the sound clears it, reads it after its fetches and fails.
    bool conversionOutOfMemory = false;
    // For an owner whose format is not PCM: the converter to 16-bit PCM (the source format
    // above), the owner's format, the converter's PCM not yet turned into the output format,
    // and the source bytes the converter has not taken yet.
    std::unique_ptr<platform::AudioConverter> acmStream;
    const WAVEFORMATEX* acmFormat = nullptr;
    EStreamBuffer converted;
    EStreamBuffer acmInput;

  private:
    // Makes up to outSamples output samples at destination from the current buffer of a
    // converted owner: first from the converted queue, then by feeding the converter. Returns
    // the samples made; *stop when a conversion could not go on for now (the fetch ends) and
    // *usedUp when the current buffer has given all it will (also when its converter failed).
    uint32_t FetchConverted(uint8_t* destination, uint32_t outSamples, const WAVEFORMATEX* output, bool* stop,
                            bool* usedUp);
    // The current buffer is used up after `delivered` output samples in all: it moves to the
    // finished list with its end position, and the next one becomes current.
    void FinishCurrent(int64_t delivered, const WAVEFORMATEX* output);
};
