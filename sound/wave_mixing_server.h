#pragma once
// EWaveMixingServer: a wave output device that plays any number of sounds at once. It keeps two
// output buffers queued on the system device for good and mixes the sounds into them itself, a
// little ahead of the play position, from its device thread (on a 33 ms timer and on every
// returned buffer). Starting, pausing, resuming, stopping a sound and changing its volume act at
// once on the part of both buffers that is mixed but not yet heard, on the caller's thread.
//
// The device reads the buffers it has queued on its own thread. Every change to a queued buffer
// is made with the device's reading held still, and only to the part the device has not taken
// yet; changes begin no earlier than the device's read position, whatever the estimate says.
//
// Locking: the device lock guards the mixer and every channel. Owners are called back
// (OnBufferDone, GetNextBuffer) with it held, from the mixer thread and from the callers of
// WriteWithLead and StopSound; they take their own lock inside (device lock, then sound lock).
// A change to the output buffers holds the output device's reading inside the device lock, for
// the kernel's work alone: no owner is called and no other device call is made meanwhile.
// Close must not be called from an owner's callback. Close waits at most 3 s for the mixer
// thread to take back the output buffers; a thread held up longer finds their messages passed
// over when it gets to them.
#include <atomic>
#include <cstdint>

#include "platform/event.h"
#include "sound/mixing_channel.h"
#include "sound/wave_out_device.h"
#include "stdlib/ptr_array.h"

// How far ahead of the play position the mixer mixes, and the period of its timer.
constexpr uint32_t MIXER_MIX_AHEAD_MS = 33;
// The lead of a sound started through the plain Write.
constexpr uint32_t MIXER_WRITE_LEAD_MS = 66;
// How long Close waits for the mixer thread to take back both output buffers.
constexpr uint32_t MIXER_CLOSE_WAIT_MS = 3000;
// The priority the mixer thread asks for (a nice value); without the privilege it takes the
// highest the process's RLIMIT_NICE allows.
constexpr int MIXER_THREAD_NICE = -10;

class EWaveMixingServer : public EWaveOutDevice {
    VRA_DECLARE_CLASS(EWaveMixingServer, EWaveOutDevice)

  public:
    EWaveMixingServer();
    ~EWaveMixingServer() override;

    // Opens the output at rate, channels (1 or 2) and bits (8 or 16) with two buffers of ms
    // each (rounded up to 4096 samples). reserved is not used.
    ResultCode Open(uint32_t ms, uint32_t reserved, uint32_t rate, uint32_t channels, uint32_t bits);
    // Starts the owner's sound, or queues the handle behind its current buffer, lead
    // milliseconds ahead of the play position. A start whose conversion of what it mixes ahead
    // could not have its working memory fails with 1 and starts nothing: the handle is the
    // caller's again, unreported, and the buffers the owner gave meanwhile through
    // GetNextBuffer are reported as a stop reports them.
    ResultCode WriteWithLead(EWaveStreamBuffer* owner, WAVEHDR* handle, uint32_t leadMs);
    // The sample offset in the playing buffer that plays ms from now, rounded up to 8; 0 when
    // it is not after the buffer's start.
    uint32_t EstimatePosition(uint32_t ms);
    MixingChannel* FindChannel(EWaveStreamBuffer* owner);
    // Mixes n more samples into buffer i after what it holds, and reports and drops the source
    // buffers and channels that have been heard.
    void MixInto(int i, uint32_t n);

    uint32_t GetSamplesPerBuffer() const { return m_samplesPerBuffer; }
    uint64_t GetPlayedSamples() const { return m_playedSamples; }
    int32_t GetPlayingIndex() const { return m_playingIndex; }
    uint32_t GetMixed(int i) const { return m_mixed[i]; }
    uint32_t GetChannelCount() const { return m_channels.GetLength(); }
    // The nice value the mixer thread runs at (0 until the thread has started).
    int GetThreadNice() const { return m_threadNice; }

