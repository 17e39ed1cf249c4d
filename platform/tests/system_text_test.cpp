#include "platform/system_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/tests/support/refused_new.h"

namespace {

// While set, every request of operator new on any thread is refused.
std::atomic<bool> g_refuseNew{false};
std::atomic<int> g_refused{0};

// The texts of the test run, made with operator new refused, and the address each first gave.
struct Made {
    std::string utf8;
    const char* text;
};

}  // namespace

bool NewRefused() {
    if (!g_refuseNew.load()) return false;
    g_refused.fetch_add(1);
    return true;
}

TEST(SystemText, MakesTextsWithoutTheCppAllocatorOnAnyThread) {
    // More texts than the static room holds, so that later ones are kept in further blocks.
    std::vector<Made> made;
    for (int i = 0; i < 4000; ++i)
        made.push_back({"音声ミキサーのメッセージ " + std::to_string(i) + " 番です。", nullptr});
    const std::string reference = "表ソ能\\";

    // The thread is started before operator new is refused, and makes its texts once it is.
    std::atomic<bool> go{false};
    std::thread worker([&] {
        while (!go.load()) std::this_thread::yield();
        for (Made& m : made) m.text = platform::SystemText(m.utf8.c_str());
    });
    g_refuseNew = true;
    const char* first = platform::SystemText(reference.c_str());
    go = true;
    worker.join();
    // The same text from another buffer gives the same address.
    const std::string again = reference;
    const char* second = platform::SystemText(again.c_str());
    const char* unconvertible = platform::SystemText("\xF0\x9F\x98\x80");
    g_refuseNew = false;

    EXPECT_EQ(g_refused.load(), 0);
    EXPECT_STREQ(first, "\x95\x5c\x83\x5c\x94\x5c\x5c");
    EXPECT_EQ(first, second);
    EXPECT_STREQ(unconvertible, "?");
    for (const Made& m : made) {
        ASSERT_NE(m.text, nullptr);
        // "番です。" in CP932 ends every one of them, after the number in ASCII.
        EXPECT_EQ(platform::SystemText(m.utf8.c_str()), m.text);
        const std::string text = m.text;
        EXPECT_EQ(text.substr(text.size() - 8), "\x94\xd4\x82\xc5\x82\xb7\x81\x42") << m.utf8;
    }
}

// The debugger output (the heap's leak dump at close) still writes its text, in UTF-8, while
// operator new is refused.
TEST(SystemText, TheDebuggerOutputWritesWithoutTheCppAllocator) {
    const char* text = platform::SystemText("解放されていないメモリブロックがあります\n");
    testing::internal::CaptureStderr();
    g_refused = 0;
    g_refuseNew = true;
    platform::DebuggerOutput(text);
    g_refuseNew = false;
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_refused.load(), 0);
    EXPECT_EQ(written, "解放されていないメモリブロックがあります\n");
}
