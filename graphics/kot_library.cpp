/*
 * Counts starts and closes at two levels, the process and the calling thread, doing the set-up
 * when a count goes from 0 to 1 and the teardown when it returns to 0. Thread counts live in heap
 * records reached through one pthread key, which kotInitializeLibrary creates; without the key,
 * starting a task does nothing.
 */
#include "graphics/kot_library.h"

#include <pthread.h>

#include <atomic>

#include "codec/codec_library.h"
#include "stdlib/exception_filter.h"
#include "stdlib/heap.h"
#include "stdlib/processor.h"

namespace {

struct TaskRecord {
    std::atomic<int32_t> count;
    int32_t reserved;
};

// The thread-local slot of the task records; valid while slotAllocated is set.
pthread_key_t taskSlot;
std::atomic<bool> slotAllocated{false};
std::atomic<int32_t> libraryCount{0};

TaskRecord* CurrentRecord() {
    if (!slotAllocated.load()) return nullptr;
    return static_cast<TaskRecord*>(pthread_getspecific(taskSlot));
}

}  // namespace

void kotInitializeLibrary() {
    if (!slotAllocated.load()) {
        // The key has no destructor, so a thread must close its task before it ends for its record
        // to be freed.
        if (pthread_key_create(&taskSlot, nullptr) == 0) slotAllocated.store(true);
    }
    // fetch_add answers the old count, so only the call that moves it from 0 to 1 goes on.
    if (libraryCount.fetch_add(1) + 1 != 1) return;
    InitializeCodecLibrary();
    vraGetGlobalHeap();
    if (!LibraryHeap) LibraryHeap = vraHeapCreate(0, 0, HEAP_FLAG_ZERO_FILL, nullptr);
    kotInitializeTask();
    // The 1 ms timer resolution needs nothing here: the platform's timers already have it.
}

void kotCloseLibrary() {
    if (libraryCount.fetch_sub(1) - 1 != 0) return;
    // Must precede the key's deletion and the freeing of the heap, since the record is found
    // through one and released to the other.
    kotCloseTask();
    CloseCodecLibrary();
    if (slotAllocated.exchange(false)) pthread_key_delete(taskSlot);
    vraFreeGlobalHeap();
    if (LibraryHeap) vraHeapDestroy(LibraryHeap);
    LibraryHeap = nullptr;
}

void kotInitializeTask() {
    if (!slotAllocated.load()) return;
    TaskRecord* record = CurrentRecord();
    if (!record) {
        void* memory = vraHeapAllocate(nullptr, sizeof(TaskRecord), HEAP_FLAG_ZERO_FILL);
        // Without memory the task stays unstarted, and its count reads 0.
        if (!memory) return;
        record = new (memory) TaskRecord{};
        pthread_setspecific(taskSlot, record);
    }
    if (record->count.fetch_add(1) + 1 == 1) {
        InitializeCodecTask();
        InstallTopLevelExceptionFilter();
    }
}

void kotCloseTask() {
    TaskRecord* record = CurrentRecord();
    if (!record) return;
    if (record->count.fetch_sub(1) - 1 != 0) return;
    record->~TaskRecord();
    vraHeapFree(nullptr, record, 0);
    pthread_setspecific(taskSlot, nullptr);
    CloseCodecLibrary();
}

void kotEnableProcessorType(uint32_t bits) { EnableProcessorType(bits); }

void kotDisableProcessorType(uint32_t bits) { DisableProcessorType(bits); }

uint32_t kotGetEnabledProcessorType() { return EnabledProcessorType; }

int32_t kotGetTaskCount() {
    TaskRecord* record = CurrentRecord();
    return record ? record->count.load() : 0;
}
