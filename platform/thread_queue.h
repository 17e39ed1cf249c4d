#pragma once
// Per-thread message queues: messages posted to a thread (or to a window that a thread owns),
// retrieved in order with GetMessage or PeekMessage; thread timers that turn into WM_TIMER
// messages when due; the post time of the last retrieved message. Threads are named by
// 32-bit ids of our own. Thread starts the library's worker threads with their queue in place
// before they run, so that a message posted right after the start is never lost, and can wait
// for a thread's end with a time limit.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/event.h"

namespace platform {

using WindowHandle = void*;

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;

struct ThreadMessage {
    WindowHandle window = nullptr;  // null for a thread message
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    uint32_t time = 0;  // process clock at posting (at retrieval for WM_TIMER)
};

// The calling thread's id (never 0); the first call on a thread gives it its queue.
uint32_t GetCurrentThreadId();

// False when the thread has no queue (it never asked for one, or it has ended).
bool PostThreadMessage(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Waits for the calling thread's next message. 0 when it is WM_QUIT, 1 otherwise.
int GetMessage(ThreadMessage* message);
// The next message without waiting; false when there is none. remove false leaves it queued.
bool PeekMessage(ThreadMessage* message, bool remove = true);
// The post time of the message the calling thread retrieved last.
uint32_t GetMessageTime();

// A timer of the calling thread: a WM_TIMER (wParam the id) is delivered when it is due and no
// posted message waits; then it is due again one period later. Returns the id, or 0 when there
// was no memory for the timer.
uint32_t SetThreadTimer(uint32_t periodMs);
bool KillThreadTimer(uint32_t timerId);

// Waits until the thread has retrieved every message posted to it, no timer of it is due, and
// it waits in GetMessage again; false when that did not happen within the time. Tests use it to
// let a thread finish what a clock advance handed it.
bool WaitForThreadIdle(uint32_t threadId, uint32_t timeoutMs);

// Something that waits for a thread's messages elsewhere than in GetMessage (the window
// layer's loops, Qt's event loop) and must look at the thread's queue as soon as a message is
// posted to it. Called on the posting thread right after each post (with no lock of the queue
// held), and after every advance of the manual clock. The queue keeps the waker alive while it
// calls it.
class ThreadQueueWaker {
  public:
    virtual ~ThreadQueueWaker() = default;
    virtual void OnThreadQueuePosted() = 0;
};
// False when the thread has no queue.
bool AddThreadQueueWaker(uint32_t threadId, std::shared_ptr<ThreadQueueWaker> waker);
// No call starts after this returns; one that began before may still be running, so a waker
// whose owner goes away must make itself harmless first.
void RemoveThreadQueueWaker(uint32_t threadId, const ThreadQueueWaker* waker);
// Milliseconds of the process clock until the calling thread's next thread timer is due (0:
// due now); false when it has no timer.
bool NextThreadTimerDue(uint32_t* milliseconds);

// Windows as message targets: a window handle bound to the thread that owns it. Posting to a
// window puts the message, with the window, into that thread's queue.
void BindWindowToThread(WindowHandle window, uint32_t threadId);
void UnbindWindow(WindowHandle window);
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// A thread started with its message queue ready. Destroying the object detaches a thread
// that is still running. An entry that throws ends its thread with the exit code -1.
class Thread {
  public:
    using Entry = int (*)(void* parameter);
    // Null when the thread cannot be started (memory out among the causes).
    static std::unique_ptr<Thread> Start(Entry entry, void* parameter);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    uint32_t GetId() const { return m_id; }
    // True when the thread ended within the time; its entry's result is then GetExitCode.
    bool Wait(uint32_t timeoutMs);
    int GetExitCode() const;

  private:
    struct Control;
    Thread() = default;
    uint32_t m_id = 0;
    std::shared_ptr<Control> m_control;  // shared with the running thread
};

}  // namespace platform
