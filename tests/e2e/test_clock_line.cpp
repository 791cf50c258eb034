#include "LineFixture.h"

#include <QTimeZone>

namespace {

using ClockLine = LineTest;

TEST_F(ClockLine, ClockIsSetAtTheDailyTimeAndAfterAnOffsetChange) {
    clock.set(QDateTime(QDate(2025, 3, 29), QTime(3, 29, 59), QTimeZone(3600)));
    storeFile();
    startSim({"00AB"});
    startEngine();
    ASSERT_TRUE(runUntil([&] { return onlineAndPolling(); }));
    EXPECT_EQ(sim->dump("00AB").clock, "2025-03-29T03:29:59");

    clock.advance(1000);
    ASSERT_TRUE(runUntil([&] { return count(sysQueue(), "*Data set|") == 2; }));
    EXPECT_EQ(sim->dump("00AB").clock, "2025-03-29T03:30:00");

    // A minute on, summer time begins: an hour later on the wall.
    clock.advance(60'000);
    clock.set(clock.now().toOffsetFromUtc(7200));
    ASSERT_TRUE(runUntil([&] { return count(sysQueue(), "*Data set|") == 3; }));
    const SimDump d = sim->dump("00AB");
    EXPECT_EQ(d.clock, "2025-03-29T04:31:00");
    EXPECT_EQ(d.weekday, 6); // Saturday

    ASSERT_TRUE(runUntil([&] { return onlineAndPolling(); }));
    EXPECT_EQ(sysQueue(), "*Controller found ... getting SN...|"
                          "*Serial Number discovered:00AB|"
                          "*System file found!|"
                          "*Data set|"
                          "*Clock set: daily|"
                          "*Data set|"
                          "*Clock set: time zone change|"
                          "*Data set|");
}

} // namespace
