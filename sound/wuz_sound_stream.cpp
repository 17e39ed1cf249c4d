#include "sound/wuz_sound_stream.h"

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "codec/description_tags.h"
#include "sound/wave_out_device.h"
#include "stdlib/heap.h"

namespace {

ResultCode CannotOpen() { return ResultText("WUZ ファイルを開けませんでした。"); }
ResultCode NoSoundData() { return ResultText("音声データを取得できませんでした。"); }

// Depths of the block player: eight blocks and a reader thread, or two blocks on the caller's
// thread.
constexpr int kDirectDepth = 0;
constexpr int kMemoryDepth = -1;
constexpr size_t kCopyChunk = 65536;

struct HeapFree {
    void operator()(void* block) const { vraHeapFree(nullptr, block, 0); }
};

// An owned memory file holding the bytes from the file's position to its end; null when the
// file is too long or cannot be read.
EMemoryFile* CopyToMemory(VRAFileObject* file) {
    const uint64_t length = file->GetLength();
    const int64_t position = file->GetPosition();
    const uint64_t rest = position >= 0 && static_cast<uint64_t>(position) < length ? length - position : 0;
    if (rest == 0 || rest > SOUND_STREAM_MAX_COPY_BYTES) return nullptr;
    // The copy and the chunk go also when the copy's memory cannot be had, which throws.
    std::unique_ptr<EMemoryFile> copy(new EMemoryFile);
    std::unique_ptr<uint8_t, HeapFree> chunk(static_cast<uint8_t*>(vraHeapAllocate(nullptr, kCopyChunk, 0)));
    bool copied = chunk != nullptr && copy->Create(rest) == RESULT_SUCCESS;
    uint64_t done = 0;
    while (copied && done < rest) {
        const size_t want = rest - done < kCopyChunk ? static_cast<size_t>(rest - done) : kCopyChunk;
        const size_t got = file->Read(chunk.get(), want);
        // A file shorter than it said is copied as far as it goes.
        if (got == 0) break;
        copied = copy->Write(chunk.get(), got) == got;
        done += got;
    }
    if (!copied || done == 0) return nullptr;
    copy->SetEndOfFile();
    copy->Seek(0, SEEK_FROM_BEGIN);
    return copy.release();
}

}  // namespace

WUZSoundStream::WUZSoundStream() : EWaveSound(nullptr) {}

WUZSoundStream::~WUZSoundStream() {
    Close();
    m_playingBlocks.DeleteAll();
}

uint32_t WUZSoundStream::GetPlayingBlockCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_playingBlocks.GetLength();
}

ResultCode WUZSoundStream::Open(VRAFileObject* file, SoundStreamMode mode) try {
    Close();
    // Until it has opened, the stream is an empty static one.
    m_mode = SOUND_STREAM_STATIC;
    if (file == nullptr || mode < SOUND_STREAM_DIRECT || mode > SOUND_STREAM_STATIC) return CannotOpen();
    VRAFileObject* source = file;
    if (mode != SOUND_STREAM_DIRECT) {
        m_memoryCopy = CopyToMemory(file);
        if (m_memoryCopy == nullptr) return CannotOpen();
        source = m_memoryCopy;
    }
    if (m_player.Open(source, mode == SOUND_STREAM_DIRECT ? kDirectDepth : kMemoryDepth) != RESULT_SUCCESS) {
        Close();
        return CannotOpen();
    }

    m_loopPoint = 0;
    VEQFile& veq = m_player.GetVEQFile();
    if ((veq.readFlags & VEQ_READ_DESCRIPTION) != 0) {
        DescriptionTags tags;
        tags.ParseText(veq.description.GetText());
        // A negative point in a damaged description means the start.
        const int rewind = tags.GetRewindPoint();
        m_loopPoint = rewind > 0 ? static_cast<uint32_t>(rewind) : 0;
    }

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<uint16_t>(m_player.GetChannelCount());
    format.nSamplesPerSec = m_player.GetFrequency();
    format.wBitsPerSample = static_cast<uint16_t>(m_player.GetBitsPerSample());
    format.nBlockAlign = static_cast<uint16_t>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    const ResultCode formatSet = SetFormat(&format);
    if (formatSet != RESULT_SUCCESS) {
        Close();
        return formatSet;
    }
    m_totalSamples = m_player.GetTotalSampleCount();

    if (mode == SOUND_STREAM_STATIC) {
        const ResultCode decoded = DecodeWhole();
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            m_player.Close();
            delete m_memoryCopy;
            m_memoryCopy = nullptr;
        }
        if (decoded != RESULT_SUCCESS) {
            Close();
            return decoded;
        }
    }
    m_mode = mode;
    return RESULT_SUCCESS;
} catch (const std::bad_alloc&) {
    // Memory the player or the description could not have fails the open like any other cause.
    Close();
    return RESULT_GENERAL_ERROR;
}

