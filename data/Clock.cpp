#include "data/Clock.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <time.h>
#endif

qint64 SystemClock::monotonicMs() const {
#ifdef Q_OS_WIN
    return static_cast<qint64>(GetTickCount64()); // includes sleep and hibernation
#else
#ifdef CLOCK_BOOTTIME
    // CLOCK_MONOTONIC stands still while the PC sleeps; waking would look like a clock change.
    constexpr clockid_t kClock = CLOCK_BOOTTIME;
#else
    constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
    timespec ts{};
    clock_gettime(kClock, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
}
