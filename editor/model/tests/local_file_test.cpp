// The local read file: reads of every size through its buffer, seeks inside and outside what
// the buffer holds, and the end of the file.
#include "editor/model/local_file.h"

#include <gtest/gtest.h>

#include <random>

#include "editor/model/tests/support/sample_skin.h"

namespace {

TEST(LocalReadFile, ReadsAndSeeksGiveTheFilesBytes) {
    Bytes bytes(200000);
    std::mt19937 rng(5);
    for (auto& b : bytes) b = uint8_t(rng());
    const std::string path = TemporaryFolder("local_file") + "/data.bin";
    ASSERT_TRUE(WriteBytes(path, bytes));
    ELocalReadFile file;
    ASSERT_EQ(file.Open(path), 0);
    EXPECT_EQ(file.GetLength(), bytes.size());
    // Each step: seek (origin, offset; origin -1 for none), then read count bytes.
    const struct {
        int origin;
        int64_t offset;
        size_t count;
    } kSteps[] = {
        {-1, 0, 4},
        {-1, 0, 36},
        {SEEK_FROM_CURRENT, -20, 8},
        {SEEK_FROM_BEGIN, 65530, 12},
        {-1, 0, 70000},
        {SEEK_FROM_BEGIN, 100, 1},
        {SEEK_FROM_END, -10, 64},
        {SEEK_FROM_BEGIN, 300000, 5},
        {SEEK_FROM_BEGIN, 131072, 65536},
        {-1, 0, 3},
    };
    int64_t at = 0;
    for (const auto& step : kSteps) {
        if (step.origin >= 0) {
            const int64_t base = step.origin == SEEK_FROM_BEGIN     ? 0
                                 : step.origin == SEEK_FROM_CURRENT ? at
                                                                    : int64_t(bytes.size());
            at = base + step.offset;
            EXPECT_EQ(file.Seek(step.offset, step.origin), at);
        }
        EXPECT_EQ(file.GetPosition(), at);
        Bytes got(step.count);
        const size_t expected =
            at >= int64_t(bytes.size()) ? 0 : std::min(step.count, size_t(int64_t(bytes.size()) - at));
        ASSERT_EQ(file.Read(got.data(), step.count), expected) << at;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(expected), bytes.begin() + at)) << at;
        at += int64_t(expected);
    }
    EXPECT_EQ(file.Seek(-1, SEEK_FROM_BEGIN), -1);
    EXPECT_EQ(file.GetPosition(), at);
}

}  // namespace
