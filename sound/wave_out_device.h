#pragma once
// EWaveOutDevice: one opened wave output device. It prepares and queues buffers on behalf of
// their owner sounds, turns the device's buffer-done callbacks into calls on those owners from
// a thread of its own, and keeps a device volume and a per-sound volume. The software mixer
// derives from it and keeps its thread, lock, message and callback plumbing.
//
// Locking: one recursive device lock guards the buffer list, the volumes and every call into
// an owner. Owners are called back (GetNextBuffer, OnBufferDone) on the device thread with the
// device lock held, and take their own lock inside: device lock before sound lock, always.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/thread_queue.h"
#include "platform/wave_out.h"
#include "platform/wave_out_format.h"
#include "sound/pcm_format.h"
#include "stdlib/ptr_array.h"
#include "stdlib/vra_object.h"

class EWaveStreamBuffer;

// Posted to the device thread for every buffer the device has finished: wParam the buffer
// handle, lParam the callback's second parameter.
constexpr uint32_t WM_WAVE_BUFFER_DONE = platform::WM_USER + 1;

// How long the destructor waits for the device thread to end before it traces the delay.
constexpr uint32_t WAVE_OUT_THREAD_STOP_WAIT_MS = 3000;

class EWaveOutDevice : public VRAObject {
    VRA_DECLARE_CLASS(EWaveOutDevice, VRAObject)

  public:
    EWaveOutDevice();
    ~EWaveOutDevice() override;
    EWaveOutDevice(const EWaveOutDevice&) = delete;
    EWaveOutDevice& operator=(const EWaveOutDevice&) = delete;

    // Closes, copies the format and opens the system device; starts the device thread on the
    // first opening, once the object (a derived device's part included) is fully built.
    ResultCode Open(const WAVEFORMATEX* format);
    bool IsOpen() const { return m_format != nullptr; }
    const WAVEFORMATEX* GetFormat() const { return m_format; }
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    // The device thread's id (0 before the first opening).
    uint32_t GetThreadId() const { return m_threadId; }
    // Whether the caller is the device thread. It needs no memory, unlike the caller's own
    // thread id, whose first look gives the thread a queue: a stop or a close may ask it anywhere.
    bool IsDeviceThread() const { return m_threadIdentity.load() == std::this_thread::get_id(); }

    virtual void Close();
    virtual WAVEHDR* PrepareBuffer(EWaveStreamBuffer* owner, uint8_t* data, uint32_t length);
    virtual ResultCode UnprepareBuffer(WAVEHDR* handle);
    virtual ResultCode Write(EWaveStreamBuffer* owner, WAVEHDR* handle);
    virtual ResultCode StopSound(EWaveStreamBuffer* owner);
    virtual ResultCode PauseSound(EWaveStreamBuffer* owner);
    virtual ResultCode RestartSound(EWaveStreamBuffer* owner);
    virtual ResultCode Pause();
    virtual ResultCode Restart();
    virtual uint32_t GetPosition(EWaveStreamBuffer* owner);
    // Levels are 0 to 0xFFFF per channel: levels[0] left, levels[1] right.
    virtual ResultCode GetVolume(uint32_t* levels);
    virtual ResultCode SetVolume(const uint32_t* levels);
    // factors[0] left, factors[1] right; 1.0 plays the sound as recorded.
    virtual ResultCode GetSoundVolume(EWaveStreamBuffer* owner, float* factors);
    virtual ResultCode SetSoundVolume(EWaveStreamBuffer* owner, const float* factors);
    // The device thread's loop: runs until WM_QUIT.
    virtual int32_t ThreadProc();
    virtual void OnWaveOutDone(WAVEHDR* handle);

    // The system device's callback: posts WM_WAVE_BUFFER_DONE for a finished buffer to the
    // thread whose id is the instance value, and nothing else.
    static void WaveOutProc(platform::WaveOutBackend* device, uint32_t message, uintptr_t instance, uintptr_t param1,
                            uintptr_t param2);
    // The device thread's start routine: the task start-up around ThreadProc.
    static int ThreadEntry(void* device);

  protected:
    // Posts WM_QUIT to the device thread and waits for its end. A thread still running after
    // 3 s is traced and waited for further: it runs on this object, which must not go while it
    // does. A derived device calls it first in its destructor, so that the thread never runs
    // into a half-destroyed object; later calls do nothing. On the device thread itself it only
    // posts the quit message.
    void StopThread();
    // Sets a header's owner word and queues it on the system device.
    void WriteHeader(EWaveStreamBuffer* owner, WAVEHDR* handle);
    // Index of a registered handle, searched from the first or the last entry; -1 when absent.
    int FindHandle(const WAVEHDR* handle, bool fromLast) const;

    WAVEFORMATEX* m_format = nullptr;                    // global heap; set while open
    std::unique_ptr<platform::WaveOutBackend> m_device;  // the opened system device
    std::unique_ptr<platform::Thread> m_thread;
    uint32_t m_threadId = 0;
    std::atomic<std::thread::id> m_threadIdentity{};  // set by the device thread as it starts
    uint32_t m_restoreVolume[2] = {0, 0};
    bool m_restoreValid = false;  // the restore volume was read at opening
    int32_t m_requestedVolume[2] = {-1, -1};
    EPtrArray m_bufferHandles;  // prepared and not yet released, in preparation order
    std::recursive_mutex m_lock;
};
