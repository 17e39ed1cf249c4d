#include "sound/wave_sound.h"

#include <new>

#include "platform/lock_end.h"
#include "sound/wave_out_device.h"
#include "stdlib/heap.h"

// Sounds on a mixer start through its WriteWithLead; the mixer is built on this library, so it
// is reached only when its header is part of the build.
#include "sound/wave_mixing_server.h"

namespace {

constexpr const char* kMixerClassName = "EWaveMixingServer";
constexpr uint32_t kShortPlayLeadMs = 33;

}  // namespace

EWaveSound::EWaveSound(EWaveOutDevice* device) : m_device(device) {}

EWaveSound::~EWaveSound() {
    EWaveSound::Close();
    platform::TellLockEnded(&m_lock);
}

bool EWaveSound::IsPlaying() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_playing != 0;
}

void EWaveSound::SetDevice(EWaveOutDevice* device) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_playing == 0) m_device = device;
}

void EWaveSound::NotifyEndLocked(platform::Event* endEvent) {
    if (endEvent != nullptr) endEvent->Set();
    if (NotifyWindow != nullptr) {
        platform::PostWindowMessage(NotifyWindow, NotifyMessage, reinterpret_cast<uintptr_t>(this), NotifyParam);
    }
}

void EWaveSound::AddOutstandingLocked() {
    if (m_outstanding++ == 0) m_buffersBack.Reset();
}

void EWaveSound::OnBufferDone(WAVEHDR* handle, uint8_t*, uint32_t) {
    EWaveOutDevice* device;
    bool allBack = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        device = m_device;
        if (m_outstanding > 0) allBack = --m_outstanding == 0;
        // The newest buffer ends the play unless a next pass follows it.
        if (handle == m_lastHandle && (m_loop == 0 || m_nextPassRefused)) {
            m_playing = 0;
            m_lastHandle = nullptr;
            NotifyEndLocked(m_endEvent);
        }
    }
    // A plain device would keep a reported buffer, with this sound as its owner, until the device
    // closes; it is released at once so that the device never calls a sound that has gone. A
    // mixer releases reported buffers itself.
    if (device != nullptr && !device->IsKindOf(kMixerClassName)) device->UnprepareBuffer(handle);
    // Last: a Close waiting for this may destroy the sound as soon as it is set.
    if (allBack) m_buffersBack.Set();
}

WAVEHDR* EWaveSound::GetNextBuffer(EWaveOutDevice* device) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_playing == 0 || m_loop == 0 || device == nullptr) return nullptr;
    // Each pass of the loop is a fresh buffer over the same loop region.
    WAVEHDR* handle = device->PrepareBuffer(this, m_loopPointer, m_loopLength);
    // A pass that cannot be prepared (memory out, on the device thread) leaves the loop to end
    // with the newest buffer, unless a later request prepares one after all.
    m_nextPassRefused = handle == nullptr;
    if (handle != nullptr) {
        m_lastHandle = handle;
        AddOutstandingLocked();
    }
    return handle;
}

ResultCode EWaveSound::Play(int32_t loop, platform::Event* endEvent) {
    return Play(-1, loop, endEvent, kShortPlayLeadMs, 0);
}

ResultCode EWaveSound::Play(int32_t loopPoint, int32_t loop, platform::Event* endEvent) {
    return Play(loopPoint, loop, endEvent, kShortPlayLeadMs, 0);
}

