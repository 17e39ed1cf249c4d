#pragma once
// The audio block player: reads the "SoundStm" records of a VEQ sound file one by one into a
// queue of read-ahead blocks and decodes a block into PCM when its user asks for it. A reader
// thread keeps the queue full, or everything runs on the caller's thread. The player indexes the
// key blocks it passes, so that a seek decodes only from the last key block before its target,
// and at the end of the stream it goes on with the first block, so that looping never runs dry.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codec/veq_file.h"
#include "platform/event.h"
#include "stdlib/memory_file.h"
#include "stdlib/obj_array.h"
#include "stdlib/vra_object.h"

class KIRVODecodeContext;
class WUZDecoder;
namespace platform {
class Thread;
}

// Thread messages of the reader thread.
constexpr uint32_t WM_PLAYER_SEEK = 0x400;  // wParam the sample, lParam the platform::Event to set when done
constexpr uint32_t WM_PLAYER_QUIT = 0x401;  // ends the reader as Close does

// Input buffer of the decode context.
constexpr uint32_t WUZ_PLAYER_INPUT_BUFFER = 65536;
// Read-ahead depths above this are taken as this.
constexpr int WUZ_PLAYER_MAX_DEPTH = 256;
// Coded bytes of one block: a larger record is damaged (the largest block, 2^24 stereo 16-bit
// samples, holds 64 MiB of PCM).
constexpr uint64_t WUZ_PLAYER_MAX_BLOCK_DATA = uint64_t{1} << 27;
// Coded bytes the queue holds before it counts as full, whatever its capacity (one block at
// least is always taken).
constexpr uint64_t WUZ_PLAYER_MAX_QUEUE_DATA = uint64_t{1} << 26;

// The coded bytes of one "SoundStm" record after its header, readable as a memory file.
class ESoundBlock : public EMemoryFile {
  public:
    ESoundBlock() = default;
    ~ESoundBlock() override;

    // Allocates the data buffer of the length (global heap) and views it; false when the heap
    // cannot give it.
    bool Allocate(uint32_t length);
    bool HoldsSample(uint32_t sample) const {
        return sample >= firstSample && uint64_t{sample} < uint64_t{firstSample} + header.sampleCount;
    }
    bool IsKey() const { return (header.flags & SOUND_BLOCK_KEY) != 0; }

    uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    uint32_t firstSample = 0;  // the block's position in the stream
    SoundBlockHeader header{};
    // Of the record's header inside the "Stream  " record: where to read the block again.
    int64_t recordPosition = 0;
};

// One entry of the seek index: the first sample of a key block (or the stream's total) and where
// its record begins inside the "Stream  " record.
class SoundKeyPoint : public VRAObject {
  public:
    SoundKeyPoint(uint32_t s, int64_t p) : sample(s), position(p) {}
    uint32_t sample;
    int64_t position;
};

class WUZDynamicPlayer : public VRAObject {
    VRA_DECLARE_CLASS(WUZDynamicPlayer, VRAObject)

  public:
    WUZDynamicPlayer();
    ~WUZDynamicPlayer() override;
    WUZDynamicPlayer(const WUZDynamicPlayer&) = delete;
    WUZDynamicPlayer& operator=(const WUZDynamicPlayer&) = delete;

    // The decoded PCM of the block holding the sample, with its length in bytes and the byte
    // offset of the sample in it; null when the sample lies beyond the stream or the block cannot
    // be decoded. The buffer is the caller's, released through FreeBuffer.
    virtual void* GetFirstSound(uint32_t sample, uint32_t* length, uint32_t* offset);
    // 1 when the next block is the stream's first one.
    virtual uint8_t IsEndOfStream();
    // The decoded PCM of the next block and its length in bytes; null when there is none or it
    // cannot be decoded (the block is dropped).
    virtual void* GetNextSound(uint32_t* length);
    virtual void* AllocateBuffer(size_t bytes);
    virtual void FreeBuffer(void* buffer);
    virtual WUZDecoder* CreateDecoder();

    // Depth 0: eight blocks read ahead by a reader thread; -1: two blocks, no thread; any other
    // n: n blocks and a reader thread. 0, 1 or a message text; on failure the player is closed.
    // Memory that cannot be had while the first blocks are read gives 1; elsewhere it throws
    // std::bad_alloc, the player closed.
    // The caller keeps the file open until Close.
    ResultCode Open(VRAFileObject* file, int depth);
    void Close();

