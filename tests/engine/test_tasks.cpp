/*
 * Steps the engine against a simulated controller and checks which exchange each EngineStep chose
 * and what it left behind. A test sets pending flags or ring pointers in rec, steps, and then
 * reads ctrl.ops for the exchanges the controller answered, line->writes for the raw frames, the
 * two message queues and the saved system file. Setting ctrl.silent makes exchanges fail, which
 * drives Retries up until the eighth failure in a row takes the controller offline. All tests but
 * the first start from bringOnline, so their steps begin after discovery.
 */
#include "EngineFixture.h"

#include "data/CardCode.h"
#include "events/LogLine.h"

#include <QSignalSpy>

namespace {

using TaskTest = EngineTest;

// Gives the text of the newest signal, or an empty string when none was emitted, so a missing
// status fails the comparison instead of reading from an empty spy.
std::string Last(const QSignalSpy& spy) {
    return spy.isEmpty() ? std::string() : spy.last()[0].toString().toStdString();
}

TEST_F(TaskTest, NewControllerRunsReadConfCardsClockThenPolls) {
    // A card value holds the facility in the top byte, the number in the middle two and the flags
    // in the lowest: 0x0C303901 is facility 0C, number 0x3039 = 12345, flags 01. Positions 0 and
    // 511 are filled to show that both ends of the list are read.
    ctrl.cards[0] = 0x0C303901;
    ctrl.cards[511] = 0xAB000103;
    comms->EngineStep();
    comms->EngineStep();
    // The first two steps are discovery. Their exchanges are dropped so that index 0 below is the
    // configuration read.
    ctrl.ops.clear();
    for (int i = 0; i < 1 + 512 + 1 + 1; ++i) // ReadConf, the cards, the clock, a poll
        comms->EngineStep();
    ASSERT_EQ(ctrl.ops.size(), 515u);
    EXPECT_EQ(ctrl.ops[0], "04 03");
    EXPECT_EQ(ctrl.ops[1], "04 01");
    EXPECT_EQ(ctrl.ops[512], "04 01");
    EXPECT_EQ(ctrl.ops[513], "03 02");
    EXPECT_EQ(ctrl.ops[514], "05 01");
    EXPECT_EQ(comms->Busy(), 0);
    EXPECT_EQ(comms->SysQueue().substr(comms->SysQueue().size() - 10), "*Data set|");

    // Read back from the file, because the finished read must have been saved and not just held in
    // memory.
    TSystemRec saved{};
    LoadSystemFile(saved, sdf());
    EXPECT_EQ(saved.Users[0].Card, 0x0C303901u);
    EXPECT_EQ(saved.Users[511].Card, 0xAB000103u);
    EXPECT_EQ(saved.DUT, 5);
    EXPECT_EQ(saved.Options, 0x41);
    EXPECT_FALSE(AnyReadPending(saved));
    // The frames went out in position order.
    EXPECT_EQ(BytesToHex(line->writes[4]).substr(27, 6), "00 04 ");
}

TEST_F(TaskTest, ReadCardsStatusNamesTheHolderFromBeforeTheStep) {
    bringOnline();
    QSignalSpy status(comms.get(), &TfrmComms::statusText);
    rec->Users[3].Card = 0x0C303901;
    rec->Users[3].Name.set("Ann");
    rec->Users[3].ReadPending = 1;
    ctrl.cards[3] = 0x0C303901;
    comms->EngineStep();
    EXPECT_EQ(Last(status), "Read user Ann,card 0C:12345, Ann succesfully|");

    rec->Users[4].ReadPending = 1;
    rec->Users[9].ReadPending = 1;
    ctrl.cards[4] = 0x0C303900; // flags bit 0 clear: stored as read, shown as empty
    comms->EngineStep();
    EXPECT_EQ(Last(status), "Read user User nr.4,card empty succesfully|");
    EXPECT_EQ(rec->Users[4].Card, 0x0C303900u);
    // One step reads one card, the lowest pending position first, so position 9 waits for the next
    // step.
    EXPECT_EQ(rec->Users[9].ReadPending, 1);
    comms->EngineStep();
    EXPECT_EQ(rec->Users[9].ReadPending, 0);
}

TEST_F(TaskTest, FailuresCountAcrossTasksAndASuccessResetsThem) {
    bringOnline();
    rec->Users[5].ReadPending = 1;
    ctrl.silent = true;
    for (int i = 0; i < 3; ++i)
        comms->EngineStep();
    EXPECT_EQ(rec->Retries, 3);
    ctrl.silent = false;
    comms->EngineStep();
    EXPECT_EQ(rec->Retries, 0);
    EXPECT_EQ(comms->EventQueue(), "* Read user User nr.5 FAILED|* Read user User nr.5 FAILED|"
                                   "* Read user User nr.5 FAILED|");
    EXPECT_EQ(comms->SysQueue(), "");

    // Failures of different tasks add up.
    rec->SetClockPending = 1;
    rec->Users[6].SendPending = 1;
    ctrl.silent = true;
    for (int i = 0; i < 7; ++i)
        comms->EngineStep();
    EXPECT_EQ(rec->Retries, 7);
    // With the card write gone the next step turns to the clock, so the eighth failure comes from
    // a different task.
    rec->Users[6].SendPending = 0;
    comms->EngineStep(); // the clock's failure is the eighth
    EXPECT_EQ(rec->Online, 0);
    EXPECT_EQ(comms->CtrlFound(), 0);
    // The offline notice goes to the queue of the task that failed last: SysQueue for the clock
    // here, EventQueue for a card write in the next test.
    EXPECT_EQ(comms->SysQueue(), "*Controller communication faild:Controller #00AB|");
    EXPECT_EQ(rec->SetClockPending, 1);
}

TEST_F(TaskTest, EighthCardWriteFailureGoesToTheEventList) {
    bringOnline();
    rec->Users[5].Card = 0x0C303901;
    rec->Users[5].SendPending = 1;
    ctrl.silent = true;
    for (int i = 0; i < 8; ++i)
        comms->EngineStep();
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += "* Program card #0C:12345 on ctrl Controller #00AB failed|";
    // The eighth failure queues its own message first and the offline notice behind it.
    expected += "*Controller communication faild:Controller #00AB|";
    EXPECT_EQ(comms->EventQueue(), expected);
    EXPECT_EQ(comms->SysQueue(), "");
    comms->EngineStep(); // offline now: discovery, nothing counted or queued
    EXPECT_EQ(comms->EventQueue(), expected);
}

TEST_F(TaskTest, GoingOfflineKeepsEditsAndReadPositionForTheRediscovery) {
    bringOnline();
    rec->Users[7].Card = 0x0C000A01;
    rec->Users[7].Name.set("Bob");
    rec->Users[7].SendPending = 1;
    // Seven events, 33 to 39, are still to be fetched. If BufOut were lost, events would be
    // skipped or fetched twice.
    rec->BufIn = 40;
    rec->BufOut = 33;
    ctrl.silent = true;
    for (int i = 0; i < 8; ++i)
        comms->EngineStep();
    ASSERT_EQ(rec->Online, 0);

    TSystemRec saved{};
    LoadSystemFile(saved, sdf());
    // The drop to offline shows in rec but not in the file, which keeps Online 1 and Retries 0
    // next to the unsent edit. The rediscovery below loads from this file.
    EXPECT_EQ(saved.Online, 1);
    EXPECT_EQ(saved.Retries, 0);
    EXPECT_EQ(saved.Users[7].Name.str(), "Bob");
    EXPECT_EQ(saved.Users[7].SendPending, 1);
    EXPECT_EQ(saved.BufOut, 33);

    ctrl.silent = false;
    comms->EngineStep(); // broadcast
    comms->EngineStep(); // serial read and load
    EXPECT_EQ(rec->Online, 1);
    EXPECT_EQ(rec->Users[7].SendPending, 1);
    comms->EngineStep(); // the card goes out first
    EXPECT_EQ(ctrl.ops.back(), "04 02");
}

TEST_F(TaskTest, SettingsChangeWritesBothHalvesThenReloads) {
    bringOnline();
    rec->DUT = 7;
    rec->Options = 0x81;
    rec->SetConfLoPending = 1;
    rec->SetConfHiPending = 1;
    for (int i = 0; i < 4; ++i)
        comms->EngineStep();
    ASSERT_EQ(ctrl.ops.size(), 4u);
    EXPECT_EQ(ctrl.ops[0], "04 02");
    EXPECT_EQ(ctrl.ops[1], "04 02");
    EXPECT_EQ(ctrl.ops[2], "02 03");
    EXPECT_EQ(ctrl.ops[3], "05 01");
    const auto n = line->writes.size();
    // BytesToHex gives three characters per byte, so 36 characters are the first 12 bytes. Byte 5
    // is the first data byte, here DUT 07, and bytes 9 and 10 are the address, high byte first:
    // 0x0800, right behind 512 cards of 4 bytes each. The second half goes to 0x0804 and starts
    // with Options 0x81.
    EXPECT_EQ(BytesToHex(line->writes[n - 4]).substr(0, 36),
              "55 01 04 02 00 07 0A 1E 01 08 00 00 ");
    EXPECT_EQ(BytesToHex(line->writes[n - 3]).substr(0, 36),
              "55 01 04 02 00 81 00 00 00 08 04 00 ");
}

TEST_F(TaskTest, FetchWrapsTheRingAndStepsBackOnFailure) {
    bringOnline();
    QSignalSpy status(comms.get(), &TfrmComms::statusText);
    // The ring has 3584 places, so 3583 is the last one and the read position after it is 0.
    rec->BufIn = 5;
    rec->BufOut = 3583;
    ctrl.silent = true;
    comms->EngineStep();
    // Both pointers travel high byte first: 0D FF is BufOut 3583 and 00 05 is BufIn 5.
    EXPECT_EQ(BytesToHex(line->writes.back()).substr(0, 36),
              "55 01 05 02 00 0D FF 00 05 00 00 00 ");
    EXPECT_EQ(rec->BufOut, 3583);
    EXPECT_EQ(ctrl.ops.size(), 0u);
    EXPECT_EQ(BytesToHex(line->writes.back()).substr(6, 5),
              "05 02"); // no pointer read after a failure

    ctrl.silent = false;
    comms->EngineStep();
    EXPECT_EQ(rec->BufOut, 0);
    EXPECT_EQ(comms->EventQueue(), "@2025/03/14 09:26:53-Access granted on entry, card 0C:12345, "
                                   "Controller #00AB|");
    EXPECT_EQ(Last(status), "In: 5  Out: 0");
}

TEST_F(TaskTest, FetchThatReachesBufInReadsThePointersInTheSameStep) {
    bringOnline();
    rec->BufIn = 10;
    rec->BufOut = 9;
    ctrl.bufIn = 12;
    ctrl.bufOut = 9;
    // The fetch moves BufOut from 9 to 10, which equals BufIn. Nothing known is left to fetch, so
    // the same step reads the pointers and finds BufIn at 12.
    comms->EngineStep();
    ASSERT_EQ(ctrl.ops.size(), 2u);
    EXPECT_EQ(ctrl.ops[0], "05 02");
    EXPECT_EQ(ctrl.ops[1], "05 01");
    EXPECT_EQ(rec->BufIn, 12);
    EXPECT_EQ(rec->BufOut, 10);
}

TEST_F(TaskTest, PointersOutsideTheRingAreReportedAndZeroed) {
    bringOnline();
    struct Case {
        // 0x0E00 is 3584, the first value outside the ring. Just the pointer that is out of range
        // becomes 0, and the other is taken over as read.
        std::uint16_t in, out;
        const char* queued;
        std::uint16_t wantIn, wantOut;
    } cases[] = {
        {0x0E00, 7, "*BufIn is too big (>3584)|", 0, 7},
        {3583, 0xFFFF, "*BufOut is too big (>3584)|", 3583, 0},
        {3583, 3583, "", 3583, 3583},
    };
    for (const auto& c : cases) {
        // Equal pointers leave nothing to fetch, so the step asks the controller for its pointers
        // instead.
        rec->BufIn = rec->BufOut = 7;
        ctrl.bufIn = c.in;
        ctrl.bufOut = c.out;
        comms->SysQueue().clear();
        comms->EngineStep();
        EXPECT_EQ(comms->SysQueue(), c.queued);
        EXPECT_EQ(rec->BufIn, c.wantIn);
        EXPECT_EQ(rec->BufOut, c.wantOut);
    }
}

TEST_F(TaskTest, DeletedCardIsWrittenAsZero) {
    bringOnline();
    QSignalSpy status(comms.get(), &TfrmComms::statusText);
    rec->Users[5].Card = 0;
    rec->Users[5].SendPending = 1;
    comms->EngineStep();
    // Bytes 5 to 8 are the card, all zero, and the address 0x0014 is position 5 times 4 bytes.
    EXPECT_EQ(BytesToHex(line->writes.back()).substr(0, 36),
              "55 01 04 02 00 00 00 00 00 00 14 00 ");
    EXPECT_EQ(Last(status), "Program card # on ctrl Controller #00AB succesfully|");
}

TEST_F(TaskTest, ABarInANameCannotSplitAMessage) {
    bringOnline();
    rec->Name.set("Gate|A");
    rec->BufIn = 1;
    rec->BufOut = 0;
    comms->EngineStep();
    // A bar ends a queued message, so the one in the name goes out as the Windows-1252 broken bar
    // 0xA6. The literal is split there because the following A would be read as one more hex digit
    // of the escape.
    EXPECT_EQ(comms->EventQueue(), "@2025/03/14 09:26:53-Access granted on entry, card 0C:12345, "
                                   "Gate\xA6"
                                   "A|");
}

// The controller's name ends an event line after its last ", ": a ", " of its own would make
// readers take part of it for the holder's name.
TEST_F(TaskTest, AControllerNameWithACommaLeavesTheHolderOfItsEventsAsItIs) {
    bringOnline();
    rec->Name.set("Gate, North");
    for (const char* holder : {"Ann", "Smith, John"}) {
        SCOPED_TRACE(holder);
        rec->Users[0].Card = CardFromText("0C:12345", CardTextMode::Strict);
        rec->Users[0].Name.set(holder);
        // Makes one event wait again, since the previous pass moved BufOut on.
        rec->BufIn = 1;
        rec->BufOut = 0;
        comms->EventQueue().clear();
        comms->EngineStep();
        const std::string queued = comms->EventQueue();
        // Byte 0x82 is the low quotation mark of Windows-1252. It looks like a comma but does not
        // match the ", " that separates the parts of the line.
        ASSERT_TRUE(queued.ends_with(", Gate\x82 North|")) << queued;
        // Takes off the leading "@" and the closing bar, which belong to the queue and not to the
        // log line.
        const LogLine parsed = ParseLogLine(std::string_view(queued).substr(1, queued.size() - 2));
        EXPECT_EQ(parsed.card, "0C:12345");
        EXPECT_EQ(parsed.holder, holder);
    }
}

} // namespace
