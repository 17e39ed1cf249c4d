// The window layer's message queues: posting, sending, the order messages are taken in, the
// waits of the loops (woken by posts from any thread), window timers and the clock they run on.
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/thread_queue.h"
#include "platform/wave_out_clock.h"
#include "platform/window_backend.h"
#include "platform/window_backend_internal.h"

namespace platform {

using namespace window_internal;

// Wakes a thread's loops when the library's threads post to its thread queue. The backend may
// go while a post is under way: it detaches the waker first, and a detached waker does nothing.
class WindowBackend::QueueWaker : public ThreadQueueWaker {
  public:
    QueueWaker(WindowBackend* backend, ThreadQueue* queue) : backend_(backend), queue_(queue) {}
    void OnThreadQueuePosted() override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!backend_) return;
        Lock lock(backend_->lock_);
        backend_->Wake(*queue_);
    }
    void Detach() {
        std::lock_guard<std::mutex> guard(mutex_);
        backend_ = nullptr;
    }

  private:
    std::mutex mutex_;
    WindowBackend* backend_;
    ThreadQueue* queue_;
};

void WindowBackend::DetachThreadQueueWakers() {
    // Without the lock: a waker under way holds its own lock and then waits for this one.
    std::vector<std::pair<uint32_t, std::shared_ptr<QueueWaker>>> wakers;
    {
        Lock lock(lock_);
        for (auto& [thread, queue] : queues_)
            if (queue->waker) wakers.emplace_back(queue->threadId, std::move(queue->waker));
        for (auto& waker : retiredWakers_) wakers.emplace_back(0, std::move(waker));
        retiredWakers_.clear();
    }
    for (auto& [threadId, waker] : wakers) {
        if (threadId) RemoveThreadQueueWaker(threadId, waker.get());
        waker->Detach();
    }
}

void WindowBackend::WatchThreadQueue(ThreadQueue& queue) {
    const uint32_t threadId = GetCurrentThreadId();
    if (queue.waker && queue.threadId == threadId) return;
    if (queue.waker) {
        // A new thread with the id of one that ended: the old thread's queue is gone with it.
        RemoveThreadQueueWaker(queue.threadId, queue.waker.get());
        // Those no post is calling any more can go now.
        retiredWakers_.erase(std::remove_if(retiredWakers_.begin(), retiredWakers_.end(),
                                            [](const std::shared_ptr<QueueWaker>& w) { return w.use_count() == 1; }),
                             retiredWakers_.end());
        retiredWakers_.push_back(std::move(queue.waker));
    }
    queue.threadId = threadId;
    queue.waker = std::make_shared<QueueWaker>(this, &queue);
    AddThreadQueueWaker(queue.threadId, queue.waker);
}

void WindowBackend::RebaseClock(const std::function<void()>& change) {
    Lock lock(lock_);
    uint64_t before = Now64();
    change();
    clockHigh_ = 0;
    clockLast_ = Now();
    uint64_t after = clockLast_;
    for (auto& [thread, queue] : queues_)
        for (Timer& t : queue->timers) t.due = t.due >= before ? after + (t.due - before) : after;
    for (auto& [thread, queue] : queues_) Wake(*queue);
}

void WindowBackend::WakeAll() {
    Lock lock(lock_);
    for (auto& [thread, queue] : queues_) Wake(*queue);
}

// ---- timers

uintptr_t WindowBackend::SetTimer(WindowHandle window, uintptr_t id, uint32_t elapse) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record || id == 0) return 0;
    elapse = std::max<uint32_t>(elapse, 1);
    ThreadQueue& queue = QueueOf(record->thread);
    uint64_t due = Now64() + elapse;
    for (Timer& t : queue.timers)
        if (t.window == window && t.id == id) {
            t.elapse = elapse;
            t.due = due;
            Wake(queue);
            return id;
        }
    queue.timers.push_back({window, id, elapse, due});
    Wake(queue);
    return id;
}

bool WindowBackend::KillTimer(WindowHandle window, uintptr_t id) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return false;
    auto& timers = QueueOf(record->thread).timers;
    auto it =
        std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) return false;
    timers.erase(it);
    return true;
}

// ---- the queue

Message WindowBackend::Stamp(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    Message m;
    m.window = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = uint32_t(Now64());
    m.point = cursor_;
    return m;
}

void WindowBackend::PostLocked(ThreadQueue& queue, const Message& message, std::u16string characters, bool input) {
    QueuedMessage q;
    q.message = message;
    q.characters = std::move(characters);
    q.input = input;
    queue.posted.push_back(std::move(q));
    Wake(queue);
}

