// Block scrambler: key set-up, the bit walk of one block, and the scrambling coders of the
// contexts.
#include "codec/bshf_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/kirvo_context.h"
#include "codec/tests/support/entropy_streams.h"

namespace {

// Copies the key by its stored length, not up to a terminating NUL, so that a zero character
// inside the key still reaches the comparisons.
std::vector<uint8_t> KeyBytes(const VEQBshfBuffer& b) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.GetKey().GetText());
    return std::vector<uint8_t>(p, p + b.GetKey().GetLength());
}

// Restores the process-wide key settings after a test that changes them.
struct KeySettingsScope {
    // Taken at construction, so the scope object has to be declared before the settings are
    // changed; otherwise it would put the changed values back.
    BshfKeySettings saved = GetBshfKeySettings();
    ~KeySettingsScope() { SetBshfKeySettings(saved); }
};

TEST(BshfBuffer, KeySetUp) {
    VEQBshfBuffer b;
    // Forty characters, more than the 32 to which a one-character password is filled up. The last
    // one differs from the rest, so a key cut short or with a changed end would not compare equal.
    std::string longKey(40, 'k');
    longKey[39] = 'z';
    ASSERT_EQ(b.SetKey(longKey.c_str()), 0);
    EXPECT_EQ(KeyBytes(b), std::vector<uint8_t>(longKey.begin(), longKey.end()));

    // One character p: p, the fill character c, then each the sum of the previous one and
    // the character at its index modulo 2.
    const uint8_t c = GetBshfKeySettings().fillCharacter;
    // The sums wrap modulo 256. With p first and c second, the third is c + p, the fourth p + 2c,
    // and the fifth 2p + 2c.
    ASSERT_EQ(b.SetKey("p"), 0);
    std::vector<uint8_t> want = {'p', c};
    for (size_t i = 2; i < 32; ++i) want.push_back(static_cast<uint8_t>(want[i - 1] + want[i % 2]));
    EXPECT_EQ(KeyBytes(b), want);
    EXPECT_EQ(b.GetKeyIndex(), 0u);

    // No password: the default key character takes the password's place; the settings
    // decide both characters.
    KeySettingsScope scope;
    // The first member is the default key character and the second the fill character, as the next
    // checks on positions 0 and 1 show.
    SetBshfKeySettings({0x11, 0x00});
    ASSERT_EQ(b.SetKey(nullptr), 0);
    std::vector<uint8_t> fromDefault = KeyBytes(b);
    ASSERT_EQ(fromDefault.size(), 32u);
    EXPECT_EQ(fromDefault[0], 0x11);
    EXPECT_EQ(fromDefault[1], 0x00);  // a key may hold NUL characters
    // An empty password must give the same key as a null one; the context test below writes with
    // one and reads with the other.
    ASSERT_EQ(b.SetKey(""), 0);
    EXPECT_EQ(KeyBytes(b), fromDefault);
}

