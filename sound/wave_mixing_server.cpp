#include "sound/wave_mixing_server.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/debug_output.h"
#include "platform/system_text.h"
#include "platform/thread_queue.h"
#include "platform/wave_out_clock.h"
#include "sound/pcm_kernels.h"
#include "sound/wave_stream_buffer.h"
#include "stdlib/heap.h"
#include "stdlib/out_of_memory.h"

namespace {

ResultCode NotOpen() { return ResultText("音声出力デバイスが開かれていません。"); }

// Output buffers are whole multiples of this many samples.
constexpr uint32_t kBufferGranule = 4096;
// The longest output buffer Open makes (about 95 s at 44100 Hz).
constexpr uint64_t kMaxSamplesPerBuffer = uint64_t{1} << 22;

uint32_t RoundUp8(uint64_t samples) {
    const uint64_t rounded = (samples + 7) & ~uint64_t{7};
    return rounded > 0x7FFFFFF8u ? 0x7FFFFFF8u : static_cast<uint32_t>(rounded);
}

// Raises the calling thread to MIXER_THREAD_NICE where the system allows it. Without the
// privilege, Linux lets a thread go down to the nice value 20 - RLIMIT_NICE: the thread takes
// the highest priority between that and the one asked for, and stays where it is when neither
// is higher. Returns the nice value it runs at, which is traced.
int RaiseThreadPriority() {
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return 0;
    int reached = current;
    if (MIXER_THREAD_NICE < current) {
        if (setpriority(PRIO_PROCESS, thread, MIXER_THREAD_NICE) == 0) {
            reached = MIXER_THREAD_NICE;
        } else {
            rlimit limit{};
            if (getrlimit(RLIMIT_NICE, &limit) == 0) {
                const rlim_t ceiling = limit.rlim_cur == RLIM_INFINITY ? 40 : std::min<rlim_t>(limit.rlim_cur, 40);
                const int allowed = std::max(MIXER_THREAD_NICE, 20 - static_cast<int>(ceiling));
                if (allowed < current && setpriority(PRIO_PROCESS, thread, allowed) == 0) reached = allowed;
            }
        }
    }
    char text[160];
    if (reached < current) {
        std::snprintf(text, sizeof text, platform::SystemText("音声ミキサースレッドの優先度を nice %d にしました。\n"),
                      reached);
    } else {
        std::snprintf(text, sizeof text,
                      platform::SystemText("音声ミキサースレッドの優先度を上げられませんでした。(nice %d)\n"), current);
    }
    platform::TraceOutput(text);
    return reached;
}

// Runs edit (the device's count of taken samples) with the device's reading of its buffers held
// still; nothing runs when the device cannot do it.
template <class Edit>
void EditQueued(platform::WaveOutBackend& device, Edit& edit) {
    device.EditQueued([](void* context, uint32_t taken) { (*static_cast<Edit*>(context))(taken); }, &edit);
}

}  // namespace

EWaveMixingServer::EWaveMixingServer() = default;

EWaveMixingServer::~EWaveMixingServer() {
    if (IsOpen()) Close();
    // The thread ends before this class's part goes, so it never runs into a half-destroyed mixer.
    StopThread();
    DeleteAllChannels();
}

