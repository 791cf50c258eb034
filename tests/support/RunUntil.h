#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

// Lets events (the engine's ticks among them) run until the condition holds; false when it did
// not within the bound. The bound is for a stuck run, not a timing.
inline bool RunUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
