#include "sound/wave_out_device.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "graphics/kot_library.h"
#include "platform/debug_output.h"
#include "platform/lock_end.h"
#include "platform/system_text.h"
#include "sound/wave_stream_buffer.h"
#include "stdlib/heap.h"
#include "stdlib/out_of_memory.h"

namespace {

void Trace(const char* utf8) { platform::TraceOutput(platform::SystemText(utf8)); }

ResultCode NotOpen() { return ResultText("音声出力デバイスが開かれていません。"); }
ResultCode BadHandle() { return ResultText("不正な音声バッファハンドルが指定されました。"); }

uint32_t VolumeWord(uint32_t left, uint32_t right) { return (left & 0xFFFF) | right << 16; }

// A requested level times a sound's factor: truncated toward zero, made positive, at most 0xFFFF.
uint32_t ScaledLevel(int32_t requested, float factor) {
    float level = std::truncf(static_cast<float>(requested) * factor);
    if (std::isnan(level)) return 0;
    level = std::fabs(level);
    return level >= 65535.0f ? 0xFFFFu : static_cast<uint32_t>(level);
}

}  // namespace

EWaveOutDevice::EWaveOutDevice() = default;

EWaveOutDevice::~EWaveOutDevice() {
    EWaveOutDevice::Close();
    StopThread();
    platform::TellLockEnded(&m_lock);
}

void EWaveOutDevice::StopThread() {
    if (!m_thread) return;
    platform::PostThreadMessage(m_threadId, platform::WM_QUIT, 0, 0);
    if (!IsDeviceThread()) {
        if (!m_thread->Wait(WAVE_OUT_THREAD_STOP_WAIT_MS)) {
            // The thread is still inside this object (an owner's callback holds it up): freeing
            // the object under it would make it run on freed memory, so the wait goes on.
            Trace("警告： 音声出力スレッドが終了しません。終了を待ちます。\n");
            m_thread->Wait(platform::INFINITE_WAIT);
        }
        // An ended thread's identity may be another thread's later.
        m_threadIdentity.store(std::thread::id());
    }
    m_thread.reset();
}

int EWaveOutDevice::ThreadEntry(void* device) {
    static_cast<EWaveOutDevice*>(device)->m_threadIdentity.store(std::this_thread::get_id());
    kotInitializeTask();
    const int result = static_cast<EWaveOutDevice*>(device)->ThreadProc();
    kotCloseTask();
    return result;
}

int32_t EWaveOutDevice::ThreadProc() {
    platform::ThreadMessage message;
    while (platform::GetMessage(&message) != 0) {
        if (message.window != nullptr) continue;
        // A report whose handling runs out of memory (the device could not take an owner's next
        // buffer) is passed over: the thread goes on for the other sounds.
        if (message.message == WM_WAVE_BUFFER_DONE) {
            OrWhenMemoryIsOut(false, [&]() {
                OnWaveOutDone(reinterpret_cast<WAVEHDR*>(message.wParam));
                return true;
            });
        }
    }
    return 0;
}

void EWaveOutDevice::WaveOutProc(platform::WaveOutBackend*, uint32_t message, uintptr_t instance, uintptr_t param1,
                                 uintptr_t param2) {
    if (message != platform::WOM_DONE) return;
    platform::PostThreadMessage(static_cast<uint32_t>(instance), WM_WAVE_BUFFER_DONE, param1,
                                static_cast<intptr_t>(param2));
}