ResultCode EWaveMixingServer::Open(uint32_t ms, uint32_t, uint32_t rate, uint32_t channels, uint32_t bits) {
    if (IsOpen()) Close();
    if (channels != 1 && channels != 2) return ResultText("無効なチャネル数を指定しています。");
    if (bits != 8 && bits != 16) return ResultText("無効なビット分解能を指定しています。");
    if (rate == 0) return RESULT_INVALID_PARAMETER;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<uint16_t>(channels);
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.wBitsPerSample = static_cast<uint16_t>(bits);
    format.cbSize = 0;

    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const ResultCode opened = EWaveOutDevice::Open(&format);
    if (opened != RESULT_SUCCESS) return opened;
    m_playedSamples = 0;
    uint64_t samples = uint64_t{ms} * rate / 1000;
    samples = (samples + kBufferGranule - 1) / kBufferGranule * kBufferGranule;
    m_samplesPerBuffer = static_cast<uint32_t>(std::clamp<uint64_t>(samples, kBufferGranule, kMaxSamplesPerBuffer));
    m_returned[0] = m_returned[1] = 0;
    m_unqueued[0] = m_unqueued[1] = false;
    BuffersReturnedEvent.Reset();
    m_outputPaused = false;
    m_device->Pause();
    m_playingIndex = 0;

    const size_t bytes = size_t{m_samplesPerBuffer} * format.nBlockAlign;
    for (uint8_t*& buffer : m_outputBuffers) buffer = static_cast<uint8_t*>(vraHeapAllocate(nullptr, bytes, 0));
    if (m_outputBuffers[0] == nullptr || m_outputBuffers[1] == nullptr) {
        // Both buffers must circulate; nothing is queued yet, so the device closes at once.
        for (uint8_t*& buffer : m_outputBuffers) {
            if (buffer != nullptr) vraHeapFree(nullptr, buffer, 0);
            buffer = nullptr;
        }
        EWaveOutDevice::Close();
        return RESULT_GENERAL_ERROR;
    }
    for (int i = 0; i < 2; ++i) {
        m_mixed[i] = m_samplesPerBuffer;
        m_bufferStart[i] = uint64_t{m_samplesPerBuffer} * static_cast<uint64_t>(i);
        FillSilence(&format, m_outputBuffers[i], m_samplesPerBuffer);
        m_outputHeaders[i] = WAVEHDR{};
        m_outputHeaders[i].lpData = m_outputBuffers[i];
        m_outputHeaders[i].dwBufferLength = static_cast<uint32_t>(bytes);
        m_outputHeaders[i].dwBytesRecorded = static_cast<uint32_t>(bytes);
        m_device->PrepareHeader(&m_outputHeaders[i]);
        m_device->Write(&m_outputHeaders[i]);
    }
    m_device->Restart();
    m_startTick = platform::GetTickCount();
    return RESULT_SUCCESS;
}

uint32_t EWaveMixingServer::EstimatePosition(uint32_t ms) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // While the whole output is paused the play position stands where the pause found it.
    const uint32_t now = m_outputPaused ? m_pauseTick : platform::GetTickCount();
    const auto elapsed = static_cast<int32_t>(now + ms - m_startTick);
    if (elapsed <= 0 || m_format == nullptr) return 0;
    const uint64_t samples = uint64_t(elapsed) * m_format->nSamplesPerSec / 1000;
    return samples == 0 ? 0 : RoundUp8(samples);
}

uint32_t EWaveMixingServer::TakenOf(int i, uint32_t taken) const {
    // The device counts in 32 bits; a buffer never starts more than two buffers away from it.
    const auto ahead = static_cast<int32_t>(taken - static_cast<uint32_t>(m_bufferStart[i]));
    return ahead <= 0 ? 0 : std::min(static_cast<uint32_t>(ahead), m_samplesPerBuffer);
}

uint32_t EWaveMixingServer::DeviceTaken() {
    uint32_t taken = static_cast<uint32_t>(m_playedSamples);
    auto read = [&](uint32_t samples) { taken = samples; };
    EditQueued(*m_device, read);
    return taken;
}

uint32_t EWaveMixingServer::ChangeStart(uint32_t ms, uint32_t taken) {
    const uint32_t estimate = EstimatePosition(ms);
    // The estimate runs on the clock and the buffer-done message's time; the device may have
    // taken more than it says (it reads ahead, or the message came late).
    const auto behind = static_cast<int32_t>(taken - static_cast<uint32_t>(m_playedSamples));
    return behind <= 0 ? estimate : std::max(estimate, RoundUp8(static_cast<uint32_t>(behind)));
}

template <class Change>
void EWaveMixingServer::WriteOutput(int i, uint32_t offset, uint32_t count, Change write) {
    auto edit = [&](uint32_t taken) {
        const uint32_t first = std::max(offset, TakenOf(i, taken));
        if (first - offset < count) write(first, count - (first - offset));
    };
    if (count > 0) EditQueued(*m_device, edit);
}

int32_t EWaveMixingServer::ThreadProc() {
    m_threadNice = RaiseThreadPriority();
    // The timer lives as long as the thread. One that memory refused is asked for again at each
    // message; meanwhile the sound is mixed as the device gives back its buffers.
    m_timerId = platform::SetThreadTimer(MIXER_MIX_AHEAD_MS);
    platform::ThreadMessage message;
    while (platform::GetMessage(&message) != 0) {
        if (m_timerId == 0) m_timerId = platform::SetThreadTimer(MIXER_MIX_AHEAD_MS);
        if (message.window != nullptr) continue;
        if (message.message == platform::WM_TIMER) OnTimer();
        if (message.message == WM_WAVE_BUFFER_DONE) OnWaveOutDone(reinterpret_cast<WAVEHDR*>(message.wParam));
    }
    return 0;
}

