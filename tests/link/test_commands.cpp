#include "link/Commands.h"
#include "link/FrameLink.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>

namespace {

TEST(Commands, TaskCommandBytes) {
    const struct {
        const char* what;
        ByteString command;
        const char* hex;
    } cases[] = {
        {"ReadConf", ReadConfCommand(), "01 04 03 00 00 00 00 00 08 00 00 00 "},
        {"SetConfLo", SetConfLoCommand(0x05, 0x0A, 0x1E, 0xFF),
         "01 04 02 00 05 0A 1E FF 08 00 00 00 "},
        {"SetConfHi", SetConfHiCommand(0xA5), "01 04 02 00 A5 00 00 00 08 04 00 00 "},
        {"ReadCards 0", ReadCardsCommand(0), "01 04 01 00 00 00 00 00 00 00 00 00 "},
        {"ReadCards 67", ReadCardsCommand(67), "01 04 01 00 00 00 00 00 01 0C 00 00 "},
        {"ReadCards 511", ReadCardsCommand(511), "01 04 01 00 00 00 00 00 07 FC 00 00 "},
        {"SendCards 5", SendCardsCommand(5, 0x0C303901), "01 04 02 00 0C 30 39 01 00 14 00 00 "},
        {"SendCards empty", SendCardsCommand(511, 0), "01 04 02 00 00 00 00 00 07 FC 00 00 "},
        {"ReloadConf", ReloadConfCommand(), "01 02 03 00 00 00 00 00 00 00 00 00 "},
        {"GetLogEvents", GetLogEventsCommand(3583, 5), "01 05 02 00 0D FF 00 05 00 00 00 00 "},
        {"GetLogEvents wrap", GetLogEventsCommand(0, 3583), "01 05 02 00 00 00 0D FF 00 00 00 00 "},
        {"GetBufferPointers", GetBufferPointersCommand(), "01 05 01 00 00 00 00 00 00 00 00 00 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BytesToHex(c.command), c.hex);
    }
}

TEST(Commands, ClockIsBcdWithYearInCycleAndWeekday) {
    const struct {
        QDate date;
        QTime time;
        const char* hex;
    } cases[] = {
        // Tuesday; a leap year leaves bits 7 and 6 of the day byte clear
        {{2024, 3, 5}, {14, 7, 9}, "01 03 02 00 09 07 14 05 43 00 00 00 "},
        // Wednesday, year in cycle 1
        {{2025, 12, 31}, {23, 59, 58}, "01 03 02 00 58 59 23 71 72 00 00 00 "},
        // Saturday (weekday 6), year in cycle 2, midnight
        {{2022, 1, 1}, {0, 0, 0}, "01 03 02 00 00 00 00 81 C1 00 00 00 "},
        // Sunday is weekday 0
        {{2026, 10, 4}, {8, 30, 0}, "01 03 02 00 00 30 08 84 10 00 00 00 "},
        // Monday, year in cycle 3
        {{2027, 3, 1}, {12, 0, 1}, "01 03 02 00 01 00 12 C1 23 00 00 00 "},
    };
    for (const auto& c : cases) {
        const QDateTime t(c.date, c.time);
        SCOPED_TRACE(t.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(BytesToHex(BuildClockCommand(t)), c.hex);
    }
}

TEST(Commands, ClockFrameOnTheLine) {
    const ByteString command = BuildClockCommand(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(BytesToHex(BuildFrame(command, 1)), "55 01 03 02 00 09 07 14 05 43 00 00 00 09 ");
}

TEST(Commands, ReplyReaders) {
    // offsets 5..9 carry the data; the others are framing and must not leak in
    const ByteString reply = HexToBytes("55 01 04 03 00 0D FF 01 02 A5 11 22 33 44 ");
    const DoorSettings d = ReadDoorSettings(reply);
    EXPECT_EQ(d.DUT, 0x0D);
    EXPECT_EQ(d.DOT, 0xFF);
    EXPECT_EQ(d.AT, 0x01);
    EXPECT_EQ(d.ICS, 0x02);
    EXPECT_EQ(d.Options, 0xA5);

    EXPECT_EQ(ReadCardValue(HexToBytes("55 01 04 01 00 0C 30 39 01 00 00 00 00 00 ")), 0x0C303901u);
    EXPECT_EQ(ReadCardValue(reply), 0x0DFF0102u);

    const BufferPointers full =
        ReadBufferPointers(HexToBytes("55 01 05 01 00 0D FF 00 00 00 00 00 00 00 "));
    EXPECT_EQ(full.BufIn, 3583);
    EXPECT_EQ(full.BufOut, 0);
    const BufferPointers p = ReadBufferPointers(reply);
    EXPECT_EQ(p.BufIn, 0x0DFF);
    EXPECT_EQ(p.BufOut, 0x0102);
}

} // namespace
