// Work side by side with its results taken in order: an exception of a work on a helper thread,
// of a work on the caller's thread, or of a done ends the run with every thread joined and
// reaches the caller.
#include "editor/model/parallel_in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Where the one exception of a run is thrown.
enum class Thrower { HelperWork, CallerWork, Done };

// A flag one thread raises and others wait for.
class Signal {
  public:
    void Raise() {
        {
            std::lock_guard<std::mutex> guard(lock);
            raised = true;
        }
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this]() { return raised; });
    }

  private:
    std::mutex lock;
    std::condition_variable changed;
    bool raised = false;
};

TEST(ParallelInOrderTest, AnExceptionEndsTheRunWithEveryThreadJoinedAndReachesTheCaller) {
    for (Thrower where : {Thrower::HelperWork, Thrower::CallerWork, Thrower::Done}) {
        SCOPED_TRACE(int(where));
        const std::thread::id caller = std::this_thread::get_id();
        const size_t count = 16;
        Signal thrown;
        std::atomic<int> running{0};
        std::vector<size_t> done;
        auto work = [&](size_t) {
            ++running;
            const bool onCaller = std::this_thread::get_id() == caller;
            // The work of the other side waits until the exception is on its way, so that the
            // side meant to throw takes an item whatever the threads' timing.
            if (where == Thrower::HelperWork && !onCaller) {
                --running;
                thrown.Raise();
                throw std::bad_alloc();
            }
            if (where == Thrower::CallerWork && onCaller) {
                --running;
                thrown.Raise();
                throw std::runtime_error("caller");
            }
            if (where != Thrower::Done) thrown.Wait();
            --running;
        };
        auto finish = [&](size_t i) {
            if (where == Thrower::Done && i == 3) throw std::length_error("done");
            done.push_back(i);
        };
        switch (where) {
            case Thrower::HelperWork:
                EXPECT_THROW(RunInOrder(count, 4, work, finish), std::bad_alloc);
                break;
            case Thrower::CallerWork:
                EXPECT_THROW(RunInOrder(count, 4, work, finish), std::runtime_error);
                break;
            case Thrower::Done:
                EXPECT_THROW(RunInOrder(count, 4, work, finish), std::length_error);
                EXPECT_EQ(done, (std::vector<size_t>{0, 1, 2}));
                break;
        }
        // Every thread has returned from its work before the exception reached the caller.
        EXPECT_EQ(running.load(), 0);
        // The dones that ran before took their items in order.
        for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], i);
    }
}

TEST(ParallelInOrderTest, EveryDoneRunsInOrderAfterItsWork) {
    const size_t count = 200;
    std::vector<std::atomic<bool>> worked(count);
    std::vector<size_t> done;
    RunInOrder(
        count, 6, [&](size_t i) { worked[i] = true; },
        [&](size_t i) {
            EXPECT_TRUE(worked[i].load()) << i;
            done.push_back(i);
        });
    ASSERT_EQ(done.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(done[i], i);
}

}  // namespace
