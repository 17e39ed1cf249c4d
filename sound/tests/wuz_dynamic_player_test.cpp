// The audio block player against a straight decode of the same VEQ sound files: sequential
// blocks, looping across the end, seeks to every kind of target with and without a reader
// thread, damaged files that must fail cleanly, and memory that runs out while it reads.
#include "sound/wuz_dynamic_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_library.h"
#include "codec/image_info_header.h"
#include "codec/kvc_file.h"
#include "codec/model_set_pool.h"
#include "codec/tests/support/wuz_streams.h"
#include "codec/veq_file.h"
#include "sound/tests/support/wuz_sound_files.h"
#include "stdlib/heap.h"
#include "stdlib/memory_file.h"
#include "stdlib/tests/support/heap_refusal.h"

namespace {

struct SoundFile {
    std::vector<uint8_t> bytes;
    SoundInfoHeader info{};
    // Every block decoded in stream order, and the whole sound as one straight decode.
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> firstSamples;
    std::vector<bool> keys;
    std::vector<uint8_t> pcm;
    uint32_t total = 0;
    uint32_t align = 0;
};

enum class Kind { Lossless16Stereo, Lossless8Mono, LossyStereo };

// Decodes the "SoundStm" records of the file one by one with a decoder of its own.
void DecodeDirectly(SoundFile& f) {
    uint32_t sample = 0;
    DecodeWuzSoundRecords(f.bytes, &f.info, &f.align, [&](const SoundBlockHeader& header, std::vector<uint8_t> out) {
        f.firstSamples.push_back(sample);
        f.keys.push_back((header.flags & SOUND_BLOCK_KEY) != 0);
        f.pcm.insert(f.pcm.end(), out.begin(), out.end());
        f.blocks.push_back(std::move(out));
        sample += header.sampleCount;
    });
    f.total = sample;
}

SoundFile MakeSoundFile(Kind kind, const std::vector<uint32_t>& sizes, uint32_t keyInterval) {
    SoundFile f;
    const uint32_t channels = kind == Kind::Lossless8Mono ? 1 : 2;
    SoundInfoHeader info = LosslessSoundHeader(channels, kind == Kind::Lossless8Mono ? 8 : 16, 22050, 0);
    SoundEncoderParameters parameters;
    if (kind == Kind::LossyStereo) info = LossySoundHeader(3, -1, 2, 22050, 0, &parameters);
    uint32_t total = 0;
    for (uint32_t n : sizes) total += n;
    const std::vector<int16_t> signal = MakeSignal(TestSignal::Mix, total, channels, 22050, 7);
    f.bytes = WriteWuzSoundFile(info, parameters, keyInterval, signal, sizes);
    DecodeDirectly(f);
    return f;
}

// A player over a view of the bytes; the view lives as long as the player.
struct Player {
    EMemoryFile view;
    WUZDynamicPlayer player;
    ResultCode openResult = 1;
    Player(const std::vector<uint8_t>& bytes, int depth) {
        view.Open(bytes.data(), bytes.size());
        openResult = player.Open(&view, depth);
    }
    // The next block's PCM, empty for null.
    std::vector<uint8_t> Next() {
        uint32_t length = 0;
        void* p = player.GetNextSound(&length);
        return Take(p, length);
    }
    // The PCM from the sample to its block's end; null gives nullOut.
    std::vector<uint8_t> First(uint32_t sample, bool* null) {
        uint32_t length = 0, offset = 0;
        void* p = player.GetFirstSound(sample, &length, &offset);
        *null = p == nullptr;
        if (!p) return {};
        EXPECT_LE(offset, length);
        std::vector<uint8_t> all = Take(p, length);
        return std::vector<uint8_t>(all.begin() + std::min<size_t>(offset, all.size()), all.end());
    }
    std::vector<uint8_t> Take(void* p, uint32_t length) {
        if (!p) return {};
        std::vector<uint8_t> out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + length);
        player.FreeBuffer(p);
        return out;
    }
};

const int kDepths[] = {-1, 0, 1, 3};

class WuzDynamicPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override { InitializeCodecLibrary(); }
};