TEST(BshfBuffer, BlocksAreBitPermutationsThatUndo) {
    std::mt19937 rng(5);
    VEQBshfBuffer enc, dec;
    // The cast gives the list one element type, since a bare nullptr would not deduce to the same
    // type as the string literals.
    for (const char* password : {(const char*)nullptr, "pw", "a password of more than thirty-two characters"}) {
        // Both sides are keyed once per password, not once per block, so their key indexes move on
        // together. Fifty blocks outnumber the 45 characters of the longest password, which takes
        // an index moving one place per block past its end.
        ASSERT_EQ(enc.SetKey(password), 0);
        ASSERT_EQ(dec.SetKey(password), 0);
        for (int block = 0; block < 50; ++block) {
            uint8_t plain[32];
            for (auto& x : plain) x = static_cast<uint8_t>(rng());
            std::memcpy(enc.inputBlock, plain, 32);
            enc.EncodeBlock();
            // The same number of set bits: a permutation.
            int before = 0, after = 0;
            for (int i = 0; i < 32; ++i) {
                before += __builtin_popcount(plain[i]);
                after += __builtin_popcount(enc.outputBlock[i]);
            }
            EXPECT_EQ(before, after);
            std::memcpy(dec.inputBlock, enc.outputBlock, 32);
            dec.DecodeBlock();
            ASSERT_EQ(std::memcmp(dec.outputBlock, plain, 32), 0) << block;
            EXPECT_EQ(enc.GetKeyIndex(), dec.GetKeyIndex());
        }
    }
    // A single set bit lands on a distinct place for every bit number.
    ASSERT_EQ(enc.SetKey("pw"), 0);
    std::vector<bool> seen(256);
    for (int i = 0; i < 256; ++i) {
        // A new buffer for each bit starts every encoding at key index 0. A reused one would move
        // on to other permutations, and two bits could then land on the same place without any
        // error.
        VEQBshfBuffer one;
        ASSERT_EQ(one.SetKey("pw"), 0);
        std::memset(one.inputBlock, 0, 32);
        // Bits are numbered from the most significant down: bit 10 is mask 0x20 of byte 1.
        one.inputBlock[i >> 3] = static_cast<uint8_t>(0x80 >> (i & 7));
        one.EncodeBlock();
        int where = -1;
        for (int j = 0; j < 256; ++j) {
            if (one.outputBlock[j >> 3] & (0x80 >> (j & 7))) where = j;
        }
        // An output without a set bit leaves -1, which must not reach the index into seen.
        ASSERT_GE(where, 0);
        EXPECT_FALSE(seen[where]);
        seen[where] = true;
    }
    // All zeros and all ones stay as they are.
    for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
        // Reordering equal bits changes nothing, so this holds at whatever key index enc has
        // reached.
        std::memset(enc.inputBlock, fill, 32);
        enc.EncodeBlock();
        EXPECT_EQ(enc.outputBlock[0], fill);
        EXPECT_EQ(enc.outputBlock[31], fill);
    }
}

TEST(BshfBuffer, PermutationDependsOnTheKeyFromItsIndexOn) {
    VEQBshfBuffer a, b;
    ASSERT_EQ(a.SetKey("one key"), 0);
    ASSERT_EQ(b.SetKey("one key"), 0);
    std::memset(a.inputBlock, 0, 32);
    a.inputBlock[0] = 0x81;
    a.inputBlock[17] = 0x3C;
    std::memcpy(b.inputBlock, a.inputBlock, 32);
    a.EncodeBlock();  // index 0
    uint8_t first[32];
    std::memcpy(first, a.outputBlock, 32);
    // The input block is not loaded again, so the different output is down to the key index only
    // as long as EncodeBlock leaves its input as it was.
    a.EncodeBlock();  // index 1
    EXPECT_NE(std::memcmp(first, a.outputBlock, 32), 0);
    // The first block of b runs at index 0, as the first of a did, so equal keys and equal indexes
    // give equal output.
    b.EncodeBlock();
    EXPECT_EQ(std::memcmp(first, b.outputBlock, 32), 0);
}

