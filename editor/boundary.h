#pragma once
// The boundary where Qt calls the editor's code. Every slot and lambda the editor connects
// (Connect), every call it queues or delays (Post, Later), and the body of every event handler
// and other virtual of Qt that its widgets override (GuardEvent, Guarded, GuardedOr) runs
// through one guard, so that nothing the editor's code throws goes back into Qt's frames, which
// keep no cleanup for an exception passing through them. A failure caught here goes to the
// application's handler: the frame is given back, a progress it left open ends, and the failure
// is told once, after whatever the handler showed itself.
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <utility>

#include "platform/boundary.h"

// Runs the body; true when it ended normally, false when it threw and the failure was handled.
template <class Body>
bool Guarded(Body&& body) {
    return platform::RunAtBoundary(std::forward<Body>(body));
}

// The body of an event handler: a close whose body failed is not taken, so the window stays.
template <class Body>
void GuardEvent(QEvent* event, Body&& body) {
    if (!Guarded(std::forward<Body>(body)) && event && event->type() == QEvent::Close) event->ignore();
}

// The body of a virtual that answers Qt: the fallback when the body failed.
template <class T, class Body>
T GuardedOr(T fallback, Body&& body) {
    T result = std::move(fallback);
    Guarded([&]() { result = body(); });
    return result;
}

// f wrapped in the guard, callable with the arguments f takes, so that Qt hands it a signal's
// arguments as it would hand them to f.
template <class F>
struct GuardedCall {
    F f;
    template <class... Args>
    auto operator()(Args&&... args) -> decltype(void(std::declval<F&>()(std::forward<Args>(args)...))) {
        Guarded([&]() { f(std::forward<Args>(args)...); });
    }
};

template <class F>
GuardedCall<F> Guard(F f) {
    return GuardedCall<F>{std::move(f)};
}

// Every connection of the editor to a signal: f runs guarded, in the context's thread.
template <class Sender, class Signal, class F>
QMetaObject::Connection Connect(const Sender* sender, Signal signal, const QObject* context, F f,
                                Qt::ConnectionType type = Qt::AutoConnection) {
    return QObject::connect(sender, signal, context, Guard(std::move(f)), type);
}

// f queued to the context's thread (or run at once on it, as the type says), guarded.
template <class F>
void Post(QObject* context, F f, Qt::ConnectionType type = Qt::QueuedConnection) {
    QMetaObject::invokeMethod(context, Guard(std::move(f)), type);
}

// f run after `ms` milliseconds (0: after the current event), guarded, unless the context went.
template <class F>
void Later(int ms, const QObject* context, F f) {
    QTimer::singleShot(ms, context, Guard(std::move(f)));
}
