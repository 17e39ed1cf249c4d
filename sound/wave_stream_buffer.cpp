/*
 * Holds a sound's own heap copy of its wave format and turns sample counts into byte counts in
 * that format, by arithmetic for PCM and through an audio converter otherwise. The two device
 * callbacks do nothing here and leave the work to derived sounds.
 */
#include "sound/wave_stream_buffer.h"

#include <cstring>

#include "platform/audio_converter.h"
#include "stdlib/heap.h"

EWaveStreamBuffer::~EWaveStreamBuffer() { FreeFormat(); }

void EWaveStreamBuffer::OnBufferDone(WAVEHDR*, uint8_t*, uint32_t) {}

WAVEHDR* EWaveStreamBuffer::GetNextBuffer(EWaveOutDevice*) { return nullptr; }

void EWaveStreamBuffer::FreeFormat() {
    if (m_format != nullptr) vraHeapFree(nullptr, m_format, 0);
    m_format = nullptr;
    m_formatSize = 0;
}

ResultCode EWaveStreamBuffer::SetFormat(const WAVEFORMATEX* format) {
    // The old copy goes first, so the argument must not point into it, and a failed allocation
    // leaves the sound without a format.
    FreeFormat();
    if (format == nullptr) return RESULT_SUCCESS;
    const uint32_t size = WAVE_FORMAT_SIZE + (format->wFormatTag == WAVE_FORMAT_PCM ? 0u : uint32_t{format->cbSize});
    auto* copy = static_cast<WAVEFORMATEX*>(vraHeapAllocate(nullptr, size, 0));
    if (copy == nullptr) return RESULT_GENERAL_ERROR;
    std::memcpy(copy, format, size);
    m_format = copy;
    m_formatSize = size;
    return RESULT_SUCCESS;
}

uint32_t EWaveStreamBuffer::FormatSamplesToBytes(const WAVEFORMATEX* format, uint32_t samples) {
    if (format == nullptr || samples == 0) return 0;
    if (format->wFormatTag == WAVE_FORMAT_PCM) {
        // Multiplying before dividing keeps whole bytes: 100 samples of 16-bit stereo give 16 * 2
        // * 100 / 8 = 400.
        return static_cast<uint32_t>(uint32_t{format->wBitsPerSample} * format->nChannels * samples / 8);
    }
    // The source bytes whose whole blocks convert into at most that many 16-bit PCM samples.
    const auto converter = platform::AudioConverter::Open(format, WAVE_FORMAT_SIZE + size_t{format->cbSize});
    if (!converter) return 0;
    const uint32_t destination = uint32_t{format->nChannels} * samples * 2;
    const uint64_t bytes = converter->SourceBytesFor(destination);
    // Clamped, not truncated, so an oversized offset cannot wrap to a small one; EWaveSound::Play
    // resets it to 0.
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

uint32_t EWaveStreamBuffer::SamplesToBytes(uint32_t samples) const {
    return m_format == nullptr ? 0 : FormatSamplesToBytes(m_format, samples);
}
