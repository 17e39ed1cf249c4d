// Latency of a message from one thread to another waiting for it: a ping-pong between two
// threads, each waiting in the window layer's GetMessage, beside the same ping-pong over a plain
// mutex and condition variable. latency_us is half a round trip.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread_queue.h"
#include "platform/window_backend_headless.h"

namespace {

using namespace platform;

LRESULT EchoProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

// Seconds per one-way hand-off.
void ReportLatency(benchmark::State& state) {
    state.counters["latency"] =
        benchmark::Counter(double(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// way 0: posts through the thread queues (what the library's threads do); way 1: through the
// window layer's own queue, to a window of the other thread.
void PostToDeliveryOurs(benchmark::State& state, int way) {
    HeadlessWindowBackend backend;
    static const bool registered = [&] {
        WindowClass windowClass;
        windowClass.className = "LatencyBenchClass";
        windowClass.procedure = EchoProc;
        return backend.RegisterClass(windowClass) != 0;
    }();
    if (!registered) {
        state.SkipWithError("no window class");
        return;
    }
    const uint32_t mainId = GetCurrentThreadId();
    WindowHandle mainWindow =
        backend.CreateWindowEx(0, "LatencyBenchClass", "", 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
    std::atomic<uint32_t> workerId{0};
    std::atomic<WindowHandle> workerWindow{nullptr};
    std::thread worker([&] {
        workerWindow = backend.CreateWindowEx(0, "LatencyBenchClass", "", 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
        workerId = GetCurrentThreadId();
        Message m;
        while (backend.GetMessage(&m)) {
            if (way == 0)
                PostThreadMessage(mainId, WM_USER, m.wParam, 0);
            else
                backend.PostMessage(mainWindow, WM_USER, m.wParam, 0);
        }
        backend.DestroyWindow(workerWindow);
    });
    while (!workerId.load()) std::this_thread::yield();
    Message m;
    for (auto _ : state) {
        if (way == 0)
            PostThreadMessage(workerId, WM_USER, 1, 0);
        else
            backend.PostMessage(workerWindow, WM_USER, 1, 0);
        backend.GetMessage(&m);
        benchmark::DoNotOptimize(m.wParam);
    }
    PostThreadMessage(workerId, WM_QUIT, 0, 0);
    worker.join();
    backend.DestroyWindow(mainWindow);
    ReportLatency(state);
}

void PostToDeliveryCondvar(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable toWorker, toMain;
    uint64_t sent = 0, echoed = 0;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        uint64_t seen = 0;
        for (;;) {
            toWorker.wait(lock, [&] { return stop || sent != seen; });
            if (stop) return;
            seen = sent;
            echoed = seen;
            toMain.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        ++sent;
        toWorker.notify_one();
        toMain.wait(lock, [&] { return echoed == sent; });
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        stop = true;
    }
    toWorker.notify_one();
    worker.join();
    ReportLatency(state);
}

}  // namespace

const bool g_registered = [] {
    benchmark::RegisterBenchmark("PostToDelivery/ours/thread_queue", PostToDeliveryOurs, 0)->UseRealTime();
    benchmark::RegisterBenchmark("PostToDelivery/ours/window_queue", PostToDeliveryOurs, 1)->UseRealTime();
    benchmark::RegisterBenchmark("PostToDelivery/condvar/round_trip", PostToDeliveryCondvar)->UseRealTime();
    return true;
}();
