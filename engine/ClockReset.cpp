#include "engine/ClockReset.h"

#include <algorithm>
#include <cstdlib>

namespace {

qint64 FloorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Local days counted so that each one begins at the daily time.
qint64 DailyIndex(const ClockReading& r, QTime dailyAt) {
    const qint64 localSecs = FloorDiv(r.utcMs, 1000) + r.utcOffsetSecs;
    return FloorDiv(localSecs - dailyAt.msecsSinceStartOfDay() / 1000, 86400);
}

} // namespace

ClockReading ReadClocks(const IClock& clock) {
    const QDateTime t = clock.now();
    return {t.toMSecsSinceEpoch(), t.offsetFromUtc(), clock.monotonicMs()};
}

bool ClockReadingDue(const ClockWatch& watch, qint64 monotonicMs) {
    return !watch.last || monotonicMs - watch.last->monotonicMs >= kClockWatchIntervalMs;
}

ClockDecision DecideClockReset(const ClockWatch& watch, const ClockReading& now, QTime dailyAt) {
    ClockDecision d{ClockReset::None, watch};
    ClockWatch& next = d.watch;
    next.last = now;
    const qint64 day = DailyIndex(now, dailyAt);
    if (!watch.last) {
        next.dailyDone = day;
        return d;
    }
    const ClockReading& before = *watch.last;
    const qint64 drift = (now.utcMs - before.utcMs) - (now.monotonicMs - before.monotonicMs);
    const bool jumped = std::llabs(drift) > kClockJumpMs;
    // After a jump the wall clock is right again and its own day counts; otherwise a change to
    // winter time, which turns the local time back, must not bring the daily time round twice.
    next.dailyDone = jumped ? day : std::max(watch.dailyDone, day);

    ClockReset reason = watch.deferred;
    if (day > watch.dailyDone)
        reason = std::max(reason, ClockReset::Daily);
    if (now.utcOffsetSecs != before.utcOffsetSecs)
        reason = std::max(reason, ClockReset::TimeZoneChange);
    if (jumped)
        reason = ClockReset::PcClockCorrected;
    if (reason == ClockReset::None)
        return d;

    const qint64 minute = FloorDiv(now.utcMs, 60'000);
    if (watch.resetMinute == minute) {
        next.deferred = reason;
        return d;
    }
    next.deferred = ClockReset::None;
    next.resetMinute = minute;
    d.reset = reason;
    return d;
}

std::string ClockResetMessage(ClockReset reset) {
    switch (reset) {
    case ClockReset::Daily:
        return "*Clock set: daily|";
    case ClockReset::TimeZoneChange:
        return "*Clock set: time zone change|";
    case ClockReset::PcClockCorrected:
        return "*Clock set: PC clock corrected|";
    case ClockReset::None:
        break;
    }
    return {};
}
