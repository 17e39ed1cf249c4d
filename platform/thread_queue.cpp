#include "platform/thread_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/wave_out_clock.h"

namespace platform {
namespace {

struct Timer {
    uint32_t id;
    uint32_t period;
    uint32_t due;
};

bool Reached(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

// One thread's queue. Registered as a clock listener so that an advance of the manual clock
// wakes a thread whose timer has come due.
class ThreadQueue : public ClockListener {
  public:
    ThreadQueue() = default;

    // False when the queue had no memory for the message and its reserve is full, and the
    // message is then not posted (any thread may post, the sound device's among them, and goes
    // on). A thread's WM_QUIT needs no memory: when it cannot be queued it is kept aside and
    // retrieved once the queued messages are.
    bool Post(const ThreadMessage& message) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!Queue(message)) {
                if (message.message != WM_QUIT || message.window != nullptr) return false;
                if (!m_pendingQuit) m_pendingQuitMessage = message;
                m_pendingQuit = true;
            }
        }
        m_wake.notify_all();
        CallWakers();
        return true;
    }

    void OnClockTick(uint32_t) override {
        { std::lock_guard<std::mutex> guard(m_mutex); }
        m_wake.notify_all();
        CallWakers();
    }

    void AddWaker(std::shared_ptr<ThreadQueueWaker> waker) {
        std::lock_guard<std::mutex> guard(m_wakerMutex);
        m_wakers.push_back(std::move(waker));
    }

    void RemoveWaker(const ThreadQueueWaker* waker) {
        std::lock_guard<std::mutex> guard(m_wakerMutex);
        m_wakers.erase(std::remove_if(m_wakers.begin(), m_wakers.end(),
                                      [waker](const std::shared_ptr<ThreadQueueWaker>& w) { return w.get() == waker; }),
                       m_wakers.end());
    }

