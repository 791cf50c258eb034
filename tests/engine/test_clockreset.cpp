/*
 * Checks when and why the controller's clock is set, first as a decision on its own and then
 * through the engine. The table feeds runs of wall and monotonic readings to DecideClockReset,
 * handing the returned watch on from one reading to the next. The engine tests move a fixed clock
 * between steps and compare the system queue, the op codes and the clock frames on the line. They
 * rely on bringOnline leaving the queues and the op list empty.
 */
#include "EngineFixture.h"

#include "engine/ClockReset.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>
#include <vector>

namespace {

constexpr auto None = ClockReset::None;
constexpr auto Daily = ClockReset::Daily;
constexpr auto Zone = ClockReset::TimeZoneChange;
constexpr auto Corrected = ClockReset::PcClockCorrected;

// Wall and monotonic time together tell the reasons apart. From 10:00:00 to 10:01:01.010 in 0.01 s
// the wall clock gained 61 s too much, a correction; 10:01:00.010 is exactly 60 s off and passes.
// From 01:59:59.990+01:00 to 03:00:00+02:00 just 10 ms went by in UTC while the offset changed, so
// it is a zone change.
struct Reading {
    const char* wall;  // local time with its UTC offset
    // Keeps counting through sleep in these rows: 23:00 to 07:00 comes with 28800 s, so the night
    // is no correction.
    double monotonicS; // seconds on the monotonic clock
    // A reason that falls in the minute of the last set waits for the next minute: after a daily
    // set at 03:30:00, a zone change seen at 04:30:20+02:00 is reported at 04:31:00.
    ClockReset expect; // the decision at this reading
};

struct Case {
    const char* name;
    const char* dailyAt;
    std::vector<Reading> readings;
};

// Each row is a run of readings from a fresh watch; the first reading only starts it.
const Case kCases[] = {
    {"ordinary steps set nothing",
     "03:30",
     {{"2025-03-14T10:00:00+01:00", 0, None},
      {"2025-03-14T10:00:00.010+01:00", 0.01, None},
      {"2025-03-14T11:00:00.010+01:00", 3600.01, None}}},
    {"the daily time reached, then not again until the next day",
     "03:30",
     {{"2025-03-14T03:29:59.990+01:00", 0, None},
      {"2025-03-14T03:30:00+01:00", 0.01, Daily},
      {"2025-03-14T03:30:00.010+01:00", 0.02, None},
      {"2025-03-14T03:31:00+01:00", 60.01, None},
      {"2025-03-15T03:29:59+01:00", 86399.01, None},
      {"2025-03-15T03:30:00+01:00", 86400.01, Daily}}},
    {"another daily time",
     "23:05",
     {{"2025-03-14T23:04:59+01:00", 0, None}, {"2025-03-14T23:05:00+01:00", 1, Daily}}},
    {"the daily time crossed while the PC slept",
     "03:30",
     {{"2025-03-14T23:00:00+01:00", 0, None},
      {"2025-03-15T07:00:00+01:00", 28800, Daily},
      {"2025-03-15T07:00:00.010+01:00", 28800.01, None}}},
    {"three days asleep make one set",
     "03:30",
     {{"2025-03-14T23:00:00+01:00", 0, None},
      {"2025-03-18T07:00:00+01:00", 3 * 86400 + 28800, Daily},
      {"2025-03-18T07:00:00.010+01:00", 3 * 86400 + 28800.01, None}}},
    {"summer time begins",
     "03:30",
     {{"2025-03-30T01:59:59.990+01:00", 0, None},
      {"2025-03-30T03:00:00+02:00", 0.01, Zone},
      {"2025-03-30T03:00:00.010+02:00", 0.02, None},
      {"2025-03-30T03:30:00+02:00", 1800.01, Daily}}},
    {"summer time ends",
     "03:30",
     {{"2025-10-26T02:59:59.990+02:00", 0, None},
      {"2025-10-26T02:00:00+01:00", 0.01, Zone},
      {"2025-10-26T02:00:00.010+01:00", 0.02, None},
      {"2025-10-26T03:30:00+01:00", 5400.01, Daily}}},
    {"summer time skips the daily time: one set",
     "02:30",
     {{"2025-03-30T01:59:59.990+01:00", 0, None},
      {"2025-03-30T03:00:00+02:00", 0.01, Zone},
      {"2025-03-30T04:00:00+02:00", 3600.01, None}}},
    {"winter time repeats the daily time: one daily set",
     "02:30",
     {{"2025-10-26T02:29:59+02:00", 0, None},
      {"2025-10-26T02:30:00+02:00", 1, Daily},
      {"2025-10-26T02:00:00+01:00", 1801, Zone},
      {"2025-10-26T02:30:00+01:00", 3601, None},
      {"2025-10-26T02:31:00+01:00", 3661, None}}},
    {"PC clock set forwards",
     "03:30",
     {{"2025-03-14T10:00:00+01:00", 0, None},
      {"2025-03-14T10:01:01.010+01:00", 0.01, Corrected},
      {"2025-03-14T10:01:01.020+01:00", 0.02, None}}},
    {"PC clock set backwards",
     "03:30",
     {{"2025-03-14T10:00:00+01:00", 0, None},
      {"2025-03-14T09:58:58.990+01:00", 0.01, Corrected},
      {"2025-03-14T09:58:59+01:00", 0.02, None}}},
    {"a change of one minute or less is left to the daily set",
     "03:30",
     {{"2025-03-14T10:00:00+01:00", 0, None},
      {"2025-03-14T10:01:00.010+01:00", 0.01, None},
      {"2025-03-14T10:00:00.020+01:00", 0.02, None}}},
    {"PC clock set forwards over the daily time: one set",
     "03:30",
     {{"2025-03-14T03:00:00+01:00", 0, None},
      {"2025-03-14T04:00:00+01:00", 0.01, Corrected},
      {"2025-03-14T04:00:00.010+01:00", 0.02, None}}},
    {"PC clock set back a day: the daily time comes again",
     "03:30",
     {{"2025-03-15T03:00:00+01:00", 0, None},
      {"2025-03-14T03:00:00+01:00", 0.01, Corrected},
      {"2025-03-14T03:30:00+01:00", 1800.01, Daily}}},
    {"offset and wall clock changed at once: one set",
     "03:30",
     {{"2025-03-14T10:00:00+01:00", 0, None},
      {"2025-03-14T12:00:00+02:00", 0.01, Corrected},
      {"2025-03-14T12:00:00.010+02:00", 0.02, None}}},
    {"a time zone change in the minute of the daily set waits for the next minute",
     "03:30",
     {{"2025-03-14T03:29:59+01:00", 0, None},
      {"2025-03-14T03:30:00+01:00", 1, Daily},
      {"2025-03-14T04:30:20+02:00", 21, None},
      {"2025-03-14T04:30:59.990+02:00", 60.99, None},
      {"2025-03-14T04:31:00+02:00", 61, Zone},
      {"2025-03-14T04:31:00.010+02:00", 61.01, None}}},
    {"a correction in the minute of the last set waits for the next minute",
     "03:30",
     {{"2025-03-14T03:29:59+01:00", 0, None},
      {"2025-03-14T03:30:00+01:00", 1, Daily},
      {"2025-03-14T03:30:05+01:00", 67, None},
      {"2025-03-14T03:31:00+01:00", 122, Corrected},
      {"2025-03-14T03:31:01+01:00", 123, None}}},
};

TEST(ClockReset, DecisionTable) {
    for (const Case& c : kCases) {
        const QTime dailyAt =
            QTime::fromString(QString::fromLatin1(c.dailyAt), QStringLiteral("HH:mm"));
        ASSERT_TRUE(dailyAt.isValid()) << c.name;
        ClockWatch watch;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            const Reading& r = c.readings[i];
            const QDateTime wall =
                QDateTime::fromString(QString::fromLatin1(r.wall), Qt::ISODateWithMs);
            ASSERT_TRUE(wall.isValid()) << c.name << ": " << r.wall;
            // Milliseconds since the epoch, offset in seconds, monotonic milliseconds. Rounding
            // matters because a value such as 3600.01 has no exact binary form, and cutting the
            // product off could lose a millisecond.
            const ClockReading reading{wall.toMSecsSinceEpoch(), wall.offsetFromUtc(),
                                       std::llround(r.monotonicS * 1000)};
            const ClockDecision d = DecideClockReset(watch, reading, dailyAt);
            EXPECT_EQ(ClockResetMessage(d.reset), ClockResetMessage(r.expect))
                << c.name << ", at " << r.wall;
            // Without this each reading would meet a fresh watch, and no reason would ever be
            // found.
            watch = d.watch;
        }
    }
}