TEST_F(WuzDynamicPlayerTest, SequentialBlocksEqualTheDirectDecodeAndLoopAcrossTheEnd) {
    const std::vector<uint32_t> sizes = {700, 1024, 3, 2500, 900, 1, 1300};
    for (Kind kind : {Kind::Lossless16Stereo, Kind::Lossless8Mono, Kind::LossyStereo}) {
        const SoundFile f = MakeSoundFile(kind, sizes, 3);
        ASSERT_EQ(f.blocks.size(), sizes.size());
        for (int depth : kDepths) {
            SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << " depth " << depth);
            Player p(f.bytes, depth);
            ASSERT_EQ(p.openResult, 0);
            EXPECT_EQ(p.player.GetChannelCount(), kind == Kind::Lossless8Mono ? 1u : 2u);
            EXPECT_EQ(p.player.GetFrequency(), 22050u);
            EXPECT_EQ(p.player.GetBitsPerSample(), kind == Kind::Lossless8Mono ? 8u : 16u);
            EXPECT_EQ(p.player.GetTotalSampleCount(), f.total);
            EXPECT_EQ(p.player.IsEndOfStream(), 1);  // nothing taken yet: the first block is next
            // Two and a half passes: the stream goes on with its first block.
            for (size_t i = 0; i < sizes.size() * 5 / 2; ++i) {
                const size_t b = i % sizes.size();
                EXPECT_EQ(p.Next(), f.blocks[b]) << i;
                EXPECT_EQ(p.player.IsEndOfStream(), b + 1 == sizes.size() ? 1 : 0) << i;
            }
        }
    }
}

TEST_F(WuzDynamicPlayerTest, OneBlockStreamWrapsAtOnce) {
    const SoundFile f = MakeSoundFile(Kind::Lossless16Stereo, {500}, 0);
    for (int depth : kDepths) {
        Player p(f.bytes, depth);
        ASSERT_EQ(p.openResult, 0);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(p.Next(), f.blocks[0]);
            EXPECT_EQ(p.player.IsEndOfStream(), 1);
        }
        bool null = false;
        EXPECT_EQ(p.First(499, &null), std::vector<uint8_t>(f.pcm.end() - f.align, f.pcm.end()));
        p.First(500, &null);
        EXPECT_TRUE(null);
    }
}

// Seeks against the straight decode: the PCM from the target to its block's end, then the next
// blocks, must be the straight decode's samples from there on.
void CheckSeeks(const SoundFile& f, int depth, const std::vector<uint32_t>& targets, std::vector<std::string>* log) {
    Player p(f.bytes, depth);
    ASSERT_EQ(p.openResult, 0);
    for (uint32_t t : targets) {
        SCOPED_TRACE(::testing::Message() << "target " << t);
        bool null = false;
        std::vector<uint8_t> got = p.First(t, &null);
        if (t >= f.total) {
            EXPECT_TRUE(null);
            if (log) log->push_back("null");
            continue;
        }
        ASSERT_FALSE(null);
        const size_t from = size_t{t} * f.align;
        ASSERT_LE(from + got.size(), f.pcm.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), f.pcm.begin() + from));
        size_t at = from + got.size();
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint8_t> next = p.Next();
            if (at == f.pcm.size()) at = 0;  // across the end
            ASSERT_LE(at + next.size(), f.pcm.size());
            EXPECT_TRUE(std::equal(next.begin(), next.end(), f.pcm.begin() + at)) << i;
            at += next.size();
            if (log) log->push_back(std::string(next.begin(), next.end()));
        }
        if (log) log->push_back(std::string(got.begin(), got.end()));
    }
}

std::vector<uint32_t> SeekTargets(const SoundFile& f, uint32_t seed) {
    std::vector<uint32_t> targets;
    for (size_t b = 0; b < f.firstSamples.size(); ++b) {
        const uint32_t first = f.firstSamples[b];
        const uint32_t end = b + 1 < f.firstSamples.size() ? f.firstSamples[b + 1] : f.total;
        targets.push_back(first);
        targets.push_back(first + (end - first) / 2);
        targets.push_back(end - 1);
    }
    targets.push_back(f.total);
    targets.push_back(f.total + 7);
    targets.push_back(0xFFFFFFFFu);
    std::mt19937 engine(seed);
    std::vector<uint32_t> shuffled = targets;
    std::shuffle(shuffled.begin(), shuffled.end(), engine);
    // In order first (each seek lands in or just past the queue), then in random order, then
    // the end and beyond before anything is indexed.
    std::vector<uint32_t> all = targets;
    all.insert(all.end(), shuffled.begin(), shuffled.begin() + shuffled.size() / 2);
    return all;
}