void EWaveMixingServer::CompletePlayingBuffer() {
    const int i = m_playingIndex;
    if (m_mixed[i] < m_samplesPerBuffer) MixInto(i, m_samplesPerBuffer - m_mixed[i]);
}

void EWaveMixingServer::OnWaveOutDone(WAVEHDR* header) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int k = header == &m_outputHeaders[0] ? 0 : header == &m_outputHeaders[1] ? 1 : -1;
    if (k < 0) return;
    if (m_staleReturns > 0) {
        // A buffer of an opening that has closed since: nothing of this opening.
        --m_staleReturns;
        return;
    }
    m_playingIndex = 1 - k;
    m_mixed[k] = 0;
    for (uint32_t c = 0; c < m_channels.GetLength(); ++c) {
        static_cast<MixingChannel*>(m_channels.GetAt(static_cast<int>(c)))->channelMixed[k] = 0;
    }
    if (!IsOpen()) {
        m_returned[k] = 1;
        if (m_returned[0] != 0 && m_returned[1] != 0) BuffersReturnedEvent.Set();
        return;
    }
    CompletePlayingBuffer();
    m_bufferStart[k] = m_bufferStart[1 - k] + m_samplesPerBuffer;  // it plays after the other one
    QueueOutputBuffer(k);
    m_playedSamples += m_samplesPerBuffer;
    m_startTick = platform::GetMessageTime();
    const uint32_t ahead = EstimatePosition(MIXER_MIX_AHEAD_MS);
    if (ahead > 0) MixInto(k, std::min(ahead, m_samplesPerBuffer));
}

void EWaveMixingServer::QueueOutputBuffer(int k) {
    WAVEHDR* header = &m_outputHeaders[k];
    m_device->UnprepareHeader(header);
    m_device->PrepareHeader(header);
    // The device's queue may need memory to take the buffer; without it the buffer is queued at
    // the next timer, and the device waits for it meanwhile.
    m_unqueued[k] = OrWhenMemoryIsOut(true, [&]() {
        m_device->Write(header);
        return false;
    });
}

void EWaveMixingServer::OnTimer() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen()) return;
    for (int k = 0; k < 2; ++k) {
        if (m_unqueued[k]) QueueOutputBuffer(k);
    }
    CompletePlayingBuffer();
    // The next buffer is always mixed up to 33 ms past the play position's offset.
    const uint32_t target = std::min(EstimatePosition(MIXER_MIX_AHEAD_MS), m_samplesPerBuffer);
    const int other = 1 - m_playingIndex;
    if (target > m_mixed[other]) MixInto(other, target - m_mixed[other]);
}

int EWaveMixingServer::ChannelIndex(const MixingChannel* channel) const {
    for (uint32_t c = 0; c < m_channels.GetLength(); ++c) {
        if (m_channels.GetAt(static_cast<int>(c)) == channel) return static_cast<int>(c);
    }
    return -1;
}

MixingChannel* EWaveMixingServer::FindChannel(EWaveStreamBuffer* owner) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (uint32_t c = 0; c < m_channels.GetLength(); ++c) {
        auto* channel = static_cast<MixingChannel*>(m_channels.GetAt(static_cast<int>(c)));
        if (channel->owner == owner) return channel;
    }
    return nullptr;
}

void EWaveMixingServer::DeleteChannel(MixingChannel* channel) {
    const int index = ChannelIndex(channel);
    if (index >= 0) m_channels.RemoveAt(index);
    delete channel;
}

void EWaveMixingServer::DeleteAllChannels() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    while (m_channels.GetLength() > 0) {
        const int last = static_cast<int>(m_channels.GetLength()) - 1;
        delete static_cast<MixingChannel*>(m_channels.GetAt(last));
        m_channels.RemoveAt(last);
    }
}

void EWaveMixingServer::FetchAndMix(MixingChannel* channel, int i, uint32_t offset, uint32_t count) {
    if (count == 0) return;
    uint32_t samples = count;
    const uint8_t* data = channel->FetchSamples(i, offset, &samples, m_format);
    if (data == nullptr) return;
    const float volume[2] = {channel->owner->GetVolumeLeft(), channel->owner->GetVolumeRight()};
    const uint32_t align = m_format->nBlockAlign;
    WriteOutput(i, offset, samples, [&](uint32_t first, uint32_t n) {
        MixPcm(m_format, m_outputBuffers[i] + size_t{first} * align, data + size_t{first - offset} * align, volume, n);
    });
}