    bool NextTimerDue(uint32_t* milliseconds) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_timers.empty()) return false;
        const uint32_t now = GetTickCount();
        uint32_t wait = UINT32_MAX;
        for (const Timer& timer : m_timers) wait = std::min(wait, Reached(now, timer.due) ? 0 : timer.due - now);
        *milliseconds = wait;
        return true;
    }

    // Takes the next message: posted messages first (the queued ones, then those of the reserve,
    // which came after them), then a WM_QUIT kept aside, then a due timer.
    bool Take(ThreadMessage* message, bool remove) {
        if (!m_messages.empty()) {
            *message = m_messages.front();
            if (remove) m_messages.pop_front();
            return true;
        }
        if (m_reserveCount > 0) {
            *message = m_reserve[m_reserveFirst];
            if (remove) {
                m_reserveFirst = (m_reserveFirst + 1) % kReserveSize;
                --m_reserveCount;
            }
            return true;
        }
        if (m_pendingQuit) {
            *message = m_pendingQuitMessage;
            if (remove) m_pendingQuit = false;
            return true;
        }
        const uint32_t now = GetTickCount();
        for (Timer& timer : m_timers) {
            if (!Reached(now, timer.due)) continue;
            *message = ThreadMessage{nullptr, WM_TIMER, timer.id, 0, now};
            if (remove) timer.due = now + timer.period;
            return true;
        }
        return false;
    }

    bool Idle() {
        if (!m_waiting || !m_messages.empty() || m_reserveCount > 0 || m_pendingQuit) return false;
        const uint32_t now = GetTickCount();
        for (const Timer& timer : m_timers) {
            if (Reached(now, timer.due)) return false;
        }
        return true;
    }

    void Get(ThreadMessage* message) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!Take(message, true)) {
            m_waiting = true;
            m_idleChanged.notify_all();
            if (m_timers.empty() || IsManualClock()) {
                m_wake.wait(lock);
            } else {
                uint32_t wait = UINT32_MAX;
                const uint32_t now = GetTickCount();
                for (const Timer& timer : m_timers) wait = std::min(wait, timer.due - now);
                m_wake.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(wait, 1000)));
            }
            m_waiting = false;
        }
    }

    bool Peek(ThreadMessage* message, bool remove) {
        std::lock_guard<std::mutex> guard(m_mutex);
        return Take(message, remove);
    }

    uint32_t AddTimer(uint32_t period) {
        std::lock_guard<std::mutex> guard(m_mutex);
        try {
            m_timers.push_back({m_nextTimerId, period, GetTickCount() + period});
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return m_nextTimerId++;
    }

    bool RemoveTimer(uint32_t id) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
        if (it == m_timers.end()) return false;
        m_timers.erase(it);
        return true;
    }

    bool WaitIdle(uint32_t timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // A timer that came due while the owner waits must wake it; an advance normally does.
        m_wake.notify_all();
        return m_idleChanged.wait_until(lock, deadline, [this] { return Idle(); });
    }

    uint32_t lastMessageTime = 0;  // touched only by the owning thread

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idleChanged;
    std::deque<ThreadMessage> m_messages;
    std::vector<Timer> m_timers;
    uint32_t m_nextTimerId = 1;
    bool m_waiting = false;
    // Messages the queue had no memory for, in the order posted (a device's buffer reports, say,
    // which must not be lost): they come after every queued message, and go into the queue
    // ahead of the next message that finds memory.
    static constexpr size_t kReserveSize = 32;
    ThreadMessage m_reserve[kReserveSize];
    size_t m_reserveFirst = 0;
    size_t m_reserveCount = 0;
    // A WM_QUIT the queue had no memory for; another one while it waits adds nothing.
    bool m_pendingQuit = false;
    ThreadMessage m_pendingQuitMessage;

    // With the lock held: queues the message, or keeps it in the reserve when the queue has no
    // memory; false when the reserve is full too.
    bool Queue(const ThreadMessage& message) {
        try {
            while (m_reserveCount > 0) {
                m_messages.push_back(m_reserve[m_reserveFirst]);
                m_reserveFirst = (m_reserveFirst + 1) % kReserveSize;
                --m_reserveCount;
            }
            m_messages.push_back(message);
            return true;
        } catch (const std::bad_alloc&) {
        }
        if (m_reserveCount == kReserveSize) return false;
        m_reserve[(m_reserveFirst + m_reserveCount) % kReserveSize] = message;
        ++m_reserveCount;
        return true;
    }
    // Taken for nothing but the list, so that a waker may take any lock of its own.
    std::mutex m_wakerMutex;
    std::vector<std::shared_ptr<ThreadQueueWaker>> m_wakers;

    void CallWakers() {
        std::vector<std::shared_ptr<ThreadQueueWaker>> wakers;
        try {
            std::lock_guard<std::mutex> guard(m_wakerMutex);
            if (m_wakers.empty()) return;
            wakers = m_wakers;
        } catch (const std::bad_alloc&) {
            // No memory to copy the list: the message waits in the queue for the thread's next
            // wake-up.
            return;
        }
        for (const auto& waker : wakers) waker->OnThreadQueuePosted();
    }
};

struct Registry {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<ThreadQueue>> queues;
    std::map<WindowHandle, uint32_t> windows;
    std::atomic<uint32_t> nextId{1};
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every thread's exit
    return *registry;
}

std::shared_ptr<ThreadQueue> FindQueue(uint32_t id) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = registry.queues.find(id);
    return it == registry.queues.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> CreateQueue(uint32_t id) {
    auto queue = std::make_shared<ThreadQueue>();
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        registry.queues[id] = queue;
    }
    // The clock hears of the queue only once it is registered, so that a registration that fails
    // leaves the clock nothing to call.
    try {
        AddClockListener(queue.get(), false);
    } catch (...) {
        std::lock_guard<std::mutex> guard(registry.mutex);
        registry.queues.erase(id);
        throw;
    }
    return queue;
}

void DestroyQueue(uint32_t id) {
    std::shared_ptr<ThreadQueue> queue;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto it = registry.queues.find(id);
        if (it == registry.queues.end()) return;
        queue = it->second;
        registry.queues.erase(it);
    }
    RemoveClockListener(queue.get());
}

// The calling thread's id and queue; the queue goes when the thread ends.
struct CurrentThread {
    uint32_t id = 0;
    std::shared_ptr<ThreadQueue> queue;
    ~CurrentThread() {
        if (id != 0) DestroyQueue(id);
    }
};

thread_local CurrentThread t_current;