using ClockTask = EngineTest;

// The hour, minute and second bytes of the last clock frame on the line, as BCD hex.
std::string LastClockFrameTime(const FakeLine& line) {
    // Searched from the back, since earlier sets, such as the one after the load, leave frames
    // too.
    for (auto it = line.writes.rbegin(); it != line.writes.rend(); ++it)
        if (it->size() == 14 && (*it)[2] == 0x03 && (*it)[3] == 0x02)
            return BytesToHex(it->substr(5, 3));
    return {};
}

TEST_F(ClockTask, EachReasonQueuesItsMessageAndSetsTheClock) {
    // One second before the daily time. The fixed offset keeps the test independent of the PC's
    // own time zone.
    clock.set(QDateTime(QDate(2025, 3, 14), QTime(10, 4, 59), QTimeZone(3600)));
    comms->SetDailyClockTime(QTime(10, 5));
    bringOnline();

    clock.advance(1000);
    comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "*Clock set: daily|*Data set|");
    // The frame has the second first: 10:05:00 goes out as 00 05 10.
    EXPECT_EQ(LastClockFrameTime(*line), "00 05 10 ");

    comms->SysQueue().clear();
    // Lets the minute of the daily set pass, as the zone change would wait within it. 10:06:00
    // then becomes 11:06:00 at the new offset, the same instant.
    clock.advance(60'000);
    clock.set(clock.now().toOffsetFromUtc(7200));
    comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "*Clock set: time zone change|*Data set|");
    EXPECT_EQ(LastClockFrameTime(*line), "00 06 11 ");

    comms->SysQueue().clear();
    clock.advance(1000);
    // An hour back from 11:06:01 while one second really passed. 10:06 is not the minute of the
    // last set, so this reason need not wait.
    clock.set(clock.now().addSecs(-3600));
    comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "*Clock set: PC clock corrected|*Data set|");
    EXPECT_EQ(LastClockFrameTime(*line), "01 06 10 ");

    ctrl.ops.clear();
    // With the set done, the next step is a plain poll: the correction is neither repeated nor
    // left pending.
    comms->EngineStep();
    EXPECT_EQ(ctrl.ops, std::vector<std::string>{"05 01"});
    EXPECT_EQ(rec->SetClockPending, 0);
    EXPECT_EQ(comms->SysQueue(), "*Clock set: PC clock corrected|*Data set|");
}

