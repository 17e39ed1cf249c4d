#include "sound/mixing_channel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sound/pcm_kernels.h"
#include "sound/wave_mixing_server.h"
#include "sound/wave_stream_buffer.h"
#include "stdlib/heap.h"
#include "stdlib/out_of_memory.h"

namespace {

// The mixer runs on the device's thread, which cannot take an exception: a queue that cannot
// grow for lack of memory gives what a refused request gives, which the mixer meets as a stop
// or as silence.
uint8_t* PutBufferOrNull(EStreamBuffer& queue, size_t n) noexcept {
    return OrWhenMemoryIsOut<uint8_t*>(nullptr, [&]() { return queue.PutBuffer(n); });
}
BufferRegion GetBufferOrNone(EStreamBuffer& queue, size_t n) noexcept {
    return OrWhenMemoryIsOut(BufferRegion{}, [&]() { return queue.GetBuffer(n); });
}
size_t WriteOrNone(EStreamBuffer& queue, const void* bytes, size_t n) noexcept {
    return OrWhenMemoryIsOut(size_t{0}, [&]() { return queue.Write(bytes, n); });
}

// The output samples made from n source samples at the end of what there is: one less than the
// rates give when that is neither 0 nor n, and never so many that the conversion would read
// past the n samples.
uint32_t OutputSamplesWithin(const WAVEFORMATEX* output, const WAVEFORMATEX* source, uint32_t n) {
    uint32_t samples = ConvertSampleCount(output, source, n, PCM_COUNT_TO_OUTPUT);
    if (samples != 0 && samples != n) --samples;
    while (samples > 0 && ConvertSampleCount(output, source, samples, PCM_COUNT_TO_SOURCE) > n) --samples;
    return samples;
}

// The longest destination the converter is asked about (doubling stops there).
constexpr uint64_t kMaxConvertQuery = uint64_t{1} << 40;

}  // namespace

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
        // Other formats play through a converter to 16-bit PCM of the same channels and rate.
        acmFormat = soundOwner->GetFormat();
        try {
            acmStream = platform::AudioConverter::Open(acmFormat, soundOwner->GetFormatSize());
        } catch (const std::bad_alloc&) {
            return RESULT_GENERAL_ERROR;
        }
        if (!acmStream) return ResultText("ACM ストリームを開けませんでした。");
        sourceFormat = MakePcmFormat(sourceFormat.nSamplesPerSec, sourceFormat.nChannels, 16);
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
    finished.Append(current);
    bytesUsed = 0;
    current = pending.TakeFirst();
    if (current == nullptr) {
        // A handle the channel holds already cannot be current as well: it is taken as none.
        current = owner->GetNextBuffer(server);
        if (current != nullptr && IsSourceBufferHeld(current)) current = nullptr;
        if (current != nullptr) SetSourceBufferHeld(current, true);
    }
}

