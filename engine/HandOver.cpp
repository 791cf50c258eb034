#include "engine/HandOver.h"

#include <QRunnable>
#include <QThreadPool>

namespace {
// Reads nothing of its job before the hand-over is seen.
class HandedRun final : public QRunnable {
public:
    explicit HandedRun(std::function<void()> job) : m_job(std::move(job)) {}
    void run() override {
        HandOver::Take();
        m_job();
        HandOver::Give();
    }

private:
    std::function<void()> m_job;
};
} // namespace

void HandOver::Start(QThreadPool& pool, std::function<void()> job) {
    // Made before the hand-over, as the pool's thread reads it.
    auto* run = new HandedRun(std::move(job));
    Give();
    pool.start(run);
}

#ifdef TARVIK_HAND_OVER

#include <QCoreApplication>

extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
}

// Qt's hook on signals, as its library exports it.
struct QSignalSpyCallbackSet {
    using Begin = void (*)(QObject*, int, void**);
    using End = void (*)(QObject*, int);
    Begin signal_begin_callback;
    Begin slot_begin_callback;
    End signal_end_callback;
    End slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbacks);

namespace {
// One point of hand-over for the whole program: coarser than each queue, which may hide a race
// between two hand-overs, never report one that is not there.
char g_point;

void OnSignal(QObject*, int, void**) {
    // A queued connection copies the arguments and posts them after this.
    __tsan_release(&g_point);
}

bool OnEvent(void**) {
    __tsan_acquire(&g_point);
    return false;
}

QSignalSpyCallbackSet g_callbacks{OnSignal, nullptr, nullptr, nullptr};

const bool g_hooked = [] {
    qt_register_signal_spy_callbacks(&g_callbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, OnEvent);
    return true;
}();
} // namespace

void HandOver::Give() {
    __tsan_release(&g_point);
}

void HandOver::Take() {
    __tsan_acquire(&g_point);
}

#endif