ResultCode EWaveOutDevice::Open(const WAVEFORMATEX* format) {
    Close();
    if (format == nullptr) return RESULT_INVALID_PARAMETER;
    // The thread starts here rather than in the constructor: by now the most derived class is
    // complete, so the thread runs its ThreadProc, and the thread's id is known for the callback.
    if (!m_thread) {
        m_thread = platform::Thread::Start(&EWaveOutDevice::ThreadEntry, this);
        m_threadId = m_thread ? m_thread->GetId() : 0;
    }
    const platform::WaveFormat played{format->wFormatTag,      format->nChannels,   format->nSamplesPerSec,
                                      format->nAvgBytesPerSec, format->nBlockAlign, format->wBitsPerSample};
    std::unique_ptr<platform::WaveOutBackend> device;
    if (!m_thread ||
        platform::WaveOutOpen(&device, &played, &EWaveOutDevice::WaveOutProc, m_threadId) != platform::WAVE_OUT_OK) {
        Trace("音声出力デバイスを開けませんでした。\n");
        return ResultText("音声出力デバイスを開けませんでした。");
    }
    // The copy of the format is made once the device is open, so that nothing is left to give
    // back when the open fails or throws; a copy that cannot be had closes the device again.
    const uint32_t size = WAVE_FORMAT_SIZE + (format->wFormatTag == WAVE_FORMAT_PCM ? 0u : uint32_t{format->cbSize});
    auto* copy = static_cast<WAVEFORMATEX*>(vraHeapAllocate(nullptr, size, 0));
    if (copy == nullptr) return RESULT_GENERAL_ERROR;
    std::memcpy(copy, format, size);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_format = copy;
        m_device = std::move(device);
    }

    uint32_t word = 0;
    if (m_device->GetVolume(&word) != platform::WAVE_OUT_OK) return RESULT_SUCCESS;
    m_restoreValid = true;
    m_restoreVolume[0] = word & 0xFFFF;
    m_restoreVolume[1] = word >> 16;
    if (m_requestedVolume[0] == -1) {
        m_requestedVolume[0] = static_cast<int32_t>(m_restoreVolume[0]);
        m_requestedVolume[1] = static_cast<int32_t>(m_restoreVolume[1]);
    } else {
        m_device->SetVolume(
            VolumeWord(static_cast<uint32_t>(m_requestedVolume[0]), static_cast<uint32_t>(m_requestedVolume[1])));
    }
    return RESULT_SUCCESS;
}

void EWaveOutDevice::Close() {
    if (!IsOpen()) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_device->Reset();
    // Only a volume that was read at opening is written back: a device that could not tell its
    // volume is not muted by a restore value that was never read.
    if (m_restoreValid) m_device->SetVolume(VolumeWord(m_restoreVolume[0], m_restoreVolume[1]));
    m_restoreValid = false;
    while (m_bufferHandles.GetLength() > 0) {
        const int last = static_cast<int>(m_bufferHandles.GetLength()) - 1;
        auto* handle = static_cast<WAVEHDR*>(m_bufferHandles.GetAt(last));
        char text[160];
        std::snprintf(text, sizeof text,
                      platform::SystemText("警告： 解放されていない音声出力バッファがあります。(%08" PRIXPTR "H)\n"),
                      reinterpret_cast<uintptr_t>(handle));
        platform::TraceOutput(text);
        UnprepareBuffer(handle);
        // A derived release that kept the entry must not stop the walk.
        if (m_bufferHandles.GetLength() > static_cast<uint32_t>(last) && m_bufferHandles.GetAt(last) == handle) {
            m_bufferHandles.RemoveAt(last);
        }
    }
    if (m_device->Close() != platform::WAVE_OUT_OK) Trace("音声出力デバイスを閉じられませんでした。\n");
    m_device.reset();
    vraHeapFree(nullptr, m_format, 0);
    m_format = nullptr;
}

int EWaveOutDevice::FindHandle(const WAVEHDR* handle, bool fromLast) const {
    const int count = static_cast<int>(m_bufferHandles.GetLength());
    for (int k = 0; k < count; ++k) {
        const int i = fromLast ? count - 1 - k : k;
        if (m_bufferHandles.GetAt(i) == handle) return i;
    }
    return -1;
}

WAVEHDR* EWaveOutDevice::PrepareBuffer(EWaveStreamBuffer* owner, uint8_t* data, uint32_t length) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen()) {
        Trace("音声出力デバイスが開かれていません。\n");
        return nullptr;
    }
    auto* handle =
        new (std::nothrow) WAVEHDR{data, length, length, reinterpret_cast<uintptr_t>(owner), 0, 0, nullptr, 0};
    if (handle == nullptr) return nullptr;
    if (m_device->PrepareHeader(handle) != platform::WAVE_OUT_OK) Trace("waveOutPrepareHeader 関数が失敗しました。\n");
    if (!m_bufferHandles.TryAdd(handle)) {
        m_device->UnprepareHeader(handle);
        delete handle;
        return nullptr;
    }
    return handle;
}