TEST_F(WuzDynamicPlayerTest, SeeksEqualTheStraightDecodeFromTheStart) {
    const std::vector<uint32_t> sizes = {300, 512, 3, 900, 400, 1, 600, 64, 700};
    struct Case {
        Kind kind;
        uint32_t interval;
    };
    for (const Case c : {Case{Kind::Lossless16Stereo, 3}, Case{Kind::Lossless16Stereo, 0}, Case{Kind::Lossless8Mono, 2},
                         Case{Kind::LossyStereo, 4}}) {
        const SoundFile f = MakeSoundFile(c.kind, sizes, c.interval);
        // Other depths: ThreadedAndSynchronousModesGiveTheSameOutput.
        for (int depth : {-1, 0}) {
            SCOPED_TRACE(::testing::Message()
                         << "kind " << int(c.kind) << " interval " << c.interval << " depth " << depth);
            CheckSeeks(f, depth, SeekTargets(f, 5), nullptr);
            // Targets beyond the index known so far on a fresh player: the end and the last blocks.
            CheckSeeks(f, depth, {f.total + 1, f.total - 1, f.firstSamples[4] + 10, 0}, nullptr);
            CheckSeeks(f, depth, {f.firstSamples[7] + 3, f.firstSamples[2], f.total}, nullptr);
        }
    }
}

TEST_F(WuzDynamicPlayerTest, ThreadedAndSynchronousModesGiveTheSameOutput) {
    const SoundFile f = MakeSoundFile(Kind::LossyStereo, {500, 1000, 150, 700, 400, 600}, 2);
    std::vector<uint32_t> targets = SeekTargets(f, 11);
    std::vector<std::string> reference;
    CheckSeeks(f, -1, targets, &reference);
    for (int depth : {0, 1, 3, 100000}) {
        std::vector<std::string> log;
        CheckSeeks(f, depth, targets, &log);
        EXPECT_EQ(log, reference) << depth;
    }
}

// ---------------------------------------------------------------------------------------
// Damaged files

std::vector<size_t> FindAll(const std::vector<uint8_t>& bytes, const char* id) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, id, 8) == 0) at.push_back(i);
    }
    return at;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Runs a bounded use of the player over the bytes; every call must return.
void Exercise(const std::vector<uint8_t>& bytes, int depth, uint32_t total) {
    Player p(bytes, depth);
    if (p.openResult != 0) return;
    bool null = false;
    for (int i = 0; i < 12; ++i) {
        p.Next();
        p.player.IsEndOfStream();
    }
    for (uint32_t t : {0u, 1u, total / 2, total - 1, total, 0xFFFFFFF0u, 5000u}) {
        p.First(t, &null);
        p.Next();
    }
}

// A VEQ file with an image information record and an empty stream.
std::vector<uint8_t> ImageOnlyFile() {
    EMemoryFile file;
    file.Create(0);
    KVCFile container;
    KVCFileHeader header;
    KVCFile::SetFileHeader(&header, KVC_FILE_ID_VEQ, "image");
    EXPECT_EQ(container.Open(&file, &header), 0);
    const uint8_t zeros[IMAGE_INFO_HEADER_SIZE] = {};
    container.DescendRecord("Header  ");
    container.DescendRecord("FileHdr ");
    container.Write(zeros, VEQFileHeader::kSize);
    container.AscendRecord();
    container.DescendRecord("ImageInf");
    container.Write(zeros, sizeof zeros);
    container.AscendRecord();
    container.AscendRecord();
    container.DescendRecord("Stream  ");
    container.AscendRecord();
    EXPECT_EQ(container.Close(), 0);
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

TEST_F(WuzDynamicPlayerTest, OpenReportsFilesItCannotPlay) {
    const SoundFile f = MakeSoundFile(Kind::Lossless16Stereo, {400, 400}, 0);
    const std::vector<uint8_t> junk(300, 0x41);
    for (int depth : {-1, 0}) {
        EXPECT_EQ(Player(junk, depth).openResult, ResultText("VEQ ファイルを開けませんでした。"));
        EXPECT_EQ(Player(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + 100), depth).openResult,
                  ResultText("VEQ ファイルを開けませんでした。"));
        EXPECT_EQ(Player(ImageOnlyFile(), depth).openResult, ResultText("ファイルに音声情報が含まれていません。"));
        std::vector<uint8_t> threeChannels = f.bytes;
        Put32(threeChannels, FindAll(threeChannels, "SoundInf").at(0) + 16 + 12, 3);
        EXPECT_EQ(Player(threeChannels, depth).openResult, ResultText("WUZ デコーダの初期化に失敗しました。"));
    }
    // A stream without blocks: the reader ends before the queue is full.
    std::vector<uint8_t> empty = f.bytes;
    for (size_t at : FindAll(empty, "SoundStm")) std::memcpy(empty.data() + at, "OtherStm", 8);
    EXPECT_EQ(Player(empty, 0).openResult, 1);
    Player sync(empty, -1);
    ASSERT_EQ(sync.openResult, 0);
    EXPECT_TRUE(sync.Next().empty());
    EXPECT_EQ(sync.player.IsEndOfStream(), 0);
    bool null = false;
    sync.First(0, &null);
    EXPECT_TRUE(null);
}