ResultCode WUZSoundStream::DecodeWhole() {
    const uint64_t bytes = uint64_t{m_totalSamples} * m_format->nBlockAlign;
    // An empty stream plays nothing: the sound has no data block.
    if (bytes == 0) return RESULT_SUCCESS;
    if (bytes > SOUND_STREAM_MAX_STATIC_BYTES || bytes > UINT32_MAX) return CannotOpen();
    auto* data = static_cast<uint8_t*>(vraHeapAllocate(nullptr, static_cast<size_t>(bytes), HEAP_FLAG_ZERO_FILL));
    if (data == nullptr) return CannotOpen();
    const auto total = static_cast<uint32_t>(bytes);

    uint32_t length = 0;
    uint32_t offset = 0;
    void* block = m_player.GetFirstSound(0, &length, &offset);
    if (block == nullptr) {
        vraHeapFree(nullptr, data, 0);
        return NoSoundData();
    }
    uint32_t filled = 0;
    for (;;) {
        const uint32_t copy = length < total - filled ? length : total - filled;
        std::memcpy(data + filled, block, copy);
        filled += copy;
        m_player.FreeBuffer(block);
        if (m_player.IsEndOfStream() != 0) break;
        block = m_player.GetNextSound(&length);
        // A block that cannot be decoded ends the sound there; the rest stays silent.
        if (block == nullptr) break;
    }

    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_data = data;
    m_dataLength = total;
    m_ownsData = 1;
    return RESULT_SUCCESS;
}

int WUZSoundStream::FindBlockLocked(const uint8_t* data) const {
    int low = 0;
    int high = static_cast<int>(m_playingBlocks.GetLength());
    while (low < high) {
        const int middle = (low + high) / 2;
        const uint8_t* at = m_playingBlocks.GetAt(middle)->data;
        if (at == data) return middle;
        if (std::less<const uint8_t*>()(at, data)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return -1;
}

uint8_t* WUZSoundStream::QueueBlockLocked(void* block, uint32_t offset, uint32_t length, uint32_t* queued) {
    const uint32_t count = offset < length ? length - offset : 0;
    // The player's buffer goes back whatever happens. Memory that cannot be had gives null as
    // every failure here does, whether a container reports it or throws: the device thread calls
    // this and cannot take an exception.
    std::unique_ptr<PlayingBlock> entry;
    bool inserted = false;
    try {
        std::unique_ptr<EStreamBuffer> queue(new EStreamBuffer);
        if (count > 0 && queue->Write(static_cast<uint8_t*>(block) + offset, count) == count) {
            const BufferRegion region = queue->GetBuffer(0);
            if (region.pointer != nullptr) {
                entry.reset(new PlayingBlock(region.pointer, nullptr));
                entry->queue = queue.release();
                // After every entry of a lower or equal address.
                int at = 0;
                int high = static_cast<int>(m_playingBlocks.GetLength());
                while (at < high) {
                    const int middle = (at + high) / 2;
                    if (std::less<const uint8_t*>()(region.pointer, m_playingBlocks.GetAt(middle)->data)) {
                        high = middle;
                    } else {
                        at = middle + 1;
                    }
                }
                inserted = m_playingBlocks.InsertAt(at, entry.get());
            }
        }
    } catch (const std::bad_alloc&) {
    }
    m_player.FreeBuffer(block);
    if (!inserted) return nullptr;
    BlocksDoneEvent.Reset();
    *queued = count;
    return entry.release()->data;
}

void WUZSoundStream::DropBlockLocked(const uint8_t* data) {
    const int index = FindBlockLocked(data);
    if (index < 0) return;
    delete m_playingBlocks.GetAt(index);
    m_playingBlocks.RemoveAt(index);
    if (m_playingBlocks.GetLength() == 0) BlocksDoneEvent.Set();
}

ResultCode WUZSoundStream::Play(int32_t loopPoint, int32_t loop, platform::Event* endEvent, uint32_t leadMs,
                                uint32_t startSample) {
    if (m_mode == SOUND_STREAM_STATIC) {
        if (m_data == nullptr) return RESULT_GENERAL_ERROR;
        // The data block loops from the file's rewind point unless the call names its own; points
        // past the end mean the start (in samples, before any byte arithmetic can wrap).
        uint32_t point = loopPoint == -1 ? m_loopPoint : static_cast<uint32_t>(loopPoint);
        if (point >= m_totalSamples) point = 0;
        if (startSample >= m_totalSamples) startSample = 0;
        return EWaveSound::Play(static_cast<int32_t>(point), loop, endEvent, leadMs, startSample);
    }
    if (m_device == nullptr) return RESULT_INVALID_PARAMETER;
    bool wasPlaying;
    {
        // Marked idle first: the blocks of the earlier play come back as those of a stopped
        // stream (an end for one that did not loop, nothing for a looping one).
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        wasPlaying = m_playing != 0;
        m_playing = 0;
    }
    if (wasPlaying) m_device->StopSound(this);
    // The device applies the sound's own volume afresh. Called without the sound lock: the
    // device takes its lock, and the device thread may hold it while it waits for this sound.
    SetVolume(m_volume[0], m_volume[1]);

    void* block;
    uint32_t length = 0;
    uint32_t offset = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_loop = loop;
        m_endEvent = endEvent;
        if (loopPoint != -1) m_loopPoint = static_cast<uint32_t>(loopPoint);
        block = m_player.GetFirstSound(startSample, &length, &offset);
    }
    if (block == nullptr) return NoSoundData();
    uint8_t* bytes;
    uint32_t count = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        bytes = QueueBlockLocked(block, offset, length, &count);
        if (bytes == nullptr) return RESULT_GENERAL_ERROR;
        m_playing = 1;
    }

    WAVEHDR* handle = m_device->PrepareBuffer(this, bytes, count);
    const ResultCode result = m_device->Write(this, handle);
    if (result != RESULT_SUCCESS) {
        // The device never took the block: nothing will report it.
        if (handle != nullptr) m_device->UnprepareBuffer(handle);
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_playing = 0;
        DropBlockLocked(bytes);
    }
    // On success the stream is already marked playing; a short one may have ended meanwhile.
    return result;
}

