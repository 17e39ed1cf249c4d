#include "graphics/kot_library.h"

#include <gtest/gtest.h>

#include <thread>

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