void EWaveMixingServer::MixInto(int i, uint32_t n) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen()) return;
    const uint32_t m = m_mixed[i];
    if (m >= m_samplesPerBuffer) return;
    n = std::min(n, m_samplesPerBuffer - m);
    if (n == 0) return;
    const uint32_t align = m_format->nBlockAlign;
    WriteOutput(i, m, n, [&](uint32_t first, uint32_t count) {
        FillSilence(m_format, m_outputBuffers[i] + size_t{first} * align, count);
    });

    // Owners called back below may start, stop or write sounds on this mixer: the pass takes, from
    // the last, each channel it has not met yet (a channel made meanwhile counts as met), so that
    // it needs no memory on the device's thread and never meets a channel that has gone.
    const uint32_t pass = ++m_mixPass;
    for (;;) {
        MixingChannel* channel = nullptr;
        for (uint32_t c = m_channels.GetLength(); c-- > 0 && channel == nullptr;) {
            auto* candidate = static_cast<MixingChannel*>(m_channels.GetAt(static_cast<int>(c)));
            if (candidate->mixPass != pass) channel = candidate;
        }
        if (channel == nullptr) break;
        channel->mixPass = pass;
        if (channel->paused == 0) FetchAndMix(channel, i, m, n);
        const uint64_t position = GetPosition(channel->owner);
        bool gone = false;
        WAVEHDR* previous = nullptr;  // the last handle passed over, which stays in the list
        WAVEHDR* handle = channel->finished.first;
        while (handle != nullptr) {
            if (!IsSourceBufferHeard(handle)) {
                // Heard now, reported by the next pass: the end message follows the sound's end.
                if (position >= GetSourceBufferEnd(handle)) SetSourceBufferHeard(handle, true);
                previous = handle;
                handle = handle->lpNext;
                continue;
            }
            channel->finished.RemoveAfter(previous, handle);
            SetSourceBufferHeld(handle, false);
            channel->owner->OnBufferDone(handle, handle->lpData, handle->dwBufferLength);
            // A handle the owner has released already is not found; that answer is of no use.
            UnprepareBuffer(handle);
            if (ChannelIndex(channel) < 0) {
                gone = true;
                break;
            }
            handle = previous != nullptr ? previous->lpNext : channel->finished.first;
        }
        if (!gone && channel->current == nullptr && channel->finished.IsEmpty()) DeleteChannel(channel);
    }
    m_mixed[i] = m + n;
}

ResultCode EWaveMixingServer::WriteWithLead(EWaveStreamBuffer* owner, WAVEHDR* handle, uint32_t leadMs) {
    if (!IsOpen()) return NotOpen();
    if (handle == nullptr) return ResultText("無効な音声バッファハンドルが指定されています。");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen()) return NotOpen();
    // A handle some channel holds already would be linked to itself and never come out again.
    if (IsSourceBufferHeld(handle)) return ResultText("無効な音声バッファハンドルが指定されています。");
    if (MixingChannel* channel = FindChannel(owner)) {
        if (channel->current == nullptr) {
            channel->current = handle;
            channel->bytesUsed = 0;
        } else {
            channel->pending.Append(handle);
        }
        SetSourceBufferHeld(handle, true);
        return RESULT_SUCCESS;
    }
    auto* channel = new (std::nothrow) MixingChannel;
    if (channel == nullptr) return RESULT_GENERAL_ERROR;
    channel->mixPass = m_mixPass;
    const ResultCode initialized = channel->Initialize(this, owner, handle);
    if (initialized != RESULT_SUCCESS || !m_channels.TryAdd(channel)) {
        delete channel;
        return initialized != RESULT_SUCCESS ? initialized : RESULT_GENERAL_ERROR;
    }
    SetSourceBufferHeld(handle, true);
    if (channel->paused != 0) return RESULT_SUCCESS;

    // Part of the start would play as silence for lack of memory: the sound does not start at
    // all. That shows before anything is mixed, unless the prefetch queue could not hold the
    // start; taking mixed samples back out may leave a residue of a few steps.
    const auto startFailed = [&]() {
        if (!channel->conversionOutOfMemory) return false;
        RemoveChannel(channel, handle);
        return true;
    };
    uint32_t count = m_samplesPerBuffer;
    channel->FetchSamples(-1, 0, &count, m_format);
    if (startFailed()) return RESULT_GENERAL_ERROR;
    uint32_t p = ChangeStart(leadMs, DeviceTaken());
    channel->start = static_cast<int64_t>(m_playedSamples) + p;
    const int i = m_playingIndex;
    if (p < m_mixed[i]) {
        FetchAndMix(channel, i, p, m_mixed[i] - p);
        p = 0;
    } else {
        p -= m_mixed[i];
    }
    const int j = 1 - i;
    if (p < m_mixed[j]) FetchAndMix(channel, j, p, m_mixed[j] - p);
    return startFailed() ? RESULT_GENERAL_ERROR : RESULT_SUCCESS;
}