TEST_F(WuzDynamicPlayerTest, DamagedFilesFailCleanly) {
    const SoundFile f = MakeSoundFile(Kind::Lossless16Stereo, {300, 450, 150, 350, 250}, 2);
    const std::vector<size_t> records = FindAll(f.bytes, "SoundStm");
    ASSERT_EQ(records.size(), 5u);
    std::vector<std::vector<uint8_t>> damaged;
    // Truncated anywhere.
    for (size_t n = 64; n < f.bytes.size(); n += 151) damaged.emplace_back(f.bytes.begin(), f.bytes.begin() + n);
    for (size_t r : records) {
        for (size_t n : {r + 7, r + 16, r + 23, r + 24}) damaged.emplace_back(f.bytes.begin(), f.bytes.begin() + n);
    }
    // Forged block headers: sample counts beyond the stream, the cap and 32 bits; record lengths
    // shorter than the block header or past the stream.
    for (size_t r : {records[0], records[2], records[4]}) {
        for (uint32_t count : {0u, 1u, f.total + 1, 1u << 24, (1u << 24) + 1, 0xFFFFFFFFu}) {
            damaged.push_back(f.bytes);
            Put32(damaged.back(), r + 16 + 4, count);
        }
        for (uint32_t length : {0u, 7u, 9u, 0xFFFFFFu, 0xFFFFFFFFu}) {
            damaged.push_back(f.bytes);
            Put32(damaged.back(), r + 8, length);
        }
        damaged.push_back(f.bytes);
        damaged.back()[r + 16 + 1] ^= SOUND_BLOCK_KEY;
    }
    // Broken coded bytes.
    std::mt19937 engine(3);
    for (int i = 0; i < 12; ++i) {
        damaged.push_back(f.bytes);
        for (int k = 0; k < 8; ++k)
            damaged.back()[records[0] + 24 + engine() % (f.bytes.size() - records[0] - 24)] ^= 0x5A;
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        for (int depth : {-1, 0}) Exercise(damaged[i], depth, f.total);
    }
}

TEST_F(WuzDynamicPlayerTest, NonKeyFirstBlockGivesNoSound) {
    const SoundFile f = MakeSoundFile(Kind::Lossless16Stereo, {600, 900, 300, 700}, 2);
    std::vector<uint8_t> bytes = f.bytes;
    bytes[FindAll(bytes, "SoundStm").at(0) + 16 + 1] &= ~SOUND_BLOCK_KEY;
    for (int depth : kDepths) {
        Player p(bytes, depth);
        ASSERT_EQ(p.openResult, 0);
        bool null = false;
        p.First(10, &null);
        EXPECT_TRUE(null);
        p.First(700, &null);  // the second block: no key point before it either
        EXPECT_TRUE(null);
        // The key block at the third block and what follows it still play.
        const std::vector<uint8_t> third = p.First(1500, &null);
        EXPECT_FALSE(null);
        EXPECT_EQ(third, f.blocks[2]);
        EXPECT_EQ(p.Next(), f.blocks[3]);
        EXPECT_TRUE(p.Next().empty());  // the first block again: not decodable
    }
}

// ---------------------------------------------------------------------------------------
// Stopping the reader

// A memory file whose reads wait at a gate once it is closed.
class GatedFile : public EMemoryFile {
  public:
    size_t Read(void* buffer, size_t count) override {
        {
            std::unique_lock<std::mutex> guard(mutex);
            if (!open) {
                waiting = true;
                changed.notify_all();
                changed.wait(guard, [this] { return open; });
            }
        }
        return EMemoryFile::Read(buffer, count);
    }
    void SetOpen(bool value) {
        std::lock_guard<std::mutex> guard(mutex);
        open = value;
        changed.notify_all();
    }
    void WaitForReader() {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [this] { return waiting; });
    }

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool waiting = false;
};

