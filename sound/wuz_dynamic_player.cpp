#include "sound/wuz_dynamic_player.h"

#include <memory>
#include <new>

#include "codec/codec_library.h"
#include "codec/kirvo_context.h"
#include "codec/wuz_decoder.h"
#include "platform/debug_output.h"
#include "platform/system_text.h"
#include "platform/thread_queue.h"
#include "stdlib/heap.h"
#include "stdlib/out_of_memory.h"

namespace {

void Trace(const char* utf8) { platform::TraceOutput(platform::SystemText(utf8)); }

const char kSoundStreamId[] = "SoundStm";

// Queue capacity of a read-ahead depth.
uint32_t CapacityOfDepth(int depth) {
    if (depth == 0) return 8;
    if (depth == -1) return 2;
    if (depth < 1) return 1;
    return depth > WUZ_PLAYER_MAX_DEPTH ? WUZ_PLAYER_MAX_DEPTH : static_cast<uint32_t>(depth);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// ESoundBlock

ESoundBlock::~ESoundBlock() {
    Close();
    if (data) vraHeapFree(nullptr, data, 0);
}

bool ESoundBlock::Allocate(uint32_t length) {
    // A record may hold no data; the view still needs a buffer.
    data = static_cast<uint8_t*>(vraHeapAllocate(nullptr, length ? length : 1, 0));
    if (!data) return false;
    dataLength = length;
    return Open(data, length) == 0;
}

// ---------------------------------------------------------------------------------------
// WUZDynamicPlayer

WUZDynamicPlayer::WUZDynamicPlayer() = default;

WUZDynamicPlayer::~WUZDynamicPlayer() { Close(); }

void* WUZDynamicPlayer::AllocateBuffer(size_t bytes) { return vraHeapAllocate(nullptr, bytes ? bytes : 1, 0); }

void WUZDynamicPlayer::FreeBuffer(void* buffer) {
    if (buffer) vraHeapFree(nullptr, buffer, 0);
}

WUZDecoder* WUZDynamicPlayer::CreateDecoder() { return new WUZDecoder(); }

// Memory that cannot be had outside the reading throws std::bad_alloc from here, the player closed.
ResultCode WUZDynamicPlayer::Open(VRAFileObject* source, int depth) try {
    Close();
    if (!source || file.Open(source, VEQ_OPEN_STREAM) != 0) {
        Trace("[WUZDynamicPlayer::Open] ファイルを開けませんでした。\n");
        Close();
        return ResultText("VEQ ファイルを開けませんでした。");
    }
    if ((file.readFlags & VEQ_READ_SOUND_INFO) == 0) {
        Trace("[WUZDynamicPlayer::Open] 音声情報がありません。\n");
        Close();
        return ResultText("ファイルに音声情報が含まれていません。");
    }
    decoder = CreateDecoder();
    if (!decoder || decoder->Initialize(file.soundInfo) != 0) {
        Trace("[WUZDynamicPlayer::Open] WUZ デコーダの初期化に失敗しました。\n");
        Close();
        return ResultText("WUZ デコーダの初期化に失敗しました。");
    }
    decodeContext = new KIRVODecodeContext(WUZ_PLAYER_INPUT_BUFFER);
    queueCapacity = CapacityOfDepth(depth);
    QueueFullEvent.reset(new (std::nothrow) platform::Event(true, false));
    QueueNotEmptyEvent.reset(new (std::nothrow) platform::Event(true, false));
    QueueNotFullEvent.reset(new (std::nothrow) platform::Event(true, true));
    if (!decodeContext || !QueueFullEvent || !QueueNotEmptyEvent || !QueueNotFullEvent) {
        Close();
        return 1;
    }
    if (depth == -1) {
        currentSample = 0;
        FillQueue(1);
        if (readingEnded) {
            Close();
            return 1;
        }
        return 0;
    }
    MessageEvent.reset(new (std::nothrow) platform::Event(false, false));
    ThreadEndEvent.reset(new (std::nothrow) platform::Event(true, false));
    if (MessageEvent && ThreadEndEvent) thread = platform::Thread::Start(&WUZDynamicPlayer::ThreadEntry, this);
    if (!thread) {
        Close();
        return 1;
    }
    threadId = thread->GetId();
    platform::Event* events[2] = {QueueFullEvent.get(), ThreadEndEvent.get()};
    if (platform::Event::WaitAny(events, 2) != 0) {
        // The reader ended before the queue was full: an empty stream or a read error.
        Close();
        return 1;
    }
    return 0;
} catch (...) {
    Close();
    throw;
}

void WUZDynamicPlayer::Close() {
    if (thread) {
        // The reader sees the request wherever it waits; while it reads, Close waits for the read.
        quitRequested.store(true);
        MessageEvent->Set();
        thread->Wait(platform::INFINITE_WAIT);
        thread.reset();
    }
    quitRequested.store(false);
    threadId = 0;
    MessageEvent.reset();
    ThreadEndEvent.reset();
    QueueFullEvent.reset();
    QueueNotEmptyEvent.reset();
    QueueNotFullEvent.reset();
    queue.DeleteAll();
    queueBytes = 0;
    queueCapacity = 0;
    keyPoints.DeleteAll();
    currentSample = 0;
    readingEnded = false;
    if (decoder) {
        decoder->Delete();
        delete decoder;
        decoder = nullptr;
    }
    delete decodeContext;
    decodeContext = nullptr;
    file.Close();
}

// ---------------------------------------------------------------------------------------
// Reading records

bool WUZDynamicPlayer::EnterBlockRecord(int64_t position, SoundBlockHeader* header, uint32_t* dataLength,
                                        uint32_t sample) {
    if (file.Seek(position, SEEK_FROM_BEGIN) != position) return false;
    if (file.DescendRecord(kSoundStreamId) != 0) {
        file.Seek(position, SEEK_FROM_BEGIN);
        return false;
    }
    const uint64_t length = file.GetLength();
    uint8_t raw[SoundBlockHeader::kSize];
    bool ok = length >= SoundBlockHeader::kSize && length - SoundBlockHeader::kSize <= WUZ_PLAYER_MAX_BLOCK_DATA &&
              file.Read(raw, sizeof raw) == sizeof raw;
    if (ok) {
        header->Parse(raw);
        const uint32_t total = file.soundInfo.sampleCount;
        // The decoder's own bounds, and a stream position that stays within 32 bits.
        ok = header->sampleCount <= WUZ_MAX_BLOCK_SAMPLES && (total == 0 || header->sampleCount <= total) &&
             uint64_t{sample} + header->sampleCount <= UINT32_MAX;
        *dataLength = static_cast<uint32_t>(length - SoundBlockHeader::kSize);
    }
    if (!ok) {
        file.AscendRecord();
        file.Seek(position, SEEK_FROM_BEGIN);
    }
    return ok;
}

ESoundBlock* WUZDynamicPlayer::ReadBlockRecord(int64_t position, uint32_t sample) {
    SoundBlockHeader header;
    uint32_t dataLength = 0;
    if (!EnterBlockRecord(position, &header, &dataLength, sample)) return nullptr;
    // The block is ours until it is returned, also when its key point cannot be kept.
    std::unique_ptr<ESoundBlock> block(new ESoundBlock());
    if (!block->Allocate(dataLength)) throw std::bad_alloc();
    const bool ok = file.Read(block->data, dataLength) == dataLength;
    file.AscendRecord();
    if (!ok) {
        file.Seek(position, SEEK_FROM_BEGIN);
        return nullptr;
    }
    block->header = header;
    block->firstSample = sample;
    block->recordPosition = position;
    if (block->IsKey()) RegisterKeyPoint(sample, position);
    return block.release();
}

ESoundBlock* WUZDynamicPlayer::ReadSoundBlock(uint32_t& sample) {
    // A record that is missing or damaged ends the stream; the stream goes on at its start once.
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t p = file.GetPosition();
        if (p >= 0) {
            if (ESoundBlock* block = ReadBlockRecord(p, sample)) return block;
        }
        if (sample == 0 || pass == 1) return nullptr;
        if (p >= 0) RegisterKeyPoint(sample, p);
        sample = 0;
        file.Seek(0, SEEK_FROM_BEGIN);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Key points

bool WUZDynamicPlayer::HasKeyPointAt(uint32_t sample) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    for (uint32_t i = 0; i < keyPoints.GetLength(); ++i) {
        if (keyPoints.GetAt(static_cast<int>(i))->sample == sample) return true;
    }
    return false;
}

void WUZDynamicPlayer::RegisterKeyPoint(uint32_t sample, int64_t position) {
    if (!HasKeyPointAt(sample)) AddKeyPoint(sample, position);
}

void WUZDynamicPlayer::AddKeyPoint(uint32_t sample, int64_t position) {
    std::unique_ptr<SoundKeyPoint> point(new SoundKeyPoint(sample, position));
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Kept ascending whatever order the points are met in.
    int index = static_cast<int>(keyPoints.GetLength());
    while (index > 0 && keyPoints.GetAt(index - 1)->sample > sample) --index;
    if (!keyPoints.InsertAt(index, point.get())) throw std::bad_alloc();
    point.release();
}

SoundKeyPoint* WUZDynamicPlayer::FindKeyPoint(uint32_t sample) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    const int count = static_cast<int>(keyPoints.GetLength());
    for (int i = 0; i < count; ++i) {
        if (keyPoints.GetAt(i)->sample == sample) return keyPoints.GetAt(i);
    }
    for (int i = 0; i + 1 < count; ++i) {
        if (sample > keyPoints.GetAt(i)->sample && sample < keyPoints.GetAt(i + 1)->sample) return keyPoints.GetAt(i);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The queue

bool WUZDynamicPlayer::IsQueueFull() const {
    const uint32_t length = queue.GetLength();
    return length >= queueCapacity || (length > 0 && queueBytes >= WUZ_PLAYER_MAX_QUEUE_DATA);
}

void WUZDynamicPlayer::UpdateQueueEvents() {
    if (queue.GetLength() > 0) {
        QueueNotEmptyEvent->Set();
    } else {
        QueueNotEmptyEvent->Reset();
    }
    if (IsQueueFull()) {
        QueueNotFullEvent->Reset();
        QueueFullEvent->Set();
    } else {
        QueueNotFullEvent->Set();
        QueueFullEvent->Reset();
    }
}

bool WUZDynamicPlayer::EnqueueBlock(ESoundBlock* block) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (IsQueueFull()) return false;
    // A queue that cannot grow ends the reading, whether the array reports it or throws.
    if (!queue.Add(block)) throw std::bad_alloc();
    queueBytes += block->dataLength;
    UpdateQueueEvents();
    return true;
}

ESoundBlock* WUZDynamicPlayer::TakeFirstBlock() {
    if (queue.GetLength() == 0) return nullptr;
    ESoundBlock* block = queue.GetAt(0);
    queue.RemoveAt(0);
    queueBytes -= block->dataLength;
    return block;
}

void WUZDynamicPlayer::EmptyQueue() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    queue.DeleteAll();
    queueBytes = 0;
    UpdateQueueEvents();
}

template <class Step>
void WUZDynamicPlayer::ReadOnCaller(Step step) {
    if (readingEnded) return;
    try {
        step();
    } catch (const std::bad_alloc&) {
        readingEnded = true;
    }
}

void WUZDynamicPlayer::FillQueue(uint32_t count) {
    ReadOnCaller([&] {
        while (queue.GetLength() < count && !IsQueueFull()) {
            std::unique_ptr<ESoundBlock> block(ReadSoundBlock(currentSample));
            if (!block) return;
            const uint32_t samples = block->header.sampleCount;
            if (!EnqueueBlock(block.get())) return;
            block.release();
            currentSample += samples;
        }
    });
}

bool WUZDynamicPlayer::WaitForBlock() {
    platform::Event* events[2] = {QueueNotEmptyEvent.get(), ThreadEndEvent.get()};
    return platform::Event::WaitAny(events, 2) == 0;
}

ESoundBlock* WUZDynamicPlayer::DequeueBlock() {
    if (!decoder) return nullptr;
    if (thread) {
        if (!WaitForBlock()) return nullptr;
    } else {
        FillQueue(2);
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    ESoundBlock* block = TakeFirstBlock();
    UpdateQueueEvents();
    return block;
}

uint8_t WUZDynamicPlayer::IsEndOfStream() {
    if (!decoder) return 0;
    if (thread) {
        if (!WaitForBlock()) return 0;
    } else {
        FillQueue(1);
    }
    std::lock_guard<std::recursive_mutex> guard(lock);
    return queue.GetLength() > 0 && queue.GetAt(0)->firstSample == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Decoding

void* WUZDynamicPlayer::DecodeBlock(ESoundBlock* block, uint32_t* length) {
    // Every stream starts afresh: a block at the start that is no key block would be decoded
    // with the models of the stream's end after a wrap.
    if (block->firstSample == 0 && !block->IsKey()) {
        delete block;
        ResetDecoder();
        return nullptr;
    }
    // At most 2^24 samples of two 16-bit channels: the size fits 32 bits.
    const uint64_t bytes = decoder->OutputBytes(block->header.sampleCount);
    void* buffer = AllocateBuffer(static_cast<size_t>(bytes));
    if (!buffer) {
        // The decoder never saw the block: it must not go on with the next one.
        delete block;
        ResetDecoder();
        return nullptr;
    }
    decodeContext->AttachInputFile(block);
    // Memory the decoder cannot have fails the block as damage does: the device thread decodes
    // here too, and cannot take an exception.
    const ResultCode result = OrWhenMemoryIsOut(ResultCode{RESULT_GENERAL_ERROR}, [&]() {
        return decoder->DecodeSound(decodeContext, block->header, buffer, static_cast<size_t>(bytes));
    });
    decodeContext->AttachInputFile(nullptr);
    delete block;
    decoderInStep = result == 0;
    if (result != 0) {
        FreeBuffer(buffer);
        return nullptr;
    }
    if (length) *length = static_cast<uint32_t>(bytes);
    return buffer;
}

void WUZDynamicPlayer::DecodeAndDiscard(ESoundBlock* block) { FreeBuffer(DecodeBlock(block, nullptr)); }

void WUZDynamicPlayer::ResetDecoder() {
    decoder->Initialize(file.soundInfo);
    decoderInStep = false;
}

void* WUZDynamicPlayer::GetNextSound(uint32_t* length) {
    ESoundBlock* block = DequeueBlock();
    if (!block) return nullptr;
    return DecodeBlock(block, length);
}

void* WUZDynamicPlayer::GetFirstSound(uint32_t sample, uint32_t* length, uint32_t* offset) {
    if (!decoder) return nullptr;
    if (thread) {
        platform::Event seekDone(true, false);
        if (!platform::PostThreadMessage(threadId, WM_PLAYER_SEEK, sample, reinterpret_cast<intptr_t>(&seekDone))) {
            return nullptr;
        }
        MessageEvent->Set();
        platform::Event* events[2] = {&seekDone, ThreadEndEvent.get()};
        if (platform::Event::WaitAny(events, 2) != 0) return nullptr;
    } else {
        ReadOnCaller([&] { SeekSound(sample, currentSample); });
        // The decoder may stand anywhere after a seek given up half way.
        if (readingEnded) return nullptr;
    }
    ESoundBlock* block = DequeueBlock();
    if (!block) return nullptr;
    if (!block->HoldsSample(sample)) {
        delete block;
        ResetDecoder();
        return nullptr;
    }
    const uint32_t blockAlign = static_cast<uint32_t>(decoder->OutputBytes(1));
    if (offset) *offset = (sample - block->firstSample) * blockAlign;
    return DecodeBlock(block, length);
}

bool WUZDynamicPlayer::SeekSound(uint32_t sample, uint32_t& current) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const int count = static_cast<int>(queue.GetLength());
        int key = -1;
        int target = -1;
        for (int i = 0; i < count; ++i) {
            const ESoundBlock* block = queue.GetAt(i);
            if (block->IsKey()) key = i;
            if (block->HoldsSample(sample)) {
                target = i;
                break;
            }
        }
        // Without a key block before it in the queue, the decoder must stand at the queue's head.
        if (target >= 0 && (key >= 0 || decoderInStep)) {
            const int start = key < 0 ? 0 : key;
            for (int i = 0; i < start; ++i) delete TakeFirstBlock();
            for (int i = start; i < target; ++i) DecodeAndDiscard(TakeFirstBlock());
            UpdateQueueEvents();
            return true;
        }
    }
    EmptyQueue();

    SoundKeyPoint* found = FindKeyPoint(sample);
    uint32_t keySample = found ? found->sample : 0;
    int64_t keyPosition = found ? found->position : 0;
    if (!found) {
        // Beyond the indexed part: walk the record headers from the last key point known,
        // indexing the key blocks passed, up to the block holding the sample.
        bool haveKey = false;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            if (keyPoints.GetLength() > 0) {
                const SoundKeyPoint* last = keyPoints.GetAt(static_cast<int>(keyPoints.GetLength()) - 1);
                current = last->sample;
                keyPosition = last->position;
                keySample = last->sample;
                haveKey = true;
            } else {
                current = 0;
            }
        }
        int64_t position = haveKey ? keyPosition : 0;
        if (file.Seek(position, SEEK_FROM_BEGIN) != position) {
            ResetDecoder();
            return false;
        }
        // The key point that starts the interval holding the last block met.
        bool met = false;
        for (;;) {
            SoundBlockHeader header;
            uint32_t dataLength = 0;
            if (!EnterBlockRecord(position, &header, &dataLength, current)) {
                if (current != 0) RegisterKeyPoint(current, position);
                break;
            }
            if ((header.flags & SOUND_BLOCK_KEY) != 0) {
                RegisterKeyPoint(current, position);
                keySample = current;
                keyPosition = position;
                haveKey = true;
            }
            file.AscendRecord();
            position = file.GetPosition();
            const bool holds = sample >= current && uint64_t{sample} < uint64_t{current} + header.sampleCount;
            current += header.sampleCount;
            if (holds) {
                met = true;
                break;
            }
        }
        if (!met || !haveKey) {
            ResetDecoder();
            return false;
        }
    }