TEST(BshfBuffer, ContextsStoreWholeBlocksAndGiveBackThePlainBytes) {
    std::mt19937 rng(9);
    // A buffer of 20 bytes is smaller than one 32-byte block, so a block has to cross from one
    // buffer filling to the next; 64 holds exactly two.
    for (uint32_t bufferSize : {20u, 64u, 16384u}) {
        for (size_t length : {size_t(0), size_t(1), size_t(32), size_t(33), size_t(1000)}) {
            SCOPED_TRACE(testing::Message() << bufferSize << " " << length);
            std::vector<uint8_t> plain(length);
            for (auto& x : plain) x = static_cast<uint8_t>(rng());
            VectorSink sink(bufferSize);
            ASSERT_EQ(sink.UseScrambler(nullptr), 0);
            // In uneven pieces.
            for (size_t i = 0; i < length;) {
                // Pieces of 1 to 50 bytes end inside blocks, so a partly filled block has to
                // survive from one call to the next.
                uint32_t n = static_cast<uint32_t>(std::min<size_t>(1 + rng() % 50, length - i));
                ASSERT_EQ(sink.EncodeSymbols(plain.data() + i, n), n);
                i += n;
            }
            ASSERT_EQ(sink.FinishSymbols(), 0);
            // The length is rounded up to whole blocks: 33 gives 64 / 32 * 32 = 64, and 0 stays 0.
            EXPECT_EQ(sink.bytes.size(), (length + 31) / 32 * 32);
            if (length >= 32) {
                EXPECT_NE(std::vector<uint8_t>(sink.bytes.begin(), sink.bytes.begin() + 32),
                          std::vector<uint8_t>(plain.begin(), plain.begin() + 32));
            }

            VectorSource source(sink.bytes, bufferSize, 7);
            ASSERT_EQ(source.UseScrambler(""), 0);
            std::vector<uint8_t> back(length + 100);
            uint32_t got = 0;
            while (got < length) {
                uint32_t n =
                    source.DecodeSymbols(back.data() + got, static_cast<uint32_t>(std::min<size_t>(13, length - got)));
                // A zero count means that nothing more can be read; leaving here lets the check on
                // got report it instead of looping for ever.
                if (!n) break;
                got += n;
            }
            ASSERT_EQ(got, length);
            back.resize(length);
            EXPECT_EQ(back, plain);
        }
    }
}

TEST(BshfBuffer, ThirtyThreeBytesStoreSixtyFourAndReadBack) {
    std::vector<uint8_t> plain(33);
    // The values run from 1 to 225 without wrapping, so none is zero and the zeros checked later
    // can only be padding.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    VectorSink sink(16384);
    ASSERT_EQ(sink.UseScrambler("pw"), 0);
    ASSERT_EQ(sink.EncodeSymbols(plain.data(), 33), 33u);
    ASSERT_EQ(sink.FinishSymbols(), 0);
    ASSERT_EQ(sink.bytes.size(), 64u);
    VectorSource source(sink.bytes, 65536);
    ASSERT_EQ(source.UseScrambler("pw"), 0);
    std::vector<uint8_t> back(33);
    ASSERT_EQ(source.DecodeSymbols(back.data(), 33), 33u);
    EXPECT_EQ(back, plain);
    // The padding of the last block comes back as zeros; then the source ends.
    std::vector<uint8_t> rest(40, 0xAA);
    // Of the 64 stored bytes 33 are read, which leaves 31. The 0xAA fill shows that the zeros were
    // really written.
    EXPECT_EQ(source.DecodeSymbols(rest.data(), 40), 31u);
    EXPECT_EQ(rest[0], 0);
    EXPECT_EQ(rest[30], 0);
    // Another password does not give the bytes back.
    VectorSource wrong(sink.bytes, 65536);
    ASSERT_EQ(wrong.UseScrambler("other"), 0);
    // The count is still 33: a wrong password is not reported, it only shows in the bytes.
    ASSERT_EQ(wrong.DecodeSymbols(back.data(), 33), 33u);
    EXPECT_NE(back, plain);
}

TEST(BshfBuffer, RefusingSinkEndsTheCall) {
    std::vector<uint8_t> plain(4096, 0x5A);
    VectorSink sink(64, 100);
    ASSERT_EQ(sink.UseScrambler(nullptr), 0);
    EXPECT_LT(sink.EncodeSymbols(plain.data(), 4096), 4096u);
    EXPECT_LT(sink.EncodeSymbols(plain.data(), 4096), 4096u);
    // The limit of 100 falls inside the fourth block (three make 96), and the second call adds
    // nothing beyond it.
    EXPECT_EQ(sink.bytes.size(), 100u);
}

}  // namespace
