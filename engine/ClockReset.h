#pragma once

#include "data/Clock.h"

#include <QTime>

#include <optional>
#include <string>

// One look at the PC's clocks.
struct ClockReading {
    qint64 utcMs = 0;       // the wall clock, milliseconds since 1970-01-01 UTC
    int utcOffsetSecs = 0;  // local time minus UTC
    qint64 monotonicMs = 0; // IClock::monotonicMs
};

ClockReading ReadClocks(const IClock& clock);

// Why the controller's clock is to be set again; a later reason outranks an earlier one when
// several hold at once.
enum class ClockReset { None, Daily, TimeZoneChange, PcClockCorrected };

// What the decision carries from one reading to the next. Each engine keeps its own.
struct ClockWatch {
    std::optional<ClockReading> last;       // none before the first reading
    qint64 dailyDone = 0;                   // the latest local day whose daily time is dealt with
    std::optional<qint64> resetMinute;      // UTC minute of the latest reset
    ClockReset deferred = ClockReset::None; // met a reset in the same minute; waits for the next
};

struct ClockDecision {
    ClockReset reset = ClockReset::None;
    ClockWatch watch; // the state for the next reading
};

inline const QTime kDefaultDailyClockTime{3, 30};
// A wall clock that moves more than this against the monotonic one has been set by hand or NTP.
inline constexpr qint64 kClockJumpMs = 60'000;

// The local time costs tens of microseconds to read; a look once a second is enough.
inline constexpr qint64 kClockWatchIntervalMs = 1000;

// True when the watch wants a new reading at this monotonic time.
bool ClockReadingDue(const ClockWatch& watch, qint64 monotonicMs);

// Whether the controller's clock is to be set at this reading, and why: once a day when the
// local time reaches dailyAt (also when the PC slept through it, and once only when a change
// to winter time repeats it); when the UTC offset has changed; when the wall clock has jumped
// against the monotonic one. Never twice in the same minute: a reason that comes within the
// minute of the last reset waits for the next minute. The first reading only starts the watch.
ClockDecision DecideClockReset(const ClockWatch& watch, const ClockReading& now, QTime dailyAt);

// The system message that tells why the clock is set: "*Clock set: daily|" and so on.
std::string ClockResetMessage(ClockReset reset);