ThreadQueue& CurrentQueue() {
    if (t_current.id == 0) {
        // The id is taken only with its queue: a creation that throws leaves the thread without
        // either, and its next call tries again.
        const uint32_t id = TheRegistry().nextId.fetch_add(1);
        std::shared_ptr<ThreadQueue> queue = CreateQueue(id);
        t_current.queue = std::move(queue);
        t_current.id = id;
    }
    return *t_current.queue;
}

}  // namespace

uint32_t GetCurrentThreadId() {
    CurrentQueue();
    return t_current.id;
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<ThreadQueue> queue = FindQueue(threadId);
    if (!queue) return false;
    return queue->Post(ThreadMessage{nullptr, message, wParam, lParam, GetTickCount()});
}

int GetMessage(ThreadMessage* message) {
    ThreadQueue& queue = CurrentQueue();
    queue.Get(message);
    queue.lastMessageTime = message->time;
    return message->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(ThreadMessage* message, bool remove) {
    ThreadQueue& queue = CurrentQueue();
    if (!queue.Peek(message, remove)) return false;
    if (remove) queue.lastMessageTime = message->time;
    return true;
}

uint32_t GetMessageTime() { return CurrentQueue().lastMessageTime; }

uint32_t SetThreadTimer(uint32_t periodMs) { return CurrentQueue().AddTimer(periodMs); }

bool KillThreadTimer(uint32_t timerId) { return CurrentQueue().RemoveTimer(timerId); }

bool WaitForThreadIdle(uint32_t threadId, uint32_t timeoutMs) {
    std::shared_ptr<ThreadQueue> queue = FindQueue(threadId);
    return queue && queue->WaitIdle(timeoutMs);
}

bool AddThreadQueueWaker(uint32_t threadId, std::shared_ptr<ThreadQueueWaker> waker) {
    std::shared_ptr<ThreadQueue> queue = FindQueue(threadId);
    if (!queue || !waker) return false;
    queue->AddWaker(std::move(waker));
    return true;
}

void RemoveThreadQueueWaker(uint32_t threadId, const ThreadQueueWaker* waker) {
    if (std::shared_ptr<ThreadQueue> queue = FindQueue(threadId)) queue->RemoveWaker(waker);
}

bool NextThreadTimerDue(uint32_t* milliseconds) {
    uint32_t wait = 0;
    if (!CurrentQueue().NextTimerDue(&wait)) return false;
    if (milliseconds) *milliseconds = wait;
    return true;
}

void BindWindowToThread(WindowHandle window, uint32_t threadId) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.windows[window] = threadId;
}

void UnbindWindow(WindowHandle window) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.windows.erase(window);
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<ThreadQueue> queue;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto it = registry.windows.find(window);
        if (it == registry.windows.end()) return false;
        auto found = registry.queues.find(it->second);
        if (found == registry.queues.end()) return false;
        queue = found->second;
    }
    return queue->Post(ThreadMessage{window, message, wParam, lParam, GetTickCount()});
}

struct Thread::Control {
    Event ended{true, false};
    std::atomic<int> exitCode{0};
};

std::unique_ptr<Thread> Thread::Start(Entry entry, void* parameter) {
    std::unique_ptr<Thread> thread(new (std::nothrow) Thread);
    if (!thread) return nullptr;
    thread->m_id = TheRegistry().nextId.fetch_add(1);
    try {
        thread->m_control = std::make_shared<Control>();
        CreateQueue(thread->m_id);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const uint32_t id = thread->m_id;
    std::shared_ptr<Control> control = thread->m_control;
    try {
        std::thread([id, control, entry, parameter] {
            t_current.id = id;
            t_current.queue = FindQueue(id);
            int exitCode = -1;
            try {
                exitCode = entry(parameter);
            } catch (...) {
                // An entry that lets a failure out ends its thread as one that failed: the
                // process goes on, and whoever waits for the thread is answered.
            }
            control->exitCode.store(exitCode);
            DestroyQueue(id);
            t_current.id = 0;
            t_current.queue.reset();
            control->ended.Set();
        }).detach();
    } catch (...) {
        DestroyQueue(id);
        return nullptr;
    }
    return thread;
}

Thread::~Thread() = default;

bool Thread::Wait(uint32_t timeoutMs) { return m_control->ended.Wait(timeoutMs); }

int Thread::GetExitCode() const { return m_control->exitCode.load(); }

}  // namespace platform
