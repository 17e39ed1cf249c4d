#include "platform/codepage.h"

#include <gtest/gtest.h>

TEST(Codepage, RoundTripKeepsBackslashTrailBytes) {
    std::string cp, back;
    ASSERT_TRUE(platform::Utf8ToCp932("表ソ能\\", cp));
    EXPECT_EQ(cp, "\x95\x5c\x83\x5c\x94\x5c\x5c");
    ASSERT_TRUE(platform::Cp932ToUtf8(cp, back));
    EXPECT_EQ(back, "表ソ能\\");
}

TEST(Codepage, InvalidInputGivesEmpty) {
    std::string out = "x";
    EXPECT_FALSE(platform::Cp932ToUtf8("\x81", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(platform::Utf8ToCp932("\xF0\x9F\x98\x80", out));
    EXPECT_TRUE(out.empty());
}