ResultCode EWaveMixingServer::Write(EWaveStreamBuffer* owner, WAVEHDR* handle) {
    return WriteWithLead(owner, handle, MIXER_WRITE_LEAD_MS);
}

ResultCode EWaveMixingServer::StopSound(EWaveStreamBuffer* owner) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    MixingChannel* channel = FindChannel(owner);
    if (channel == nullptr) return RESULT_SUCCESS;
    return RemoveChannel(channel, nullptr);
}

ResultCode EWaveMixingServer::RemoveChannel(MixingChannel* channel, const WAVEHDR* unreported) {
    EWaveStreamBuffer* owner = channel->owner;
    // Volume 0 takes the sound out of both buffers; the sound keeps its own pair.
    const float kept[2] = {owner->GetVolumeLeft(), owner->GetVolumeRight()};
    const float silent[2] = {0.0f, 0.0f};
    const ResultCode removed = SetSoundVolume(owner, silent);
    owner->SetVolumePair(kept[0], kept[1]);
    if (removed != RESULT_SUCCESS) return removed;

    // The channel leaves the list before its owner hears of its buffers, so that whatever the
    // owner does from its callback finds it gone.
    m_channels.RemoveAt(ChannelIndex(channel));
    WAVEHDR* handle = channel->TakeAllBuffers();
    delete channel;
    while (handle != nullptr) {
        // The owner may release the handle from its callback.
        WAVEHDR* next = handle->lpNext;
        handle->lpNext = nullptr;
        SetSourceBufferHeld(handle, false);
        if (handle != unreported) {
            owner->OnBufferDone(handle, handle->lpData, handle->dwBufferLength);
            UnprepareBuffer(handle);
        }
        handle = next;
    }
    return RESULT_SUCCESS;
}

ResultCode EWaveMixingServer::PauseSound(EWaveStreamBuffer* owner) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    MixingChannel* channel = IsOpen() ? FindChannel(owner) : nullptr;
    if (channel == nullptr || channel->paused != 0) {
        owner->SetPaused(1);
        return RESULT_SUCCESS;
    }

    // The samples mixed but not heard come out of both buffers and go back to the front of the
    // prefetch queue, so that resuming plays them first. The pause position and what is taken
    // back are settled together, with the device held where it reads.
    const uint32_t align = m_format->nBlockAlign;
    const float silent[2] = {0.0f, 0.0f};
    const float volume[2] = {owner->GetVolumeLeft(), owner->GetVolumeRight()};
    struct TakenBack {
        int buffer;
        uint32_t from, samples;
    } takenBack[2] = {};
    int parts = 0;
    auto takeBackUnheard = [&](uint32_t taken) {
        const uint32_t p = ChangeStart(MIXER_MIX_AHEAD_MS, taken);
        channel->pausePosition = static_cast<int64_t>(m_playedSamples) - channel->start + p;
        const auto takeBack = [&](int i, uint32_t from) {
            const uint32_t mixed = channel->channelMixed[i];
            from = std::max(from, TakenOf(i, taken));
            channel->channelMixed[i] = 0;
            if (from >= mixed) return;
            const uint32_t samples = mixed - from;
            const size_t offset = size_t{from} * align;
            ChangeMixVolume(m_format, m_outputBuffers[i] + offset, channel->staging[i] + offset, silent, volume,
                            samples);
            takenBack[parts++] = {i, from, samples};
            channel->produced -= samples;
        };
        const int i = m_playingIndex;
        if (p < channel->channelMixed[i]) takeBack(i, p);
        // Past the playing buffer's mixed part, the position lies in the other buffer.
        if (channel->channelMixed[1 - i] != 0) takeBack(1 - i, p > m_mixed[i] ? p - m_mixed[i] : 0);
    };
    // The new prefetch queue gets its room first, for all that can be taken back: a pause that
    // cannot have it fails with the sound playing on as it was.
    const size_t room = size_t{channel->channelMixed[0]} * align + size_t{channel->channelMixed[1]} * align +
                        channel->prefetch.GetLength();
    EStreamBuffer queue;
    uint8_t* space = nullptr;
    if (room > 0) {
        space = OrWhenMemoryIsOut<uint8_t*>(nullptr, [&]() { return queue.PutBuffer(room); });
        if (space == nullptr) return RESULT_GENERAL_ERROR;
    }
    owner->SetPaused(1);
    EditQueued(*m_device, takeBackUnheard);
    size_t filled = 0;
    for (int k = 0; k < parts; ++k) {
        const TakenBack& part = takenBack[k];
        const size_t bytes = size_t{part.samples} * align;
        std::memcpy(space + filled, channel->staging[part.buffer] + size_t{part.from} * align, bytes);
        filled += bytes;
    }
    if (room > 0) {
        filled += channel->prefetch.Read(space + filled, room - filled);
        queue.Flush(filled);
    }
    channel->prefetch.Swap(queue);
    channel->paused = 1;
    return RESULT_SUCCESS;
}

