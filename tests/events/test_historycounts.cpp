#include "events/HistoryCounts.h"

#include <gtest/gtest.h>

namespace {

HistoryRow Row(std::int64_t when, std::uint16_t serial, EventKind kind) {
    HistoryRow r;
    r.when = when;
    r.timed = true;
    r.serial = serial;
    r.kind = kind;
    return r;
}

// Granted, denied and the start of an alarm count per door and day; an alarm's end, other kinds
// and lines before any stamp do not.
TEST(HistoryCounts, PerDoorAndDay) {
    const std::vector<HistoryRow> rows = {
        Row(20261215080000, 0x00AB, EventKind::Granted),
        Row(20261215090000, 0x00AB, EventKind::Granted),
        Row(20261215091000, 0x00AB, EventKind::Denied),
        Row(20261215100000, 0x00AB, EventKind::Door),
        Row(20261215100500, 0x00AB, EventKind::Alarm),
        Row(20261215110000, 0x00AB, EventKind::Rex),
        Row(20261216080000, 0x00AB, EventKind::Granted),
        Row(20261215080000, 0x1A2B, EventKind::Denied),
        Row(0, 0x1A2B, EventKind::Granted),
    };
    const HistoryCounts counts = CountHistory(rows);
    ASSERT_EQ(counts.size(), 3u);
    const DayCounts front = counts.at({0x00AB, 20261215});
    EXPECT_EQ(front.granted, 2);
    EXPECT_EQ(front.denied, 1);
    EXPECT_EQ(front.alarms, 1);
    EXPECT_EQ(counts.at({0x00AB, 20261216}).granted, 1);
    EXPECT_EQ(counts.at({0x1A2B, 20261215}).denied, 1);

    // A name that would run as a formula or holds a comma stays one text field.
    EXPECT_EQ(HistoryCountsCsv(counts, {{0x00AB, "Front"}, {0x1A2B, "=Store, back"}}),
              "\xEF\xBB\xBF"
              "Day,Controller,Granted,Denied,Alarms\r\n"
              "2026-12-15,00AB Front,2,1,1\r\n"
              "2026-12-16,00AB Front,1,0,0\r\n"
              "2026-12-15,\"1A2B =Store, back\",0,1,0\r\n");
}

} // namespace