WAVEHDR* MixingChannel::TakeAllBuffers() {
    SourceBufferList all = finished;
    finished = SourceBufferList{};
    if (current != nullptr) all.Append(current);
    current = nullptr;
    while (WAVEHDR* handle = pending.TakeFirst()) all.Append(handle);
    return all.first;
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
        destination = PutBufferOrNull(prefetch, need);
        if (destination == nullptr) {
            conversionOutOfMemory = true;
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
        if (acmStream) {
            bool stop = false, usedUp = false;
            const uint32_t got = FetchConverted(destination + made, outSamples, output, &stop, &usedUp);
            made += size_t{got} * align;
            if (stop) break;
            if (usedUp) {
                FinishCurrent(before + static_cast<int64_t>(made / align), output);
                if (got == 0 && ++emptyBuffers >= 2) break;
            }
            continue;
        }
        uint32_t sourceSamples = ConvertSampleCount(output, &sourceFormat, outSamples, PCM_COUNT_TO_SOURCE);
        uint64_t sourceBytes = uint64_t{sourceSamples} * sourceAlign;
        const uint32_t left = current->dwBufferLength - bytesUsed;
        if (sourceBytes > left) {
            sourceBytes = left;
            sourceSamples = left / sourceAlign;
            outSamples = OutputSamplesWithin(output, &sourceFormat, sourceSamples);
        }
        if (outSamples > 0) {
            const ResultCode result =
                ConvertPcm(output, destination + made, &sourceFormat, current->lpData + bytesUsed, outSamples);
            if (result != RESULT_SUCCESS) {
                // A source the kernels do not take plays as silence, for as long as it lasts; so
                // does a piece whose working memory could not be had.
                FillSilence(output, destination + made, outSamples);
                if (result == RESULT_GENERAL_ERROR) conversionOutOfMemory = true;
            }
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

uint32_t MixingChannel::FetchConverted(uint8_t* destination, uint32_t outSamples, const WAVEFORMATEX* output,
                                       bool* stop, bool* usedUp) {
    const uint32_t align = output->nBlockAlign;
    const uint32_t sourceAlign = sourceFormat.nBlockAlign;
    uint32_t made = 0;

    // 1. The PCM converted before and not played yet.
    bool queueStuck = false;  // what the queue holds is too little to make one output sample
    if (converted.GetLength() >= sourceAlign) {
        const uint32_t wanted = ConvertSampleCount(output, &sourceFormat, outSamples, PCM_COUNT_TO_SOURCE);
        const size_t held = converted.GetLength() / sourceAlign;
        const bool whole = held >= wanted;
        const uint32_t samples = whole ? outSamples : OutputSamplesWithin(output, &sourceFormat, uint32_t(held));
        if (samples > 0) {
            const uint32_t read =
                whole ? wanted : ConvertSampleCount(output, &sourceFormat, samples, PCM_COUNT_TO_SOURCE);
            const BufferRegion region = GetBufferOrNone(converted, size_t{read} * sourceAlign);
            const ResultCode result = region.pointer == nullptr
                                          ? RESULT_GENERAL_ERROR
                                          : ConvertPcm(output, destination, &sourceFormat, region.pointer, samples);
            if (result != RESULT_SUCCESS) {
                FillSilence(output, destination, samples);
                if (result == RESULT_GENERAL_ERROR) conversionOutOfMemory = true;
            }
            // Only what the conversion read goes: the rest plays next, at its own rate.
            converted.Release(size_t{read} * sourceAlign);
            made = samples;
        } else {
            queueStuck = true;
        }
        if (made == outSamples) return made;
        outSamples -= made;
        destination += size_t{made} * align;
    }

    // 2. More source into the converter, and everything it holds converted.
    const uint32_t length = current->dwBufferLength;
    uint32_t flags = platform::AUDIO_CONVERT_END;  // the buffer is all in: what the converter holds comes back
    if (bytesUsed < length) {
        const uint32_t wanted = ConvertSampleCount(output, &sourceFormat, outSamples, PCM_COUNT_TO_SOURCE);
        uint64_t destinationBytes = uint64_t{wanted} * sourceAlign;
        uint64_t input = acmStream->SourceBytesFor(destinationBytes);
        while (input == 0 && destinationBytes < kMaxConvertQuery) {
            destinationBytes *= 2;
            input = acmStream->SourceBytesFor(destinationBytes);
        }
        input = input > acmInput.GetLength() ? input - acmInput.GetLength() : 0;
        input = std::min<uint64_t>(input, length - bytesUsed);
        const bool first = bytesUsed == 0;
        if (input > 0 && WriteOrNone(acmInput, current->lpData + bytesUsed, size_t(input)) == 0) {
            conversionOutOfMemory = true;
            *stop = true;
            return made;
        }
        bytesUsed += static_cast<uint32_t>(input);
        // A buffer starts the converter afresh; its last piece empties it. (A last piece that is
        // also the first does both.)
        flags = (first ? platform::AUDIO_CONVERT_START : platform::AUDIO_CONVERT_BLOCK_ALIGN) |
                (bytesUsed >= length ? platform::AUDIO_CONVERT_END : 0u);
    }
    const size_t inputBytes = acmInput.GetLength();
    uint64_t probe = inputBytes;
    uint64_t space = acmStream->DestinationBytesFor(probe);
    while (space == 0 && probe > 0 && probe < kMaxConvertQuery) space = acmStream->DestinationBytesFor(probe *= 2);
    space += acmStream->GetPendingBytes();
    if (space == 0 && inputBytes == 0) {
        // Nothing in the converter and nothing left of the buffer: it has given all it will.
        if (flags == platform::AUDIO_CONVERT_END) {
            converted.Clear();
            *usedUp = true;
        }
        return made;
    }
    if (space == 0) space = sourceAlign;
    const BufferRegion in = GetBufferOrNone(acmInput, inputBytes);
    uint8_t* out = PutBufferOrNull(converted, size_t(space));
    if ((inputBytes > 0 && in.pointer == nullptr) || out == nullptr) {
        conversionOutOfMemory = true;
        *stop = true;
        return made;
    }
    size_t used = 0, written = 0;
    bool ok;
    try {
        ok = acmStream->Convert(in.pointer, inputBytes, &used, out, size_t(space), &written, flags);
    } catch (const std::bad_alloc&) {
        // A conversion that runs out of memory half way counts as not made: the next fetch gives
        // the converter the same input again.
        conversionOutOfMemory = true;
        *stop = true;
        return made;
    }
    acmInput.Release(used);
    converted.Flush(written);
    if (!ok) {
        // A converter that fails has ended its stream (for want of memory, as a rule): the rest of
        // the buffer is used up where it stands, and a start that meets this fails.
        conversionOutOfMemory = true;
        acmInput.Clear();
        converted.Clear();
        *usedUp = true;
        return made;
    }
    if (flags == platform::AUDIO_CONVERT_END && written == 0 && acmStream->GetPendingBytes() == 0) {
        // The buffer and the converter are empty; samples too few for one output sample go.
        acmInput.Clear();
        if (queueStuck || converted.GetLength() == 0) {
            converted.Clear();
            *usedUp = true;
        }
    } else if (used == 0 && written == 0 && !(flags & platform::AUDIO_CONVERT_END)) {
        *stop = true;  // a converter that takes nothing more
    }
    return made;
}
