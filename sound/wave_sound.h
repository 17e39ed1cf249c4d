#pragma once
// EWaveSound: a playable sound bound to one output device: a block of sample data with a loop
// point, play, stop, pause, restart, volume, and an end notification by event and by a message
// posted to a window that the user of the sound names. Streamed sounds derive from it and
// replace the data block by decoded audio blocks.
//
// Locking: the sound lock guards the flags, the loop region and the notification fields. The
// device calls OnBufferDone and GetNextBuffer with its own lock held and the sound then takes
// its lock (device lock before sound lock); the sound never calls into its device while it
// holds its own lock, except from those callbacks, where the device lock is already held.
//
// Close waits (a limited time) until the device has reported every buffer the sound gave it, so
// that no report reaches a destroyed sound. A derived sound calls Close in its own destructor,
// while the device can still call its overrides.
#include <cstdint>
#include <mutex>

#include "platform/event.h"
#include "platform/thread_queue.h"
#include "sound/wave_stream_buffer.h"

class EWaveOutDevice;

// How long Close waits for the device to hand back buffers it still holds.
constexpr uint32_t WAVE_SOUND_CLOSE_WAIT_MS = 1000;

class EWaveSound : public EWaveStreamBuffer {
    VRA_DECLARE_CLASS(EWaveSound, EWaveStreamBuffer)

  public:
    explicit EWaveSound(EWaveOutDevice* device);
    ~EWaveSound() override;

    void OnBufferDone(WAVEHDR* handle, uint8_t* data, uint32_t length) override;
    WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;
    virtual void Close();
    // A loop point of -1 means sample 0. The short forms play from sample 0 with a lead of 33 ms.
    virtual ResultCode Play(int32_t loop, platform::Event* endEvent);
    virtual ResultCode Play(int32_t loopPoint, int32_t loop, platform::Event* endEvent);
    virtual ResultCode Play(int32_t loopPoint, int32_t loop, platform::Event* endEvent, uint32_t leadMs,
                            uint32_t startSample);
    virtual ResultCode Stop();
    virtual ResultCode Pause();
    virtual ResultCode Restart();
    virtual ResultCode GetVolume(float* left, float* right);
    virtual ResultCode SetVolume(float left, float right);

    // Re-binds the sound; only while it is idle.
    void SetDevice(EWaveOutDevice* device);
    EWaveOutDevice* GetDevice() const { return m_device; }
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    bool IsPlaying();

    // Receives the end message (none when null): message NotifyMessage, wParam the sound's
    // address, lParam NotifyParam.
    platform::WindowHandle NotifyWindow = nullptr;
    uint32_t NotifyMessage = 0;
    intptr_t NotifyParam = 0;

  protected:
    // With the sound lock held: the end of playing (event and message).
    void NotifyEndLocked(platform::Event* endEvent);
    // A handle this sound prepared is on the device until it is reported back.
    void AddOutstandingLocked();

    EWaveOutDevice* m_device;
    platform::Event* m_endEvent = nullptr;
    int32_t m_playing = 0;
    int32_t m_loop = 0;
    int32_t m_ownsData = 0;
    uint32_t m_dataLength = 0;
    uint8_t* m_data = nullptr;  // global heap when owned
    uint32_t m_loopLength = 0;
    uint8_t* m_loopPointer = nullptr;
    std::recursive_mutex m_lock;

  private:
    // The newest buffer of the current play: its report ends a sound that does not loop.
    // Reports of buffers of an earlier play (returned late by a reset) end nothing.
    WAVEHDR* m_lastHandle = nullptr;
    // The device's last request for a next pass of the loop found no handle: the newest buffer
    // ends the play, as for a sound that does not loop.
    bool m_nextPassRefused = false;
    // Buffers this sound prepared that the device has not reported yet; Close waits for them.
    uint32_t m_outstanding = 0;
    platform::Event m_buffersBack{true, true};
};
