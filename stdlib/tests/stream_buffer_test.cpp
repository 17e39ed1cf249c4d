/*
 * Tests EStreamBuffer, a byte queue kept as a chain of chunks: data enters at the tail and leaves
 * at the head. Bytes go in by Write, or by PutBuffer followed by Flush, and come out by Read, or
 * by GetBuffer followed by Release. The first tests pin down chunk sizes, compaction, merging and
 * the edge cases through a subclass that can see the chain. The last one runs random operations
 * against a std::deque and compares bytes and length.
 */
#include "stdlib/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// Looks at the chain of chunks.
class ProbedQueue : public EStreamBuffer {
  public:
    // Follows the next links from the head, so the sizes are in reading order and an empty queue
    // gives an empty list.
    std::vector<size_t> Capacities() const {
        std::vector<size_t> out;
        for (const StreamBufferChunk* c = head; c; c = c->next) out.push_back(c->capacity);
        return out;
    }
    size_t Chunks() const { return Capacities().size(); }
    const StreamBufferChunk* Head() const { return head; }
    const StreamBufferChunk* Tail() const { return tail; }
};

// The step 7 is odd, so the bytes repeat only after 256 positions, and data shifted by a few bytes
// does not match.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

// Offers room for 16 bytes more than GetLength reports, so a queue that holds more than it admits
// is noticed.
std::vector<uint8_t> Drain(EStreamBuffer& q) {
    std::vector<uint8_t> out(q.GetLength() + 16);
    out.resize(q.Read(out.data(), out.size()));
    return out;
}