ResultCode EWaveMixingServer::RestartSound(EWaveStreamBuffer* owner) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    owner->SetPaused(0);
    if (!IsOpen()) return RESULT_SUCCESS;
    MixingChannel* channel = FindChannel(owner);
    if (channel == nullptr || channel->paused == 0) return RESULT_SUCCESS;
    uint32_t p = ChangeStart(MIXER_MIX_AHEAD_MS, DeviceTaken());
    channel->start = static_cast<int64_t>(m_playedSamples) + p - channel->pausePosition;
    channel->conversionOutOfMemory = false;
    const int i = m_playingIndex;
    if (p < m_mixed[i]) {
        FetchAndMix(channel, i, p, m_mixed[i] - p);
        p = 0;
    } else {
        p -= m_mixed[i];  // the position lies in the other buffer
    }
    const int j = 1 - i;
    if (p < m_mixed[j]) FetchAndMix(channel, j, p, m_mixed[j] - p);
    channel->paused = 0;
    // A resumption that would play with a gap for lack of memory stops the sound instead.
    if (channel->conversionOutOfMemory) {
        RemoveChannel(channel, nullptr);
        return RESULT_GENERAL_ERROR;
    }
    return RESULT_SUCCESS;
}

ResultCode EWaveMixingServer::Pause() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const ResultCode result = EWaveOutDevice::Pause();
    if (result == RESULT_SUCCESS && !m_outputPaused) {
        m_pauseTick = platform::GetTickCount();
        m_outputPaused = true;
    }
    return result;
}

ResultCode EWaveMixingServer::Restart() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const ResultCode result = EWaveOutDevice::Restart();
    // Only a pause that was recorded moves the start: a second restart changes nothing.
    if (result == RESULT_SUCCESS && m_outputPaused) {
        m_startTick += platform::GetTickCount() - m_pauseTick;
        m_outputPaused = false;
    }
    return result;
}

uint32_t EWaveMixingServer::GetPosition(EWaveStreamBuffer* owner) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen()) return 0;
    MixingChannel* channel = FindChannel(owner);
    if (channel == nullptr) return 0;
    int64_t position;
    if (channel->paused != 0) {
        position = channel->pausePosition;
    } else {
        const uint32_t now = m_outputPaused ? m_pauseTick : platform::GetTickCount();
        const int64_t elapsed = std::max<int32_t>(0, static_cast<int32_t>(now - m_startTick));
        // The playing buffer's end bounds the estimate: a late buffer-done message must not
        // make a sound's buffers count as heard before they are.
        const int64_t heard = std::min<int64_t>(elapsed * m_format->nSamplesPerSec / 1000, m_samplesPerBuffer);
        position = static_cast<int64_t>(m_playedSamples) + heard - channel->start;
    }
    if (position <= 0) return 0;
    const uint64_t source =
        static_cast<uint64_t>(position) * channel->sourceFormat.nSamplesPerSec / m_format->nSamplesPerSec;
    return static_cast<uint32_t>(source);
}

