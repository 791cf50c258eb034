#pragma once

#include <QObject>

#include <functional>
#include <utility>

class QThreadPool;

// Qt's queues hand data from one thread to another with locks the thread sanitizer cannot see,
// as Qt is not built with it. In a sanitizer build these calls tell it of each hand-over (the
// receiving side is told by a hook on every event delivered); elsewhere they cost nothing.
namespace HandOver {
#if defined(__SANITIZE_THREAD__)
#define TARVIK_HAND_OVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVIK_HAND_OVER 1
#endif
#endif

#ifdef TARVIK_HAND_OVER
// What this thread wrote so far is handed to another thread.
void Give();
// What other threads handed over is seen from here on.
void Take();
#else
inline void Give() {}
inline void Take() {}
#endif

#ifdef TARVIK_HAND_OVER
// Handed over once Qt has moved it into the call it queues.
template <typename Fn> struct Handed {
    Fn fn;
    explicit Handed(Fn f) : fn(std::move(f)) {}
    Handed(Handed&& other) noexcept : fn(std::move(other.fn)) { Give(); }
    void operator()() { fn(); }
};
#endif

// Runs fn on context's thread from its event loop.
template <typename Fn>
void Invoke(QObject* context, Fn fn, Qt::ConnectionType type = Qt::QueuedConnection) {
#ifdef TARVIK_HAND_OVER
    QMetaObject::invokeMethod(context, Handed<Fn>(std::move(fn)), type);
#else
    QMetaObject::invokeMethod(context, std::move(fn), type);
#endif
}
// Runs job on one of pool's threads: what this thread wrote before is seen there, and what the
// job wrote is seen by whoever waits for the pool.
void Start(QThreadPool& pool, std::function<void()> job);
} // namespace HandOver
