#include "editor/model/parallel_in_order.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void RunInOrder(size_t count, unsigned threads, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& done) {
    if (threads == 0) threads = ProcessorCount();
    std::atomic<size_t> next{0};
    std::unique_ptr<bool[]> finished(new bool[count]());  // guarded by the lock
    std::mutex lock;
    std::condition_variable ready;
    // Takes the next item nobody has taken; false when none is left.
    auto workOne = [&]() {
        const size_t i = next.fetch_add(1);
        if (i >= count) return false;
        work(i);
        {
            std::lock_guard<std::mutex> guard(lock);
            finished[i] = true;
        }
        ready.notify_one();
        return true;
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(threads, count);
    for (size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back([&]() {
                while (workOne()) {
                }
            });
        } catch (const std::system_error&) {
            break;  // fewer threads: the caller's does the rest
        }
    }
    for (size_t i = 0; i < count; ++i) {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                if (finished[i]) break;
                // Nothing left to take: wait for the thread that has item i.
                if (next.load() >= count) {
                    ready.wait(guard, [&]() { return finished[i]; });
                    break;
                }
            }
            workOne();
        }
        done(i);
    }
    for (std::thread& helper : helpers) helper.join();
}
