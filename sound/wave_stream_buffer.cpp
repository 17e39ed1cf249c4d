#include "sound/wave_stream_buffer.h"

#include <cstring>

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

namespace {

// Reads a little-endian 16-bit word of a format's extra bytes.
uint16_t ExtraWord(const WAVEFORMATEX* format, uint32_t offset) {
    if (format->cbSize < offset + 2) return 0;
    const auto* extra = reinterpret_cast<const uint8_t*>(format) + WAVE_FORMAT_SIZE;
    return static_cast<uint16_t>(extra[offset] | extra[offset + 1] << 8);
}

}  // namespace

uint32_t EWaveStreamBuffer::FormatSamplesToBytes(const WAVEFORMATEX* format, uint32_t samples) {
    if (format == nullptr) return 0;
    switch (format->wFormatTag) {
        case WAVE_FORMAT_PCM:
        case 0x0003:  // IEEE float
        case 0x0006:  // A-law
        case 0x0007:  // mu-law: like PCM, one coded value per sample and channel
            return static_cast<uint32_t>(uint32_t{format->wBitsPerSample} * format->nChannels * samples / 8);
        case 0x0002:    // MS ADPCM: samples per block is the first extra word
        case 0x0011: {  // IMA ADPCM: likewise
            const uint32_t perBlock = ExtraWord(format, 0);
            if (perBlock == 0 || format->nBlockAlign == 0) return 0;
            const uint64_t blocks = (uint64_t{samples} + perBlock - 1) / perBlock;
            const uint64_t bytes = blocks * format->nBlockAlign;
            return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
        }
        default:
            return 0;
    }
}

uint32_t EWaveStreamBuffer::SamplesToBytes(uint32_t samples) const {
    return m_format == nullptr ? 0 : FormatSamplesToBytes(m_format, samples);
}
