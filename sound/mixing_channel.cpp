#include "sound/mixing_channel.h"

#include <cstring>

#include "sound/pcm_kernels.h"
#include "sound/wave_mixing_server.h"
#include "sound/wave_stream_buffer.h"
#include "stdlib/heap.h"

MixingChannel::~MixingChannel() {
    for (uint8_t*& block : staging) {
        if (block != nullptr) vraHeapFree(nullptr, block, 0);
        block = nullptr;
    }
}

ResultCode MixingChannel::Initialize(EWaveMixingServer* mixer, EWaveStreamBuffer* soundOwner, WAVEHDR* handle) {
    const WAVEFORMATEX* output = mixer->GetFormat();
    const bool hasFormat = soundOwner != nullptr && soundOwner->GetFormat() != nullptr;
    if (output == nullptr) return RESULT_INVALID_PARAMETER;
    const size_t bytes = size_t{mixer->GetSamplesPerBuffer()} * output->nBlockAlign;
    for (uint8_t*& block : staging) {
        block = static_cast<uint8_t*>(vraHeapAllocate(nullptr, bytes, 0));
        if (block == nullptr) return RESULT_GENERAL_ERROR;
        FillSilence(output, block, mixer->GetSamplesPerBuffer());
    }
    server = mixer;
    owner = soundOwner;
    paused = soundOwner != nullptr ? soundOwner->GetPaused() : 0;
    channelMixed[0] = channelMixed[1] = 0;
    pausePosition = 0;
    bytesUsed = 0;
    current = handle;
    produced = 0;
    if (!hasFormat) return ResultText("無効な音声ストリームバッファを指定します。");
    std::memcpy(&sourceFormat, soundOwner->GetFormat(), WAVE_FORMAT_SIZE);
    if (sourceFormat.wFormatTag != WAVE_FORMAT_PCM) {
        // Other formats are turned into 16-bit PCM by a compression manager stream; this build
        // has no converter for them, so the stream cannot be opened.
        return ResultText("ACM ストリームを開けませんでした。");
    }
    // A format without frames or rate could never be read; it is refused like a missing one.
    if (sourceFormat.nBlockAlign == 0 || sourceFormat.nSamplesPerSec == 0) {
        return ResultText("無効な音声ストリームバッファを指定します。");
    }
    return RESULT_SUCCESS;
}

void MixingChannel::FinishCurrent(int64_t delivered, const WAVEFORMATEX* output) {
    int64_t end = 0;
    if (delivered > 0) {
        end = static_cast<int64_t>(static_cast<unsigned __int128>(delivered) * sourceFormat.nSamplesPerSec /
                                   output->nSamplesPerSec);
    }
    SetSourceBufferEnd(current, static_cast<uint64_t>(end));
    SetSourceBufferHeard(current, false);
    finished.Add(current);
    bytesUsed = 0;
    if (pending.GetLength() > 0) {
        current = static_cast<WAVEHDR*>(pending.GetAt(0));
        pending.RemoveAt(0);
    } else {
        current = owner->GetNextBuffer(server);
    }
}

uint8_t* MixingChannel::FetchSamples(int index, uint32_t offset, uint32_t* count, const WAVEFORMATEX* output) {
    const uint32_t align = output->nBlockAlign;
    const uint32_t sourceAlign = sourceFormat.nBlockAlign;
    size_t need = size_t{*count} * align;
    size_t made = 0;  // bytes written at destination in this call
    int64_t before = produced;
    uint8_t* destination;
    if (index < 0) {
        const size_t queued = prefetch.GetLength();
        if (queued >= need) return nullptr;
        need -= queued;
        // What the queue holds plays before what is made now.
        before += static_cast<int64_t>(queued / align);
        destination = prefetch.PutBuffer(need);
        if (destination == nullptr) {
            *count = static_cast<uint32_t>(queued / align);
            return nullptr;
        }
    } else {
        destination = staging[index] + size_t{offset} * align;
        made = prefetch.Read(destination, need);
        if (made == need) {
            produced += *count;
            channelMixed[index] = offset + *count;
            return destination;
        }
    }

    int emptyBuffers = 0;
    while (made < need && current != nullptr) {
        uint32_t outSamples = static_cast<uint32_t>((need - made) / align);
        uint32_t sourceSamples = ConvertSampleCount(output, &sourceFormat, outSamples, PCM_COUNT_TO_SOURCE);
        uint64_t sourceBytes = uint64_t{sourceSamples} * sourceAlign;
        const uint32_t left = current->dwBufferLength - bytesUsed;
        if (sourceBytes > left) {
            sourceBytes = left;
            sourceSamples = left / sourceAlign;
            outSamples = ConvertSampleCount(output, &sourceFormat, sourceSamples, PCM_COUNT_TO_OUTPUT);
            if (outSamples != 0 && outSamples != sourceSamples) --outSamples;
        }
        if (outSamples > 0 &&
            ConvertPcm(output, destination + made, &sourceFormat, current->lpData + bytesUsed, outSamples) != 0) {
            // A source the kernels do not take plays as silence, for as long as it lasts.
            FillSilence(output, destination + made, outSamples);
        }
        bytesUsed += static_cast<uint32_t>(sourceBytes);
        made += size_t{outSamples} * align;
        if (bytesUsed >= current->dwBufferLength) {
            FinishCurrent(before + static_cast<int64_t>(made / align), output);
            // A loop over nothing would hand out empty buffers for ever: the rest waits.
            if (outSamples == 0 && ++emptyBuffers >= 2) break;
        }
    }

    if (index < 0) {
        prefetch.Flush(made);
        *count = static_cast<uint32_t>(prefetch.GetLength() / align);
        return nullptr;
    }
    const uint32_t samples = static_cast<uint32_t>(made / align);
    *count = samples;
    produced += samples;
    if (samples == 0) return nullptr;
    channelMixed[index] = offset + samples;
    return destination;
}