    void Close() override;
    WAVEHDR* PrepareBuffer(EWaveStreamBuffer* owner, uint8_t* data, uint32_t length) override;
    ResultCode UnprepareBuffer(WAVEHDR* handle) override;
    ResultCode Write(EWaveStreamBuffer* owner, WAVEHDR* handle) override;
    ResultCode StopSound(EWaveStreamBuffer* owner) override;
    // A pause that has no memory for what it takes back fails with 1, the sound playing on.
    ResultCode PauseSound(EWaveStreamBuffer* owner) override;
    // A resumption whose conversion of what it mixes ahead could not have its memory fails with
    // 1 and stops the sound: every buffer it holds is reported as a stop reports them.
    ResultCode RestartSound(EWaveStreamBuffer* owner) override;
    ResultCode Pause() override;
    ResultCode Restart() override;
    uint32_t GetPosition(EWaveStreamBuffer* owner) override;
    ResultCode SetVolume(const uint32_t* levels) override;
    ResultCode SetSoundVolume(EWaveStreamBuffer* owner, const float* factors) override;
    int32_t ThreadProc() override;
    void OnWaveOutDone(WAVEHDR* handle) override;
    virtual void OnTimer();

  private:
    // With the lock held: fetches count samples of the channel at offset of buffer i and mixes
    // them in there at the owner's volume.
    void FetchAndMix(MixingChannel* channel, int i, uint32_t offset, uint32_t count);
    // With the lock held: mixes the playing buffer up to its end when it is not complete yet.
    void CompletePlayingBuffer();
    // With the lock held: queues output buffer k on the device again.
    void QueueOutputBuffer(int k);
    // With the lock held: runs write (first offset, count) on the part of samples [offset,
    // offset + count) of buffer i that the device has not taken yet, with its reading held still.
    template <class Change>
    void WriteOutput(int i, uint32_t offset, uint32_t count, Change write);
    // The samples of buffer i that the device has taken, given its count of taken samples.
    uint32_t TakenOf(int i, uint32_t taken) const;
    // The device's count of taken samples; the first sample of the playing buffer when it
    // cannot tell.
    uint32_t DeviceTaken();
    // Where a change made now begins, as an offset from the playing buffer's start: the sample
    // that plays ms from now, but not before the samples the device has taken.
    uint32_t ChangeStart(uint32_t ms, uint32_t taken);
    // With the lock held: takes the channel's samples out of both buffers, removes and deletes
    // it, then reports every buffer it held to the owner but the unreported one (none for null).
    ResultCode RemoveChannel(MixingChannel* channel, const WAVEHDR* unreported);
    // With the lock held: removes the channel from the list and deletes it.
    void DeleteChannel(MixingChannel* channel);
    void DeleteAllChannels();
    int ChannelIndex(const MixingChannel* channel) const;

    uint32_t m_samplesPerBuffer = 0;
    uint64_t m_playedSamples = 0;  // the output samples of every buffer returned since Open
    int32_t m_playingIndex = 0;
    uint32_t m_startTick = 0;  // when the playing buffer started
    uint32_t m_pauseTick = 0;
    bool m_outputPaused = false;                       // Pause without its Restart yet
    uint8_t* m_outputBuffers[2] = {nullptr, nullptr};  // global heap
    WAVEHDR m_outputHeaders[2] = {};
    uint32_t m_mixed[2] = {0, 0};
    uint32_t m_mixPass = 0;  // counts the passes of MixInto
    // Absolute output sample at which each buffer, as queued on the device, begins to play.
    uint64_t m_bufferStart[2] = {0, 0};
    platform::Event BuffersReturnedEvent{false, true};
    int32_t m_returned[2] = {0, 0};
    // Output buffers the device had no memory to queue again; the timer tries once more.
    bool m_unqueued[2] = {false, false};
    // Output buffers of an earlier opening whose return Close stopped waiting for: their
    // buffer-done messages are still ahead in the thread's queue and are passed over.
    int32_t m_staleReturns = 0;
    uint32_t m_timerId = 0;
    std::atomic<int> m_threadNice{0};
    EPtrArray m_channels;  // MixingChannel pointers, in creation order
};
