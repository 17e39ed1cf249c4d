/*
 * Checks that trace and debugger text goes to whichever sink is set, and that message boxes get a
 * fixed answer while no handler is set. Sinks and handler stay set across calls, so each test puts
 * null back before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/debug_output.h"
#include "platform/message_box.h"

namespace {

// Both sinks append here, so the final comparison also shows the order of the texts and that the
// unsunk and null ones added nothing.
std::string g_seen;
void Capture(const char* text) { g_seen += text; }

TEST(DebugOutput, SinksReceiveTextAndDefaultsReturn) {
    platform::SetTraceOutputSink(Capture);
    platform::TraceOutput("a\n");
    platform::SetTraceOutputSink(nullptr);
    platform::TraceOutput("not seen");
    platform::SetDebuggerOutputSink(Capture);
    platform::DebuggerOutput("b\n");
    platform::DebuggerOutput(nullptr);
    platform::SetDebuggerOutputSink(nullptr);
    EXPECT_EQ(g_seen, "a\nb\n");
}

platform::MessageBoxAnswer AnswerYes(const char*, const char*, platform::MessageBoxButtons, platform::MessageBoxIcon) {
    return platform::MessageBoxAnswer::Yes;
}

TEST(MessageBox, WithoutUserInterfaceEveryBoxIsDeclined) {
    using B = platform::MessageBoxButtons;
    using A = platform::MessageBoxAnswer;
    const auto none = platform::MessageBoxIcon::None;
    EXPECT_EQ(platform::ShowMessageBox("c", "t", B::Ok, none), A::Ok);
    EXPECT_EQ(platform::ShowMessageBox("c", "t", B::OkCancel, none), A::Cancel);
    EXPECT_EQ(platform::ShowMessageBox("c", "t", B::YesNo, none), A::No);
    // Declining a Yes/No/Cancel box means No, not Cancel, and null texts are accepted.
    EXPECT_EQ(platform::ShowMessageBox(nullptr, nullptr, B::YesNoCancel, none), A::No);
    platform::SetMessageBoxHandler(AnswerYes);
    EXPECT_EQ(platform::ShowMessageBox("c", "t", B::YesNoCancel, none), A::Yes);
    platform::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(platform::ShowMessageBox("c", "t", B::YesNo, none), A::No);
}

}  // namespace