ResultCode EWaveMixingServer::SetVolume(const uint32_t* levels) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (int c = 0; c < 2; ++c) m_requestedVolume[c] = static_cast<int32_t>(std::min<uint32_t>(levels[c], 0xFFFF));
    if (IsOpen()) {
        m_device->SetVolume(static_cast<uint32_t>(m_requestedVolume[0]) | static_cast<uint32_t>(m_requestedVolume[1])
                                                                              << 16);
    }
    return RESULT_SUCCESS;
}

ResultCode EWaveMixingServer::SetSoundVolume(EWaveStreamBuffer* owner, const float* factors) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen()) return NotOpen();
    MixingChannel* channel = FindChannel(owner);
    if (channel != nullptr) {
        // Re-weight what the sound put into both buffers and is not heard yet.
        const uint32_t align = m_format->nBlockAlign;
        const float old[2] = {owner->GetVolumeLeft(), owner->GetVolumeRight()};
        auto reweight = [&](uint32_t taken) {
            const uint32_t p = ChangeStart(MIXER_MIX_AHEAD_MS, taken);
            const int i = m_playingIndex;
            const uint32_t from[2] = {p, p > m_mixed[i] ? p - m_mixed[i] : 0};  // playing, other
            for (int k = 0; k < 2; ++k) {
                const int b = k == 0 ? i : 1 - i;
                const uint32_t first = std::max(from[k], TakenOf(b, taken));
                if (first >= channel->channelMixed[b]) continue;
                const size_t offset = size_t{first} * align;
                ChangeMixVolume(m_format, m_outputBuffers[b] + offset, channel->staging[b] + offset, factors, old,
                                channel->channelMixed[b] - first);
            }
        };
        EditQueued(*m_device, reweight);
    }
    owner->SetVolumePair(factors[0], factors[1]);
    return RESULT_SUCCESS;
}

WAVEHDR* EWaveMixingServer::PrepareBuffer(EWaveStreamBuffer* owner, uint8_t* data, uint32_t length) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen()) return nullptr;
    auto* handle =
        new (std::nothrow) WAVEHDR{data, length, length, reinterpret_cast<uintptr_t>(owner), 0, 0, nullptr, 0};
    if (handle == nullptr) return nullptr;
    if (!m_bufferHandles.TryAdd(handle)) {
        delete handle;
        return nullptr;
    }
    return handle;
}

ResultCode EWaveMixingServer::UnprepareBuffer(WAVEHDR* handle) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!IsOpen()) return NotOpen();
    const int index = handle == nullptr ? -1 : FindHandle(handle, false);
    if (index < 0) return ResultText("不正な音声バッファハンドルです。");
    m_bufferHandles.RemoveAt(index);
    delete handle;
    return RESULT_SUCCESS;
}

void EWaveMixingServer::Close() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!IsOpen()) return;
        m_device->Reset();
        for (WAVEHDR& header : m_outputHeaders) m_device->UnprepareHeader(&header);
        // A buffer that waits to be queued again is back already; no message will report it.
        for (int k = 0; k < 2; ++k) {
            if (m_unqueued[k]) m_returned[k] = 1;
            m_unqueued[k] = false;
        }
        if (m_returned[0] != 0 && m_returned[1] != 0) BuffersReturnedEvent.Set();
        // Releases every source handle still registered; the owners hear nothing of them.
        EWaveOutDevice::Close();
        DeleteAllChannels();
    }
    // The mixer thread takes the lock to record the returned buffers, so the wait is outside
    // it; on the mixer thread itself nothing would record them. The wait is bounded: a thread
    // held up (by an owner's callback, say) must not hang the caller. The device has returned
    // every buffer and is gone, so the buffers may go; the messages that report them are still
    // queued for the thread, which passes them over.
    if (!IsDeviceThread()) BuffersReturnedEvent.Wait(MIXER_CLOSE_WAIT_MS);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int32_t missing = (m_returned[0] == 0 ? 1 : 0) + (m_returned[1] == 0 ? 1 : 0);
    if (missing > 0) {
        platform::TraceOutput(platform::SystemText("警告： 音声ミキサースレッドが出力バッファを回収していません。\n"));
    }
    m_staleReturns += missing;
    BuffersReturnedEvent.Reset();
    m_returned[0] = m_returned[1] = 0;
    for (uint8_t*& buffer : m_outputBuffers) {
        if (buffer != nullptr) vraHeapFree(nullptr, buffer, 0);
        buffer = nullptr;
    }
}
