#pragma once
// The buffer queue both wave output drivers share: prepared and queued flags, playing in write
// order, reports of finished buffers, pause, reset and the position. A driver pulls samples
// from it at its own pace (the sound card's callback, the null device's clock).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/wave_out.h"

namespace platform {

class QueuedWaveOut : public WaveOutBackend {
  public:
    QueuedWaveOut(const WaveFormat& format, WaveOutCallback callback, uintptr_t instance);

    WaveOutResult PrepareHeader(WAVEHDR* header) override;
    WaveOutResult UnprepareHeader(WAVEHDR* header) override;
    WaveOutResult Write(WAVEHDR* header) override;
    WaveOutResult Reset() override;
    WaveOutResult Pause() override;
    WaveOutResult Restart() override;
    WaveOutResult GetPosition(uint32_t* samples) override;
    WaveOutResult EditQueued(QueuedEdit edit, void* context) override;
    WaveOutResult Close() override;

  protected:
    // With m_mutex held: takes up to `frames` frames (blocks) from the queue in playing order,
    // copies them to out when it is not null (a partial last frame of a buffer is padded with
    // silence), and reports every buffer it finishes. Returns the frames taken; none while paused.
    size_t PullLocked(uint8_t* out, size_t frames);
    // With m_mutex held: reports the buffer as done through the callback.
    virtual void ReportLocked(WAVEHDR* header);
    // With m_mutex held, after a write onto an empty queue and after a restart.
    virtual void OnPlayStartsLocked() {}

    const WaveFormat m_format;
    const uint32_t m_frameBytes;  // block align, at least 1
    std::mutex m_mutex;
    bool m_paused = false;
    std::deque<WAVEHDR*> m_queue;
    size_t m_headOffset = 0;  // bytes of the first queued buffer already played
    uint32_t m_position = 0;  // frames taken from buffers, each copied out under m_mutex

  private:
    const WaveOutCallback m_callback;
    const uintptr_t m_instance;
};

}  // namespace platform