ResultCode EWaveSound::Play(int32_t loopPoint, int32_t loop, platform::Event* endEvent, uint32_t leadMs,
                            uint32_t startSample) {
    if (m_device == nullptr) return RESULT_INVALID_PARAMETER;
    if (IsPlaying()) m_device->StopSound(this);
    {
        // A play that was stopped and whose buffer the device has not reported yet ends here;
        // the late report then ends nothing.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_lastHandle != nullptr && m_loop == 0) NotifyEndLocked(m_endEvent);
        m_lastHandle = nullptr;
        m_nextPassRefused = false;
        m_playing = 0;
    }
    // The device applies the sound's own volume afresh. Called without the sound lock: the
    // device takes its lock, and the device thread may hold it while it waits for this sound.
    SetVolume(m_volume[0], m_volume[1]);

    uint8_t* start = nullptr;
    uint32_t length = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        uint32_t loopOffset, startOffset;
        try {
            loopOffset = SamplesToBytes(loopPoint == -1 ? 0u : static_cast<uint32_t>(loopPoint));
            startOffset = SamplesToBytes(startSample);
        } catch (const std::bad_alloc&) {
            // A compressed sound's offsets take a converter, which had no memory: nothing starts.
            return RESULT_GENERAL_ERROR;
        }
        m_endEvent = endEvent;
        m_loop = loop;
        if (loopOffset >= m_dataLength) loopOffset = 0;
        m_loopPointer = m_data + loopOffset;
        m_loopLength = m_dataLength - loopOffset;
        if (startOffset >= m_dataLength) startOffset = 0;
        start = m_data + startOffset;
        length = m_dataLength - startOffset;
        m_playing = 1;
    }
    WAVEHDR* handle = m_device->PrepareBuffer(this, start, length);
    if (handle != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_lastHandle = handle;
        AddOutstandingLocked();
    }

    ResultCode result;
    if (m_device->IsKindOf(kMixerClassName)) {
        result = static_cast<EWaveMixingServer*>(m_device)->WriteWithLead(this, handle, leadMs);
    } else {
        result = m_device->Write(this, handle);
    }
    if (result != RESULT_SUCCESS) {
        // Not on the device: nothing will be reported for the buffer, which goes at once.
        if (handle != nullptr) m_device->UnprepareBuffer(handle);
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_playing = 0;
        // Nothing of this play is the newest buffer any more (a pass the device prepared
        // meanwhile has been reported already).
        m_lastHandle = nullptr;
        if (handle != nullptr && m_outstanding > 0 && --m_outstanding == 0) m_buffersBack.Set();
    }
    // On success the sound is already marked playing; it is not marked again here, since a short
    // sound may have been reported finished in the meantime.
    return result;
}

ResultCode EWaveSound::Stop() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_playing == 0) return RESULT_SUCCESS;
        m_playing = 0;
    }
    const ResultCode result = m_device->StopSound(this);
    m_paused = 0;
    return result;
}

ResultCode EWaveSound::Pause() {
    if (!IsPlaying()) return RESULT_SUCCESS;
    return m_device->PauseSound(this);
}

ResultCode EWaveSound::Restart() {
    if (!IsPlaying()) return RESULT_SUCCESS;
    return m_device->RestartSound(this);
}

ResultCode EWaveSound::GetVolume(float* left, float* right) {
    *left = m_volume[0];
    *right = m_volume[1];
    return RESULT_SUCCESS;
}

ResultCode EWaveSound::SetVolume(float left, float right) {
    const float factors[2] = {left, right};
    if (m_device != nullptr) m_device->SetSoundVolume(this, factors);
    return RESULT_SUCCESS;
}

void EWaveSound::Close() {
    bool wasPlaying;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        wasPlaying = m_playing != 0;
        m_playing = 0;
    }
    if (wasPlaying) m_device->StopSound(this);
    // Buffers the device still holds are reported from its thread; they are waited for (a
    // limited time) so that no report reaches a sound that has gone. A closed device reports
    // nothing more, and its own thread cannot wait for itself.
    if (m_device != nullptr && m_device->IsOpen() && !m_device->IsDeviceThread()) {
        m_buffersBack.Wait(WAVE_SOUND_CLOSE_WAIT_MS);
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FreeFormat();
    if (m_data != nullptr && m_ownsData != 0) vraHeapFree(nullptr, m_data, 0);
    m_ownsData = 0;
    m_data = nullptr;
    // No length without data: a later play must not read where the data was.
    m_dataLength = 0;
    m_loopPointer = nullptr;
    m_loopLength = 0;
}