ResultCode EWaveOutDevice::UnprepareBuffer(WAVEHDR* handle) {
    if (!IsOpen()) {
        Trace("音声出力デバイスが開かれていません。\n");
        return NotOpen();
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int index = FindHandle(handle, false);
    if (index < 0) {
        Trace("不正な音声バッファハンドルが指定されました。\n");
        return BadHandle();
    }
    if (m_device->UnprepareHeader(handle) != platform::WAVE_OUT_OK)
        Trace("waveOutUnprepareHeader 関数が失敗しました。\n");
    m_bufferHandles.RemoveAt(index);
    delete handle;
    return RESULT_SUCCESS;
}

void EWaveOutDevice::WriteHeader(EWaveStreamBuffer* owner, WAVEHDR* handle) {
    handle->dwUser = reinterpret_cast<uintptr_t>(owner);
    m_device->Write(handle);
}

ResultCode EWaveOutDevice::Write(EWaveStreamBuffer* owner, WAVEHDR* handle) {
    if (!IsOpen()) return NotOpen();
    if (handle == nullptr) return BadHandle();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    WriteHeader(owner, handle);
    // A looping sound always has its next buffer queued behind the playing one.
    if (owner != nullptr) {
        if (WAVEHDR* next = owner->GetNextBuffer(this)) WriteHeader(owner, next);
    }
    return RESULT_SUCCESS;
}

void EWaveOutDevice::OnWaveOutDone(WAVEHDR* handle) {
    if (handle == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A handle released since the device returned it is not touched.
    if (FindHandle(handle, true) < 0) return;
    auto* owner = reinterpret_cast<EWaveStreamBuffer*>(handle->dwUser);
    if (owner == nullptr) return;
    if (WAVEHDR* next = owner->GetNextBuffer(this)) WriteHeader(owner, next);
    owner->OnBufferDone(handle, handle->lpData, handle->dwBufferLength);
}

ResultCode EWaveOutDevice::StopSound(EWaveStreamBuffer*) {
    if (!IsOpen()) return NotOpen();
    m_device->Reset();
    return RESULT_SUCCESS;
}

ResultCode EWaveOutDevice::PauseSound(EWaveStreamBuffer* owner) {
    if (owner != nullptr) owner->SetPaused(1);
    return Pause();
}

ResultCode EWaveOutDevice::RestartSound(EWaveStreamBuffer* owner) {
    if (owner != nullptr) owner->SetPaused(0);
    return Restart();
}

ResultCode EWaveOutDevice::Pause() {
    if (!IsOpen()) return NotOpen();
    return m_device->Pause() == platform::WAVE_OUT_OK ? RESULT_SUCCESS : RESULT_GENERAL_ERROR;
}

ResultCode EWaveOutDevice::Restart() {
    if (!IsOpen()) return NotOpen();
    return m_device->Restart() == platform::WAVE_OUT_OK ? RESULT_SUCCESS : RESULT_GENERAL_ERROR;
}

uint32_t EWaveOutDevice::GetPosition(EWaveStreamBuffer*) {
    if (!IsOpen()) return 0;
    uint32_t samples = 0;
    return m_device->GetPosition(&samples) == platform::WAVE_OUT_OK ? samples : 0;
}

ResultCode EWaveOutDevice::GetVolume(uint32_t* levels) {
    levels[0] = static_cast<uint32_t>(m_requestedVolume[0]);
    levels[1] = static_cast<uint32_t>(m_requestedVolume[1]);
    return RESULT_SUCCESS;
}

ResultCode EWaveOutDevice::SetVolume(const uint32_t* levels) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_requestedVolume[0] = static_cast<int32_t>(levels[0]);
    m_requestedVolume[1] = static_cast<int32_t>(levels[1]);
    if (IsOpen() && m_bufferHandles.GetLength() > 0) {
        auto* first = static_cast<WAVEHDR*>(m_bufferHandles.GetAt(0));
        if (auto* owner = reinterpret_cast<EWaveStreamBuffer*>(first->dwUser)) {
            // The device level becomes the requested level times the playing sound's factor.
            const float factors[2] = {owner->GetVolumeLeft(), owner->GetVolumeRight()};
            SetSoundVolume(owner, factors);
            return RESULT_SUCCESS;
        }
    }
    if (IsOpen()) {
        for (int32_t& level : m_requestedVolume) {
            if (static_cast<uint32_t>(level) > 0xFFFF) level = 0xFFFF;
        }
        m_device->SetVolume(
            VolumeWord(static_cast<uint32_t>(m_requestedVolume[0]), static_cast<uint32_t>(m_requestedVolume[1])));
    }
    return RESULT_SUCCESS;
}

ResultCode EWaveOutDevice::GetSoundVolume(EWaveStreamBuffer* owner, float* factors) {
    factors[0] = owner->GetVolumeLeft();
    factors[1] = owner->GetVolumeRight();
    return RESULT_SUCCESS;
}

ResultCode EWaveOutDevice::SetSoundVolume(EWaveStreamBuffer* owner, const float* factors) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    owner->SetVolumePair(factors[0], factors[1]);
    if (IsOpen()) {
        // The device has one volume: the last sound to set its factors decides it for all.
        m_device->SetVolume(
            VolumeWord(ScaledLevel(m_requestedVolume[0], factors[0]), ScaledLevel(m_requestedVolume[1], factors[1])));
    }
    return RESULT_SUCCESS;
}