    VEQFile& GetVEQFile() { return file; }
    uint32_t GetChannelCount() const { return file.soundInfo.channels; }
    uint32_t GetFrequency() const { return file.soundInfo.samplesPerSecond; }
    uint32_t GetBitsPerSample() const { return file.soundInfo.bitsPerSample; }
    uint32_t GetTotalSampleCount() const { return file.soundInfo.sampleCount; }

    void Lock() { lock.lock(); }
    void Unlock() { lock.unlock(); }

  protected:
    // The next queued block; null when there is none (or the reader thread has ended).
    ESoundBlock* DequeueBlock();
    // Appends the block when the queue has room; false (the block stays the caller's) when full.
    // Throws std::bad_alloc, the block still the caller's, when the queue cannot take it.
    bool EnqueueBlock(ESoundBlock* block);
    // The block of the next "SoundStm" record with its first sample; after the last record the
    // sample becomes 0 and reading goes on with the first. Null for an empty stream or when no
    // record can be read even from the start. The caller advances the sample by the block.
    // Memory that cannot be had throws std::bad_alloc, here and in every step of reading (key
    // points, seeks, the queue): it ends the reading, never the stream.
    ESoundBlock* ReadSoundBlock(uint32_t& sample);
    // Makes the block holding the sample the head of the queue with the decoder ready for it;
    // current is the first sample of the next record the file stands at. False when given up.
    bool SeekSound(uint32_t sample, uint32_t& current);
    void AddKeyPoint(uint32_t sample, int64_t position);
    // The key point of the interval holding the sample; null before the first, after the last,
    // or when there are none.
    SoundKeyPoint* FindKeyPoint(uint32_t sample);

    static int ThreadEntry(void* player);
    void ThreadProc();

  private:
    // Enters the "SoundStm" record at the file position and reads its header, checking every size
    // against the sound information; false (file back at the position) when the record is missing
    // or damaged. The record stays entered on success.
    bool EnterBlockRecord(int64_t position, SoundBlockHeader* header, uint32_t* dataLength, uint32_t sample);
    // Reads the record at the position in full; null when it is missing or damaged.
    ESoundBlock* ReadBlockRecord(int64_t position, uint32_t sample);
    bool HasKeyPointAt(uint32_t sample);
    void RegisterKeyPoint(uint32_t sample, int64_t position);
    bool IsQueueFull() const;
    void UpdateQueueEvents();
    void EmptyQueue();
    // With the lock held: the head block out of the queue (events not updated), null when empty.
    ESoundBlock* TakeFirstBlock();
    // Decodes the block (which is deleted) into a new buffer; null on failure.
    void* DecodeBlock(ESoundBlock* block, uint32_t* length);
    // Brings the decoder's state past the block without keeping the output.
    void DecodeAndDiscard(ESoundBlock* block);
    // After blocks were dropped undecoded the decoder must not go on with later blocks: it is set
    // up afresh and waits for the next key block.
    void ResetDecoder();
    // Waits for a queued block or the reader's end: true for a block.
    bool WaitForBlock();
    // Without a reader thread: runs a step of reading on the caller's thread. Memory that cannot be
    // had ends the reading until the next Open, as it ends the reader thread; what was queued
    // before still plays.
    template <class Step>
    void ReadOnCaller(Step step);
    // Without a reader thread: reads blocks until the queue holds count or is full, or the stream
    // gives none.
    void FillQueue(uint32_t count);

    VEQFile file;
    KIRVODecodeContext* decodeContext = nullptr;
    WUZDecoder* decoder = nullptr;
    // The decoder's models stand where the queue's head block begins: the last block taken from
    // the queue was decoded, and successfully.
    bool decoderInStep = false;
    std::unique_ptr<platform::Thread> thread;
    uint32_t threadId = 0;
    EObjArray<ESoundBlock> queue;
    uint32_t queueCapacity = 0;
    uint64_t queueBytes = 0;
    std::unique_ptr<platform::Event> QueueFullEvent;
    std::unique_ptr<platform::Event> QueueNotEmptyEvent;
    std::unique_ptr<platform::Event> QueueNotFullEvent;
    // Set after a message was posted to the reader or its end was asked for, and when the reader
    // has ended.
    std::unique_ptr<platform::Event> MessageEvent;
    std::unique_ptr<platform::Event> ThreadEndEvent;
    // Set by Close for the reader to end: a flag needs no memory, as a message would.
    std::atomic<bool> quitRequested{false};
    uint32_t currentSample = 0;
    // Without a reader thread: reading was ended by memory that could not be had.
    bool readingEnded = false;
    EObjArray<SoundKeyPoint> keyPoints;
    std::recursive_mutex lock;
};