TEST_F(ClockTask, TheClockWaitsForItsPlaceInTheTaskOrder) {
    comms->SetDailyClockTime(QTime(10, 5));
    bringOnline();
    // The card write and the daily time, 10:00 plus five minutes, are due at the same step. The
    // card goes first, the clock second and the poll last, one task a step.
    rec->Users[7].SendPending = 1;
    clock.advance(5 * 60'000);
    for (int i = 0; i < 3; ++i)
        comms->EngineStep();
    EXPECT_EQ(ctrl.ops, (std::vector<std::string>{"04 02", "03 02", "05 01"}));
    EXPECT_EQ(comms->SysQueue(), "*Clock set: daily|*Data set|");
}

TEST_F(ClockTask, OfflineTheLoadSetsTheClockWithoutAReason) {
    comms->SetDailyClockTime(QTime(10, 5));
    bringOnline();
    // Nobody answers while the daily time passes, so the engine meets 10:05 offline.
    answering = false;
    rec->Online = 0;
    comms->LoseController();
    comms->EngineStep();
    clock.advance(5 * 60'000);
    comms->EngineStep();
    answering = true;
    comms->EngineStep();
    comms->EngineStep();
    comms->EngineStep(); // load, then the clock
    // The set that follows a load is part of coming back online, so the file message is followed
    // by "Data set" alone and no reason is given.
    EXPECT_EQ(comms->SysQueue().find("Clock set"), std::string::npos) << comms->SysQueue();
    EXPECT_NE(comms->SysQueue().find("*System file found!|*Data set|"), std::string::npos)
        << comms->SysQueue();
}

} // namespace