TEST_F(WuzDynamicPlayerTest, CloseWaitsForAReaderBlockedInARead) {
    const SoundFile f = MakeSoundFile(Kind::Lossless16Stereo, {300, 300, 300, 300}, 0);
    GatedFile file;
    file.Open(f.bytes.data(), f.bytes.size());
    WUZDynamicPlayer player;
    ASSERT_EQ(player.Open(&file, 2), 0);
    file.SetOpen(false);
    uint32_t length = 0;
    // Taking a block makes room: the reader reads the next one and stops at the gate.
    player.FreeBuffer(player.GetNextSound(&length));
    file.WaitForReader();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        player.Close();
        closed = true;
    });
    file.SetOpen(true);
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(player.GetNextSound(&length), nullptr);
    // Closing again, and closing a player whose reader waits on a full queue.
    player.Close();
    file.Seek(0, SEEK_FROM_BEGIN);
    ASSERT_EQ(player.Open(&file, 3), 0);
    player.Close();
}

// ---------------------------------------------------------------------------------------
// Memory that runs out

// Blocks in use in the global heap, leaving out the model sets the codec library keeps for the
// next decoder.
int LiveHeapBlocks() {
    FreeKeptModelSets();
    return int(vraHeapCountBlocks(nullptr));
}

// Opens, plays across the end, seeks and plays on, then closes. Every call must return; what the
// player gives before its first null is the straight decode. Gives the open's result, none when
// the open threw (as it may for memory outside the reading).
std::optional<ResultCode> PlayWhileMemoryLasts(const SoundFile& f, int depth) {
    std::optional<Player> player;
    try {
        player.emplace(f.bytes, depth);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    Player& p = *player;
    if (p.openResult != 0) return p.openResult;
    bool whole = true;
    for (size_t i = 0; i < f.blocks.size() + 2; ++i) {
        p.player.IsEndOfStream();
        const std::vector<uint8_t> next = p.Next();
        whole = whole && !next.empty();
        if (whole) {
            EXPECT_EQ(next, f.blocks[i % f.blocks.size()]) << i;
        }
    }
    // Inside a block after a key block: the seek decodes the key block and discards it.
    const uint32_t target = f.firstSamples[3] + 5;
    bool null = false;
    const std::vector<uint8_t> got = p.First(target, &null);
    if (!null) {
        EXPECT_TRUE(std::equal(got.begin(), got.end(), f.pcm.begin() + size_t{target} * f.align));
        const std::vector<uint8_t> next = p.Next();
        if (!next.empty()) {
            EXPECT_EQ(next, f.blocks[4]);
        }
    }
    return 0;
}

TEST_F(WuzDynamicPlayerTest, MemoryThatRunsOutEndsTheReadingAndLeaksNothing) {
    const SoundFile f = MakeSoundFile(Kind::Lossless16Stereo, {300, 450, 150, 350, 250}, 2);
    for (int depth : kDepths) {
        // A run with nothing refused counts the requests to sweep, and makes whatever the
        // libraries keep from a first use.
        int64_t requests = 0;
        {
            HeapRefusal none(INT64_MAX, false);
            ASSERT_EQ(PlayWhileMemoryLasts(f, depth), ResultCode{0});
            requests = HeapRefusal::Requests();
        }
        for (bool onlyOne : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "depth " << depth << (onlyOne ? " n-th only" : " from n on"));
            bool readingEnded = false;  // some open gave 1: the reading ended before the queue filled
            for (int64_t n = 0; n <= requests; ++n) {
                SCOPED_TRACE(n);
                const int before = LiveHeapBlocks();
                std::optional<ResultCode> result;
                {
                    HeapRefusal refusal(n, onlyOne);
                    result = PlayWhileMemoryLasts(f, depth);
                }
                readingEnded = readingEnded || result == 1;
                EXPECT_EQ(LiveHeapBlocks(), before);
            }
            EXPECT_TRUE(readingEnded);
        }
    }
    // Nothing of the failures stays behind.
    for (int depth : kDepths) {
        Player p(f.bytes, depth);
        ASSERT_EQ(p.openResult, 0);
        for (size_t i = 0; i < f.blocks.size() * 2; ++i) EXPECT_EQ(p.Next(), f.blocks[i % f.blocks.size()]) << i;
    }
}

}  // namespace
