#pragma once
// WUZSoundStream: a playable sound whose samples come from the WUZ sound stream of a VEQ file.
// It decodes the file through its block player while it plays (from the caller's file with a
// read-ahead thread, or from a private memory copy without one), or all at once at open, after
// which it plays as a plain data block. A looping stream starts again at the file's rewind
// point.
//
// While it plays, every decoded block handed to the device is held in a byte queue of its own
// until the device reports it played; BlocksDoneEvent is clear while any is out. The device
// calls GetNextBuffer and OnBufferDone with its lock held and the stream then takes its own
// (device lock before sound lock); Play, Stop and Close call into the device only without the
// stream's lock, and wait for the blocks without it.
#include <cstdint>

#include "platform/event.h"
#include "sound/wave_sound.h"
#include "sound/wuz_dynamic_player.h"
#include "stdlib/memory_file.h"
#include "stdlib/obj_array.h"
#include "stdlib/stream_buffer.h"

enum SoundStreamMode : int32_t {
    SOUND_STREAM_DIRECT = 0,   // the caller's file, decoded while playing, read ahead by a thread
    SOUND_STREAM_DYNAMIC = 1,  // a memory copy, decoded while playing, no thread
    SOUND_STREAM_STATIC = 2,   // a memory copy decoded whole at open
};

// How long Stop and Close wait for the device to hand back the blocks it holds.
constexpr uint32_t SOUND_STREAM_BLOCKS_WAIT_MS = 1000;
// The largest file copied into memory, and the largest sound decoded whole: longer ones are
// refused (a forged length must not become a huge allocation).
constexpr uint64_t SOUND_STREAM_MAX_COPY_BYTES = uint64_t{1} << 30;
constexpr uint64_t SOUND_STREAM_MAX_STATIC_BYTES = uint64_t{1} << 30;

// A decoded block out on the device: its PCM bytes and the queue that owns them.
struct PlayingBlock {
    PlayingBlock(uint8_t* bytes, EStreamBuffer* owner) : data(bytes), queue(owner) {}
    ~PlayingBlock() { delete queue; }
    PlayingBlock(const PlayingBlock&) = delete;
    PlayingBlock& operator=(const PlayingBlock&) = delete;

    uint8_t* data;
    EStreamBuffer* queue;
};

class WUZSoundStream : public EWaveSound {
    VRA_DECLARE_CLASS(WUZSoundStream, EWaveSound)

  public:
    // No device yet: the owner binds one with SetDevice.
    WUZSoundStream();
    ~WUZSoundStream() override;

    // Opens the VEQ file the file object stands at. Direct mode reads the caller's file, which
    // must stay open until Close; the other modes read it whole now. 0 or a message text; 1
    // when memory it needs cannot be had outside the player's reading (which gives the text).
    ResultCode Open(VRAFileObject* file, SoundStreamMode mode);
    // Stops, waits for the blocks, closes the player and frees the copy and the sound's data;
    // a direct stream becomes a static one (with no data).
    void Close() override;

    void OnBufferDone(WAVEHDR* handle, uint8_t* data, uint32_t length) override;
    WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;
    using EWaveSound::Play;
    // A loop point of -1 keeps the stream's (the file's rewind point); the lead is used only by
    // a static stream.
    ResultCode Play(int32_t loopPoint, int32_t loop, platform::Event* endEvent, uint32_t leadMs,
                    uint32_t startSample) override;
    ResultCode Stop() override;

    SoundStreamMode GetMode() const { return m_mode; }
    uint32_t GetLoopPoint() const { return m_loopPoint; }
    WUZDynamicPlayer& GetPlayer() { return m_player; }
    // The stream's format as opened; they stay after a static open has closed the player.
    uint32_t GetChannelCount() const { return m_format != nullptr ? m_format->nChannels : 0; }
    uint32_t GetFrequency() const { return m_format != nullptr ? m_format->nSamplesPerSec : 0; }
    uint32_t GetBitsPerSample() const { return m_format != nullptr ? m_format->wBitsPerSample : 0; }
    uint32_t GetTotalSampleCount() const { return m_format != nullptr ? m_totalSamples : 0; }
    // Blocks out on the device.
    uint32_t GetPlayingBlockCount();
    platform::Event& GetBlocksDoneEvent() { return BlocksDoneEvent; }

  protected:
    // With the sound lock held: copies the decoded block from offset to its end into a queue of
    // its own, frees the block and records it as playing. The bytes, or null (block freed) when
    // no copy can be made.
    uint8_t* QueueBlockLocked(void* block, uint32_t offset, uint32_t length, uint32_t* queued);
    // With the sound lock held: drops the record of a block the device never took.
    void DropBlockLocked(const uint8_t* data);
    // Index of the playing block of the bytes, or -1.
    int FindBlockLocked(const uint8_t* data) const;
    // Waits (a limited time) until the device has reported every block, then until it has left
    // its call into the stream. Without the sound lock.
    void WaitForBlocks();
    // The decode of the whole stream into the sound's own data block.
    ResultCode DecodeWhole();

    WUZDynamicPlayer m_player;
    EMemoryFile* m_memoryCopy = nullptr;
    uint32_t m_loopPoint = 0;
    platform::Event BlocksDoneEvent{true, true};
    EObjArray<PlayingBlock> m_playingBlocks;  // sorted by data address
    SoundStreamMode m_mode = SOUND_STREAM_STATIC;
    uint32_t m_totalSamples = 0;
};