WAVEHDR* WUZSoundStream::GetNextBuffer(EWaveOutDevice* device) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_data != nullptr) return EWaveSound::GetNextBuffer(device);
    if (m_playing == 0 || device == nullptr) return nullptr;
    void* block;
    uint32_t length = 0;
    uint32_t offset = 0;
    if (m_player.IsEndOfStream() != 0) {
        if (m_loop == 0) return nullptr;
        // A loop point past the end loops from the start, as a static stream does.
        block = m_player.GetFirstSound(m_loopPoint < m_totalSamples ? m_loopPoint : 0, &length, &offset);
    } else {
        block = m_player.GetNextSound(&length);
    }
    if (block == nullptr) return nullptr;
    uint32_t count = 0;
    uint8_t* bytes = QueueBlockLocked(block, offset, length, &count);
    if (bytes == nullptr) return nullptr;
    // The device lock is held on this thread already: preparing under the sound lock keeps the order.
    WAVEHDR* handle = device->PrepareBuffer(this, bytes, count);
    if (handle == nullptr) DropBlockLocked(bytes);
    return handle;
}

void WUZSoundStream::OnBufferDone(WAVEHDR* handle, uint8_t* data, uint32_t length) {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        const int index = FindBlockLocked(data);
        if (index >= 0 && m_playingBlocks.GetAt(index)->queue != nullptr) {
            if (m_device != nullptr) m_device->UnprepareBuffer(handle);
            delete m_playingBlocks.GetAt(index);
            m_playingBlocks.RemoveAt(index);
            if (m_playingBlocks.GetLength() == 0) {
                BlocksDoneEvent.Set();
                // The last block has played: a stream that does not loop has ended, and so has a
                // looping one that ran dry (a block it could not decode), which would otherwise
                // stay playing with nothing on the device.
                if (m_loop == 0 || m_playing != 0) {
                    m_playing = 0;
                    NotifyEndLocked(m_endEvent);
                }
            }
            return;
        }
    }
    EWaveSound::OnBufferDone(handle, data, length);
}

void WUZSoundStream::WaitForBlocks() {
    EWaveOutDevice* device = m_device;
    // A closed device reports nothing more, and its own thread cannot wait for itself.
    if (device == nullptr || !device->IsOpen() || device->IsDeviceThread()) return;
    BlocksDoneEvent.Wait(SOUND_STREAM_BLOCKS_WAIT_MS);
    // The event is set from inside the device's call into this stream, which the device makes
    // with its lock held: passing through the lock waits until that call has returned.
    device->Lock();
    device->Unlock();
}

ResultCode WUZSoundStream::Stop() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_playing == 0) return RESULT_SUCCESS;
        m_playing = 0;
    }
    const ResultCode result = m_device->StopSound(this);
    WaitForBlocks();
    m_paused = 0;
    return result;
}

void WUZSoundStream::Close() {
    bool wasPlaying;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        wasPlaying = m_playing != 0;
        m_playing = 0;
    }
    if (wasPlaying && m_device != nullptr) m_device->StopSound(this);
    // Also after a stop whose wait ran out, or a device call into the stream still returning.
    WaitForBlocks();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_player.Close();
        delete m_memoryCopy;
        m_memoryCopy = nullptr;
        if (m_mode == SOUND_STREAM_DIRECT) m_mode = SOUND_STREAM_STATIC;
    }
    EWaveSound::Close();
}
