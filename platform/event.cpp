#include "platform/event.h"

#include <chrono>
#include <memory>

#include "platform/lock_end.h"

namespace platform {

// A WaitAny call: woken by a Set of any of its events.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;

    void Notify() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            woken = true;
        }
        wake.notify_all();
    }
};

// A WaitAny call's place in one event's list of waiters: registering and leaving take no memory.
struct Event::WaiterLink {
    Waiter* waiter = nullptr;
    WaiterLink* previous = nullptr;
    WaiterLink* next = nullptr;
    bool linked = false;
};

namespace {

// With the event's mutex held.
template <class Link>
void LinkFirst(Link*& first, Link& link) {
    link.previous = nullptr;
    link.next = first;
    if (first) first->previous = &link;
    first = &link;
    link.linked = true;
}

template <class Link>
void Unlink(Link*& first, Link& link) {
    if (!link.linked) return;
    if (link.previous) {
        link.previous->next = link.next;
    } else {
        first = link.next;
    }
    if (link.next) link.next->previous = link.previous;
    link.previous = link.next = nullptr;
    link.linked = false;
}

}  // namespace

Event::Event(bool manualReset, bool initiallySignalled) : m_manualReset(manualReset), m_signalled(initiallySignalled) {}

Event::~Event() { TellLockEnded(&m_mutex); }

void Event::Set() {
    // Everything is done under the mutex: a waiter may destroy the event as soon as it returns.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = true;
    for (WaiterLink* link = m_waiters; link; link = link->next) link->waiter->Notify();
    if (m_manualReset) {
        m_changed.notify_all();
    } else {
        m_changed.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = false;
}

bool Event::IsSignalled() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_signalled;
}

bool Event::TryTake() {
    if (!m_signalled) return false;
    if (!m_manualReset) m_signalled = false;
    return true;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs == INFINITE_WAIT) {
        m_changed.wait(lock, [this] { return m_signalled; });
    } else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; })) {
        return false;
    }
    return TryTake();
}

int Event::WaitAny(Event* const* events, int count, uint32_t timeoutMs) {
    if (count <= 0) return WAIT_TIMED_OUT;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Waiter waiter;
    // One link per event, in this frame for the usual few events; more are had before any event
    // knows of this call, so that nothing is left registered when they cannot be.
    constexpr int kLinksInFrame = 8;
    WaiterLink inFrame[kLinksInFrame];
    std::unique_ptr<WaiterLink[]> more;
    if (count > kLinksInFrame) more.reset(new WaiterLink[size_t(count)]);
    WaiterLink* links = more ? more.get() : inFrame;
    for (int i = 0; i < count; ++i) links[i].waiter = &waiter;
    for (;;) {
        // Register with every event and look for a signal in one pass per event, so that a
        // Set between the look and the wait still wakes this call.
        int found = WAIT_TIMED_OUT;
        for (int i = 0; i < count && found == WAIT_TIMED_OUT; ++i) {
            Event* event = events[i];
            std::lock_guard<std::mutex> guard(event->m_mutex);
            if (event->TryTake()) {
                found = i;
            } else {
                LinkFirst(event->m_waiters, links[i]);
            }
        }
        bool timedOut = false;
        if (found == WAIT_TIMED_OUT) {
            std::unique_lock<std::mutex> lock(waiter.mutex);
            if (timeoutMs == INFINITE_WAIT) {
                waiter.wake.wait(lock, [&waiter] { return waiter.woken; });
            } else {
                timedOut = !waiter.wake.wait_until(lock, deadline, [&waiter] { return waiter.woken; });
            }
            waiter.woken = false;
        }
        for (int i = 0; i < count; ++i) {
            Event* event = events[i];
            std::lock_guard<std::mutex> guard(event->m_mutex);
            Unlink(event->m_waiters, links[i]);
        }
        if (found != WAIT_TIMED_OUT) return found;
        if (timedOut) {
            // A signal that came with the time-out still counts.
            for (int i = 0; i < count; ++i) {
                std::lock_guard<std::mutex> guard(events[i]->m_mutex);
                if (events[i]->TryTake()) return i;
            }
            return WAIT_TIMED_OUT;
        }
    }
}

}  // namespace platform
