// A resource's file image written from its own bytes while they are still shared.
#include "editor/model/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "stdlib/memory_file.h"

namespace {

uint8_t PatternAt(size_t i) { return uint8_t(i ^ (i >> 8) ^ (i >> 16) ^ (i >> 24)); }

// Bytes larger than the heap keeps for reuse once freed: a read of them after the last holder
// lets go faults.
constexpr size_t kLarge = size_t(64) << 20;

// A write whose source is the resource's own shared bytes: the copy of its own that the write
// first takes must not end their life before they are copied. With another holder the bytes
// stay anyway, and that holder still views them unchanged.
TEST(ResourceDataTest, AWriteFromItsOwnSharedBytesCopiesThem) {
    std::vector<uint8_t> original(kLarge);
    for (size_t i = 0; i < original.size(); ++i) original[i] = PatternAt(i);
    EMemoryFile file;
    ASSERT_EQ(file.Open(original.data(), original.size()), 0);
    struct Case {
        const char* name;
        bool otherHolder;
        size_t from;  // where in the bytes the source lies
        size_t at;    // where they are written
    };
    const Case cases[] = {
        {"last holder, within", false, kLarge - 16, 1000},
        {"last holder, past the end", false, kLarge - 4096, kLarge},
        {"shared with another resource", true, kLarge - 16, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(file.Seek(0, SEEK_FROM_BEGIN), 0);
        bool whole = false;
        SharedFileImage bytes = ReadFileImage(&file, kLarge, &whole);
        ASSERT_TRUE(whole);
        EResourceData resource, other;
        resource.ShareFileImage(bytes);
        if (c.otherHolder) other.ShareFileImage(bytes);
        bytes.reset();
        ASSERT_EQ(resource.Seek(int64_t(c.at), SEEK_FROM_BEGIN), int64_t(c.at));
        ASSERT_EQ(resource.Write(resource.GetData() + c.from, 16), 16u);
        EXPECT_FALSE(resource.IsFileImageShared());
        const uint8_t* data = resource.GetData();
        EXPECT_EQ(std::memcmp(data + c.at, original.data() + c.from, 16), 0);
        EXPECT_EQ(resource.GetLength(), std::max(kLarge, c.at + 16));
        EXPECT_EQ(std::memcmp(data, original.data(), c.at), 0);
        if (c.at + 16 < kLarge) {
            EXPECT_EQ(std::memcmp(data + c.at + 16, original.data() + c.at + 16, kLarge - c.at - 16), 0);
        }
        if (c.otherHolder) {
            EXPECT_TRUE(other.IsFileImageShared());
            ASSERT_EQ(other.GetLength(), kLarge);
            EXPECT_EQ(std::memcmp(other.GetData(), original.data(), kLarge), 0);
        }
    }
}

}  // namespace
