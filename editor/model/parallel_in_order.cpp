#include "editor/model/parallel_in_order.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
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

namespace {

// The helper threads of one RunInOrder: however its caller leaves, they are told to take no
// further item and joined before it goes on.
class HelperThreads {
  public:
    explicit HelperThreads(std::atomic<bool>& stopFlag) : stop(stopFlag) {}
    ~HelperThreads() {
        stop.store(true);
        for (std::thread& helper : threads) helper.join();
    }
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    std::vector<std::thread> threads;

  private:
    std::atomic<bool>& stop;
};

}  // namespace

void RunInOrder(size_t count, unsigned threads, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& done) {
    if (threads == 0) threads = ProcessorCount();
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::unique_ptr<bool[]> finished(new bool[count]());  // guarded by the lock
    std::mutex lock;
    std::condition_variable ready;
    std::exception_ptr failure;  // the first exception of a work, guarded by the lock
    // Takes the next item nobody has taken; false when none is left or the run is over. An
    // exception of the work ends the run and is kept for the caller.
    auto workOne = [&]() {
        if (stop.load()) return false;
        const size_t i = next.fetch_add(1);
        if (i >= count) return false;
        std::exception_ptr thrown;
        try {
            work(i);
        } catch (...) {
            thrown = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            finished[i] = true;
            if (thrown && !failure) failure = thrown;
        }
        if (thrown) {
            stop.store(true);
            ready.notify_all();
            return false;
        }
        ready.notify_all();
        return true;
    };
    HelperThreads helpers(stop);
    const size_t wanted = std::min<size_t>(threads, count);
    for (size_t t = 1; t < wanted; ++t) {
        try {
            helpers.threads.emplace_back([&]() {
                while (workOne()) {
                }
            });
        } catch (const std::system_error&) {
            break;  // fewer threads: the caller's does the rest
        }
    }
    auto rethrowFailure = [&]() {
        std::exception_ptr thrown;
        {
            std::lock_guard<std::mutex> guard(lock);
            thrown = failure;
        }
        if (thrown) std::rethrow_exception(thrown);
    };
    for (size_t i = 0; i < count; ++i) {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                if (failure) break;
                if (finished[i]) break;
                // Nothing left to take: wait for the thread that has item i.
                if (next.load() >= count) {
                    ready.wait(guard, [&]() { return finished[i] || failure; });
                    break;
                }
            }
            workOne();
        }
        rethrowFailure();
        done(i);
    }
}
