#pragma once
// EWaveStreamBuffer: the base of everything an output device plays. It keeps the sound's wave
// format, the paused flag and the left/right volume pair, and it is the owner a device calls
// back when one of its buffers has played and when the device wants the buffer to queue next.
#include <cstdint>

#include "platform/wave_out_format.h"
#include "sound/pcm_format.h"
#include "stdlib/vra_object.h"

class EWaveOutDevice;

class EWaveStreamBuffer : public VRAObject {
    VRA_DECLARE_CLASS(EWaveStreamBuffer, VRAObject)

  public:
    EWaveStreamBuffer() = default;
    ~EWaveStreamBuffer() override;
    EWaveStreamBuffer(const EWaveStreamBuffer&) = delete;
    EWaveStreamBuffer& operator=(const EWaveStreamBuffer&) = delete;

    // A buffer of this owner has finished playing (or was returned by a reset).
    virtual void OnBufferDone(WAVEHDR* handle, uint8_t* data, uint32_t length);
    // The buffer to queue behind the one the device is about to play, or null.
    virtual WAVEHDR* GetNextBuffer(EWaveOutDevice* device);

    // Replaces the format copy (null removes it); 18 bytes for PCM, 18 plus the extra bytes
    // otherwise. Returns 0, or 1 when the copy cannot be allocated.
    ResultCode SetFormat(const WAVEFORMATEX* format);
    const WAVEFORMATEX* GetFormat() const { return m_format; }
    uint32_t GetFormatSize() const { return m_formatSize; }

    // Bytes of `samples` samples in the format: for PCM, bits × channels × samples / 8 in
    // 32-bit arithmetic; for other formats the source bytes, in whole blocks, that convert into
    // at most that many samples of 16-bit PCM (0 for a format no converter opens, and for 0
    // samples). std::bad_alloc when the converter that tells has no memory.
    static uint32_t FormatSamplesToBytes(const WAVEFORMATEX* format, uint32_t samples);
    // The same in the sound's own format; 0 without a format.
    uint32_t SamplesToBytes(uint32_t samples) const;

    // The flag and the pair the device reads and writes (PauseSound, SetSoundVolume).
    int32_t GetPaused() const { return m_paused; }
    void SetPaused(int32_t paused) { m_paused = paused; }
    float GetVolumeLeft() const { return m_volume[0]; }
    float GetVolumeRight() const { return m_volume[1]; }
    void SetVolumePair(float left, float right) {
        m_volume[0] = left;
        m_volume[1] = right;
    }

  protected:
    void FreeFormat();

    uint32_t m_formatSize = 0;
    WAVEFORMATEX* m_format = nullptr;  // global heap
    int32_t m_paused = 0;
    float m_volume[2] = {1.0f, 1.0f};
};