bool WindowBackend::PostMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    Lock lock(lock_);
    std::thread::id thread = std::this_thread::get_id();
    if (window) {
        WindowRecord* record = Find(window);
        if (!record) return false;
        thread = record->thread;
    }
    PostLocked(QueueOf(thread), Stamp(window, message, wParam, lParam), {}, false);
    return true;
}

LRESULT WindowBackend::SendMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) {
    Lock lock(lock_);
    WindowRecord* record = Find(window);
    if (!record) return 0;
    if (record->thread == std::this_thread::get_id()) {
        WindowProcedure procedure = record->procedure;
        lock.unlock();
        return CallWindowProc(procedure, window, message, wParam, lParam);
    }
    ThreadQueue& target = QueueOf(record->thread);
    ThreadQueue& own = QueueOf(std::this_thread::get_id());
    SentMessage sent;
    sent.message = Stamp(window, message, wParam, lParam);
    sent.sender = &own;
    target.sent.push_back(&sent);
    Wake(target);
    // While waiting, messages that other threads send to this one are handled, so that two
    // threads sending to each other do not wait for ever. One of them that fails is told to this
    // caller only once the answer came: the target still writes into `sent` until then.
    std::exception_ptr failure;
    while (!sent.done) {
        if (!own.sent.empty()) {
            try {
                AnswerSent(own, lock);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            continue;
        }
        own.wake.wait(lock);
    }
    if (failure) std::rethrow_exception(failure);
    return sent.result;
}

void WindowBackend::PostQuitMessage(int32_t exitCode) {
    Lock lock(lock_);
    ThreadQueue& queue = QueueOf(std::this_thread::get_id());
    queue.quit = true;
    queue.quitCode = exitCode;
    Wake(queue);
}

bool WindowBackend::TakeMessage(ThreadQueue& queue, Message* message, bool remove, QueuedMessage* full) {
    if (!queue.posted.empty()) {
        *message = queue.posted.front().message;
        if (remove) {
            if (full) *full = std::move(queue.posted.front());
            queue.posted.pop_front();
        }
        return true;
    }
    if (queue.quit) {
        *message = Stamp(nullptr, WM_QUIT, WPARAM(queue.quitCode), 0);
        if (remove) queue.quit = false;
        return true;
    }
    std::thread::id thread = std::this_thread::get_id();
    for (auto& [key, record] : windows_) {
        if (record->thread != thread || record->update.Empty() || record->destroying) continue;
        bool shown = record->visible;
        for (WindowRecord* r = record.get(); shown && r && (r->style & WS_CHILD); r = Find(r->parent))
            shown = r->visible && (!Find(r->parent) || Find(r->parent)->visible);
        if (!shown) continue;
        *message = Stamp(record->handle, WM_PAINT, 0, 0);
        return true;
    }
    uint64_t now = Now64();
    Timer* next = nullptr;
    for (Timer& t : queue.timers)
        if (t.due <= now && (!next || t.due < next->due)) next = &t;
    if (next) {
        *message = Stamp(next->window, WM_TIMER, next->id, 0);
        if (remove) next->due = now + next->elapse;
        return true;
    }
    return false;
}

bool WindowBackend::GetMessage(Message* message) {
    for (;;) {
        // Window procedures run with no lock held, so the lock is taken only to wait.
        if (PeekMessage(message, PM_REMOVE)) return message->message != WM_QUIT;
        Lock lock(lock_);
        ThreadQueue& queue = QueueOf(std::this_thread::get_id());
        Message probe;
        if (!queue.sent.empty() || TakeMessage(queue, &probe, false, nullptr)) continue;
        uint64_t deadline = UINT64_MAX;
        for (const Timer& t : queue.timers) deadline = std::min(deadline, t.due);
        ++queue.waiting;
        Wait(queue, lock, deadline);
        --queue.waiting;
    }
}

// Calls the window procedure for the oldest message another thread sent to this one, with the
// lock let go meanwhile, and hands the result back to the waiting sender. A procedure that throws
// answers 0, so that the sender goes on; its failure then goes on to this thread's caller.
void WindowBackend::AnswerSent(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock) {
    SentMessage* incoming = queue.sent.front();
    queue.sent.pop_front();
    WindowRecord* to = Find(incoming->message.window);
    WindowProcedure procedure = to ? to->procedure : nullptr;
    lock.unlock();
    LRESULT result = 0;
    std::exception_ptr failure;
    try {
        if (to)
            result = CallWindowProc(procedure, incoming->message.window, incoming->message.message,
                                    incoming->message.wParam, incoming->message.lParam);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    incoming->result = result;
    incoming->done = true;
    Wake(*incoming->sender);
    if (failure) std::rethrow_exception(failure);
}

bool WindowBackend::PeekMessage(Message* message, uint32_t removeFlags) {
    Lock lock(lock_);
    ThreadQueue& queue = QueueOf(std::this_thread::get_id());
    // Messages sent by other threads are handled here, before anything is taken.
    while (!queue.sent.empty()) AnswerSent(queue, lock);
    // What the library's threads posted to this thread's queue joins the window queue, in order;
    // from now on a post there wakes this thread.
    WatchThreadQueue(queue);
    ThreadMessage posted;
    while (platform::PeekMessage(&posted, true))
        PostLocked(queue, Stamp(posted.window, posted.message, posted.wParam, posted.lParam), {}, false);
    QueuedMessage full;
    bool remove = (removeFlags & PM_REMOVE) != 0;
    if (!TakeMessage(queue, message, remove, &full)) return false;
    if (!remove) return true;
    queue.last = *message;
    queue.lastCharacters = std::move(full.characters);
    if (full.input && !capture_ && Find(message->window)) {
        // The cursor shape is settled before the mouse message is handed out.
        WindowHandle window = message->window;
        uint32_t mouse = message->message;
        lock.unlock();
        SendMessage(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MakeLParam(HTCLIENT, int32_t(mouse)));
    }
    return true;
}

void WindowBackend::Wait(ThreadQueue& queue, std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline) {
    // Posts, sends, posts to the thread queue and advances of the manual clock wake the thread;
    // only timers are waited for by time.
    uint64_t now = Now64();
    uint64_t wait = deadline > now ? deadline - now : 0;
    if (deadline == UINT64_MAX) wait = UINT64_MAX;
    uint32_t threadTimer = 0;
    if (!IsManualClock() && NextThreadTimerDue(&threadTimer)) wait = std::min<uint64_t>(wait, threadTimer);
    if (wait == 0) return;
    if (wait == UINT64_MAX)
        queue.wake.wait(lock);
    else
        queue.wake.wait_for(lock, std::chrono::milliseconds(wait));
}

bool WindowBackend::TranslateMessage(const Message* message) {
    if (!message || message->message != WM_KEYDOWN) return false;
    Lock lock(lock_);
    ThreadQueue& queue = QueueOf(std::this_thread::get_id());
    if (queue.lastCharacters.empty() || queue.last.window != message->window ||
        queue.last.message != message->message || queue.last.lParam != message->lParam)
        return false;
    std::u16string characters = std::move(queue.lastCharacters);
    queue.lastCharacters.clear();
    PostCharacters(queue, message->window, characters, false, message->lParam);
    return true;
}

void WindowBackend::PostCharacters(ThreadQueue& queue, WindowHandle target, std::u16string_view characters, bool ime,
                                   LPARAM lParam) {
    for (size_t i = 0; i < characters.size(); ++i) {
        char16_t unit = characters[i];
        bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 1 < characters.size() && characters[i + 1] >= 0xDC00 &&
                    characters[i + 1] < 0xE000;
        if (pair) {
            uint32_t codePoint = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(characters[++i]) - 0xDC00);
            PostLocked(queue, Stamp(target, WM_UNICHAR, codePoint, lParam), {}, false);
            continue;
        }
        char bytes[2];
        size_t length = Utf16ToCp932(&unit, 1, bytes);
        if (length == 1 && bytes[0] == kCp932ReplacementByte && unit != u'?') {
            PostLocked(queue, Stamp(target, WM_UNICHAR, unit, lParam), {}, false);
        } else if (ime) {
            WPARAM code = length == 2 ? WPARAM((unsigned char)bytes[0]) << 8 | (unsigned char)bytes[1]
                                      : WPARAM((unsigned char)bytes[0]);
            PostLocked(queue, Stamp(target, WM_IME_CHAR, code, lParam), {}, false);
        } else {
            for (size_t b = 0; b < length; ++b)
                PostLocked(queue, Stamp(target, WM_CHAR, (unsigned char)bytes[b], lParam), {}, false);
        }
    }
}

LRESULT WindowBackend::DispatchMessage(const Message* message) {
    if (!message || !message->window) return 0;
    Lock lock(lock_);
    WindowRecord* record = Find(message->window);
    if (!record) return 0;
    WindowProcedure procedure = record->procedure;
    lock.unlock();
    return CallWindowProc(procedure, message->window, message->message, message->wParam, message->lParam);
}

int32_t WindowBackend::RunMessageLoop() {
    Message message;
    while (GetMessage(&message)) {
        TranslateMessage(&message);
        DispatchMessage(&message);
    }
    return int32_t(message.wParam);
}

}  // namespace platform
