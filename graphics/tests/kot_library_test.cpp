#include "graphics/kot_library.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "codec/tests/support/entropy_streams.h"
#include "platform/debug_output.h"
#include "stdlib/heap.h"
#include "stdlib/processor.h"

TEST(KotLibrary, TaskBeforeLibraryDoesNothing) {
    kotInitializeTask();
    EXPECT_EQ(kotGetTaskCount(), 0);
    kotCloseTask();  // a thread that never started a task
    EXPECT_EQ(kotGetTaskCount(), 0);
}

TEST(KotLibrary, NestedStartsAndCloses) {
    kotInitializeLibrary();
    kotInitializeLibrary();
    EXPECT_NE(LibraryHeap, nullptr);
    EXPECT_EQ(kotGetTaskCount(), 1);  // the library start opened the main task
    kotCloseLibrary();
    EXPECT_NE(LibraryHeap, nullptr);  // still running
    EXPECT_EQ(kotGetTaskCount(), 1);

    // Tasks of another thread count on their own.
    std::thread worker([] {
        EXPECT_EQ(kotGetTaskCount(), 0);
        kotInitializeTask();
        kotInitializeTask();
        kotCloseTask();
        EXPECT_EQ(kotGetTaskCount(), 1);
        kotCloseTask();
        EXPECT_EQ(kotGetTaskCount(), 0);
        kotCloseTask();
        EXPECT_EQ(kotGetTaskCount(), 0);
    });
    worker.join();

    kotCloseLibrary();
    EXPECT_EQ(LibraryHeap, nullptr);
    EXPECT_EQ(kotGetTaskCount(), 0);
}

TEST(KotLibrary, ProcessorWord) {
    kotEnableProcessorType(0);
    uint32_t detected = kotGetEnabledProcessorType();
    EXPECT_EQ(detected & (PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE), PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE);
    kotDisableProcessorType(PROCESSOR_TYPE_SSE);
    EXPECT_EQ(kotGetEnabledProcessorType() & PROCESSOR_TYPE_SSE, 0u);
    kotEnableProcessorType(0);
    EXPECT_EQ(kotGetEnabledProcessorType(), detected);
}

namespace {
std::string g_closeDump;
void CaptureCloseDump(const char* text) { g_closeDump += text; }
}  // namespace

// The coders keep their model sets for the next context; the library's close frees them before
// the heap's leak dump, which then lists nothing.
TEST(KotLibrary, CloseLeavesNoCoderModelsForTheLeakDump) {
    kotInitializeLibrary();
    {
        VectorSink sink;
        ASSERT_EQ(sink.UseHuffmanEncoder(1), 0);
        ASSERT_EQ(sink.UseArithmeticEncoder(), 0);
        const uint8_t bytes[] = {1, 2, 0, 0, 3};
        sink.EncodeSymbols(bytes, sizeof bytes);
    }
    g_closeDump.clear();
    platform::SetDebuggerOutputSink(CaptureCloseDump);
    kotCloseLibrary();
    platform::SetDebuggerOutputSink(nullptr);
    EXPECT_EQ(g_closeDump, "");
}