    // Decode from the key block up to the block holding the sample, which is queued.
    current = keySample;
    int64_t position = keyPosition;
    for (;;) {
        std::unique_ptr<ESoundBlock> block(ReadBlockRecord(position, current));
        if (!block) break;
        position = file.GetPosition();
        current += block->header.sampleCount;
        if (block->HoldsSample(sample)) {
            if (!EnqueueBlock(block.get())) break;
            block.release();
            return true;
        }
        DecodeAndDiscard(block.release());
    }
    ResetDecoder();
    return false;
}

// ---------------------------------------------------------------------------------------
// The reader thread

int WUZDynamicPlayer::ThreadEntry(void* parameter) {
    WUZDynamicPlayer* player = static_cast<WUZDynamicPlayer*>(parameter);
    InitializeCodecTask();
    try {
        player->ThreadProc();
    } catch (...) {
        // Memory that cannot be had (a block that cannot be read or queued) ends the reading as a
        // read error does: the player sees the thread end, and what it plays or seeks after that
        // ends there.
    }
    CloseCodecLibrary();
    // The last touch of the player: Close may destroy it as soon as the thread has ended.
    player->ThreadEndEvent->Set();
    return 0;
}

void WUZDynamicPlayer::ThreadProc() {
    platform::ThreadMessage message;
    platform::PeekMessage(&message, false);
    uint32_t sample = 0;
    // The block read and not yet queued.
    std::unique_ptr<ESoundBlock> held(ReadSoundBlock(sample));
    if (!held) return;
    for (;;) {
        if (quitRequested.load()) return;
        if (!platform::PeekMessage(&message, false)) {
            platform::Event* events[2] = {QueueNotFullEvent.get(), MessageEvent.get()};
            platform::Event::WaitAny(events, 2);
            if (quitRequested.load()) return;
        }
        if (held) {
            // Once queued, the block is the consumer's and may be gone at any moment.
            const uint32_t count = held->header.sampleCount;
            if (EnqueueBlock(held.get())) {
                held.release();
                sample += count;
            }
        }
        if (platform::PeekMessage(&message, true)) {
            if (message.message == WM_PLAYER_SEEK) {
                if (held) {
                    // Read the held block again after the seek unless the seek moves elsewhere.
                    file.Seek(held->recordPosition, SEEK_FROM_BEGIN);
                    sample = held->firstSample;
                    held.reset();
                }
                SeekSound(static_cast<uint32_t>(message.wParam), sample);
                reinterpret_cast<platform::Event*>(message.lParam)->Set();
            } else if (message.message == WM_PLAYER_QUIT) {
                return;
            }
        }
        if (!held) {
            held.reset(ReadSoundBlock(sample));
            if (!held) return;
        }
    }
}