TEST(StreamBuffer, ChunkGrowthByWrites) {
    struct Case {
        std::vector<size_t> writes;
        std::vector<size_t> capacities;
    };
    // A write that does not fit in the tail goes whole into a new chunk, its size rounded up to a
    // multiple of 4096: 5000 gives 8192 and 8193 gives 12288. A write of 0 bytes to an empty queue
    // still creates a chunk.
    const Case cases[] = {
        {{10, 5000}, {4096, 8192}},  // the first tail has too little room left
        {{10, 4086}, {4096}},        // exactly the room left
        {{10, 4087}, {4096, 4096}}, {{4096}, {4096}}, {{4097}, {8192}},
        {{8193}, {12288}},          {{0}, {4096}},    {{100, 100, 100}, {4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.writes));
        ProbedQueue q;
        std::vector<uint8_t> expected;
        uint8_t seed = 1;
        for (size_t n : c.writes) {
            // Every write gets its own seed, so writes that come out in the wrong order do not
            // match.
            std::vector<uint8_t> bytes = Pattern(n, seed++);
            EXPECT_EQ(q.Write(bytes.data(), n), n);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(q.Capacities(), c.capacities);
        EXPECT_EQ(q.GetLength(), expected.size());
        EXPECT_EQ(Drain(q), expected);
        EXPECT_EQ(q.Chunks(), 0u);
    }
}

TEST(StreamBuffer, PutBufferCompactsTheTail) {
    ProbedQueue q;
    std::vector<uint8_t> a = Pattern(100, 3), b = Pattern(4000, 9);
    q.Write(a.data(), a.size());
    uint8_t skip[50];
    // Bytes 50..99 remain, so only 4096 - 100 = 3996 bytes are free behind them, too few for 4000
    // without a move.
    ASSERT_EQ(q.Read(skip, 50), 50u);
    // 4096 - 50 bytes held leaves room for 4000 once the bytes move to the front.
    uint8_t* space = q.PutBuffer(4000);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(q.Head()->readOffset, 0u);
    std::memcpy(space, b.data(), b.size());
    // Bytes placed in the space join the queue only with Flush, which takes the number really
    // used.
    q.Flush(b.size());
    EXPECT_EQ(q.Chunks(), 1u);
    std::vector<uint8_t> expected(a.begin() + 50, a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Drain(q), expected);
}

TEST(StreamBuffer, FlushCountsOnlyWhatFits) {
    ProbedQueue q;
    ASSERT_NE(q.PutBuffer(10), nullptr);
    q.Flush(5000);  // more than the chunk's 4096 bytes of space
    EXPECT_EQ(q.GetLength(), 4096u);
    // The test wrote nothing into the space, so only the count is compared. Draining also frees
    // the chunk, which leaves no tail for the Flush below.
    EXPECT_EQ(Drain(q).size(), 4096u);
    EXPECT_EQ(q.GetLength(), 0u);
    q.Flush(10);  // no tail: nothing to commit
    EXPECT_EQ(q.GetLength(), 0u);
}

TEST(StreamBuffer, GetBufferGathersEveryChunk) {
    ProbedQueue q;
    std::vector<uint8_t> expected;
    // The first chunk has 96 bytes left and the second 8192 - 5000 = 3192, so each write needs a
    // new chunk and three are made.
    for (size_t n : {4000, 5000, 4000}) {
        std::vector<uint8_t> bytes = Pattern(n, uint8_t(n));
        q.Write(bytes.data(), n);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(q.Chunks(), 3u);
    // A count of 0 asks for everything; the view must be one continuous block, so the chunks are
    // merged into one.
    BufferRegion all = q.GetBuffer(0);
    ASSERT_EQ(all.count, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(all.pointer, all.pointer + all.count), expected);
    EXPECT_EQ(q.Chunks(), 1u);
    EXPECT_EQ(q.Tail(), q.Head());
    EXPECT_EQ(q.GetLength(), expected.size());
    // Asking for more than is queued also means all of it.
    EXPECT_EQ(q.GetBuffer(expected.size() + 1).count, expected.size());
}

TEST(StreamBuffer, GetBufferOfAPrefixKeepsTheRest) {
    ProbedQueue q;
    std::vector<uint8_t> a = Pattern(4000, 1), b = Pattern(5000, 2);
    q.Write(a.data(), a.size());
    q.Write(b.data(), b.size());
    BufferRegion first = q.GetBuffer(4100);  // spans the two chunks
    ASSERT_EQ(first.count, 4100u);
    EXPECT_EQ(std::memcmp(first.pointer, a.data(), 4000), 0);
    EXPECT_EQ(std::memcmp(first.pointer + 4000, b.data(), 100), 0);
    // The head now holds the 4100 bytes asked for, and the second chunk keeps the other 4900 of
    // the 9000.
    EXPECT_EQ(q.Chunks(), 2u);
    EXPECT_EQ(q.GetLength(), 9000u);
    q.Release(4100);
    EXPECT_EQ(q.GetLength(), 4900u);
    std::vector<uint8_t> rest = Drain(q);
    EXPECT_EQ(rest, std::vector<uint8_t>(b.begin() + 100, b.end()));
    // Reading past the emptied head freed every chunk.
    EXPECT_EQ(q.Chunks(), 0u);
    EXPECT_EQ(q.Tail(), nullptr);
}

TEST(StreamBuffer, ReleaseAndReadEdges) {
    ProbedQueue q;
    BufferRegion none = q.GetBuffer(0);
    EXPECT_EQ(none.pointer, nullptr);
    EXPECT_EQ(none.count, 0u);

    std::vector<uint8_t> a = Pattern(20, 5);
    q.Write(a.data(), a.size());
    BufferRegion view = q.GetBuffer(8);
    EXPECT_EQ(view.count, 8u);
    // Zero means nothing here, whereas for GetBuffer it means everything.
    q.Release(0);
    EXPECT_EQ(q.GetLength(), 20u);
    q.Release(50);  // at most the head's bytes, and the total follows
    EXPECT_EQ(q.GetLength(), 0u);
    EXPECT_EQ(q.Chunks(), 1u);  // the emptied head stays until the next read
    // A chunk without bytes gives the same answer as no chunk at all: a null pointer and a count
    // of 0.
    none = q.GetBuffer(0);
    EXPECT_EQ(none.pointer, nullptr);
    EXPECT_EQ(none.count, 0u);

    q.Write(a.data(), 5);
    uint8_t out[64];
    EXPECT_EQ(q.Read(out, sizeof out), 5u);  // more than queued: what there is
    EXPECT_EQ(q.Chunks(), 0u);
    EXPECT_EQ(q.GetLength(), 0u);
}

TEST(StreamBuffer, ClearAndClassName) {
    ProbedQueue q;
    std::vector<uint8_t> a = Pattern(9000, 5);
    q.Write(a.data(), a.size());
    // The first 9000 bytes take a chunk of 12288, which leaves 3288 free, so the second write adds
    // a chunk and Clear has more than one to free.
    q.Write(a.data(), a.size());
    q.Clear();
    EXPECT_EQ(q.Chunks(), 0u);
    EXPECT_EQ(q.GetLength(), 0u);
    EXPECT_STREQ(q.GetClassName(), "EStreamBuffer");
    EXPECT_EQ(q.IsKindOf("VRAObject"), 1);
}

// Random producers and consumers against a plain deque.
TEST(StreamBuffer, MatchesAPlainQueue) {
    std::mt19937 rng(12345);
    ProbedQueue q;
    std::deque<uint8_t> model;
    // Counts on through all writes and wraps at 256, so a lost or doubled byte puts everything
    // after it out of step.
    uint8_t next = 0;
    for (int step = 0; step < 3000; ++step) {
        // About a third of the steps use up to 8999 bytes, more than two chunks of 4096; the rest
        // stay below 300 and so meet partly filled chunks.
        size_t n = rng() % 3 == 0 ? rng() % 9000 : rng() % 300;
        switch (rng() % 4) {
            case 0: {
                std::vector<uint8_t> bytes(n);
                for (uint8_t& b : bytes) b = next++;
                ASSERT_EQ(q.Write(bytes.data(), n), n);
                model.insert(model.end(), bytes.begin(), bytes.end());
                break;
            }
            case 1: {
                // n can be 0, and even then a usable pointer is expected.
                uint8_t* space = q.PutBuffer(n);
                ASSERT_NE(space, nullptr);
                // Commits anything from none to all of the space, since a caller may use less than
                // it asked for.
                size_t used = n ? rng() % (n + 1) : 0;
                for (size_t i = 0; i < used; ++i) space[i] = next, model.push_back(next++);
                q.Flush(used);
                break;
            }
            case 2: {
                std::vector<uint8_t> out(n);
                size_t got = q.Read(out.data(), n);
                ASSERT_EQ(got, std::min(n, model.size()));
                for (size_t i = 0; i < got; ++i) ASSERT_EQ(out[i], model[i]);
                model.erase(model.begin(), model.begin() + got);
                break;
            }
            case 3: {
                BufferRegion view = q.GetBuffer(n);
                // The same rule as in the tests above: 0 or more than is queued means all of it.
                size_t want = (n == 0 || n > model.size()) ? model.size() : n;
                ASSERT_EQ(view.count, want);
                for (size_t i = 0; i < want; ++i) ASSERT_EQ(view.pointer[i], model[i]);
                size_t used = want ? rng() % (want + 1) : 0;
                // Releases no more than was viewed, so the limit to the head's bytes does not come
                // into play. The view is not used after this.
                q.Release(used);
                model.erase(model.begin(), model.begin() + used);
                break;
            }
        }
        ASSERT_EQ(q.GetLength(), model.size());
    }
}

}  // namespace
