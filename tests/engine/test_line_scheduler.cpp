#include "engine/EngineFixture.h"
#include "engine/LineScheduler.h"
#include "link/SharedLine.h"
#include "support/KnownController.h"

namespace {

// Two engines on one scripted line: 00AB answers at bus index 1, 3D4E (bus index 2) is not
// on the line until a test puts it there.
class LineSchedulerTest : public WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        line.responder = [this](FakeLine& l, const ByteString& frame) {
            answering.answer(l, frame);
            if (lateJoined)
                late.answer(l, frame);
        };
        late.serial = 0x3D4E;
        for (int i = 0; i < 2; ++i) {
            recs[i] = ZeroRecord();
            shares[i] = std::make_unique<TSharedLine>(line);
            engines[i] = std::make_unique<TfrmComms>(*recs[i], clock, dir.path());
            engines[i]->Serve(*shares[i]);
            engines[i]->SetCtrlSerial(0, 0x00AB);
            engines[i]->SetCtrlSerial(1, 0x3D4E);
            engines[i]->SelectBusIndex(static_cast<std::uint8_t>(i + 1));
            scheduler.Add(*engines[i]);
        }
    }

    // Broadcasts that went to the silent controller's serial so far.
    int broadcastsToLate() const {
        int n = 0;
        for (const ByteString& f : line.writes)
            n += f.size() == 14 && static_cast<std::uint8_t>(f[1]) == 0xFF &&
                 static_cast<std::uint8_t>(f[5]) == 0x3D && static_cast<std::uint8_t>(f[6]) == 0x4E;
        return n;
    }

    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    FakeLine line;
    AnsweringController answering, late;
    bool lateJoined = false;
    std::unique_ptr<TSystemRec> recs[2];
    std::unique_ptr<TSharedLine> shares[2];
    std::unique_ptr<TfrmComms> engines[2];
    TLineScheduler scheduler{clock};
};

TEST(SharedLine, TakesAReplyInOneBurstAsThePortDoes) {
    FakeLine port;
    port.push(Reply(Bytes("55 01 05 01 00 00 00 00 00 00 00 00 00")));
    TSharedLine shared(port);
    EXPECT_EQ(shared.readUpTo(14).size(), 14u);
    EXPECT_EQ(port.reads, 1);
}

TEST_F(LineSchedulerTest, AControllerNotFoundIsTriedOnlyEveryFewSecondsAndFoundWhenItAnswers) {
    for (int i = 0; i < 200; ++i)
        scheduler.Tick();
    // Its retries came in turn with the other's steps; then it waits, the other one has the line.
    EXPECT_EQ(broadcastsToLate(), 8);
    EXPECT_EQ(recs[0]->Online, 1);
    EXPECT_EQ(answering.busIndex, 1);
    EXPECT_EQ(recs[1]->Online, 0);

    clock.set(clock.now().addMSecs(TLineScheduler::RetryPauseMs - 1));
    for (int i = 0; i < 20; ++i)
        scheduler.Tick();
    EXPECT_EQ(broadcastsToLate(), 8);
    clock.set(clock.now().addMSecs(1));
    for (int i = 0; i < 20; ++i)
        scheduler.Tick();
    EXPECT_EQ(broadcastsToLate(), 9);

    // On the line now: the next try finds it, and the serial read follows at its next turn.
    lateJoined = true;
    clock.set(clock.now().addMSecs(TLineScheduler::RetryPauseMs));
    for (int i = 0; i < 20; ++i)
        scheduler.Tick();
    EXPECT_EQ(broadcastsToLate(), 10);
    EXPECT_EQ(late.busIndex, 2);
    EXPECT_EQ(recs[1]->Online, 1);
    EXPECT_EQ(recs[1]->Serial, 0x3D4E);
    EXPECT_EQ(recs[0]->Serial, 0x00AB);
}

// Events in the ring: the next turn comes at once (the line keeps the turnaround); once the
// ring is fetched empty, idle polling pauses again.
TEST_F(LineSchedulerTest, WhileEventsWaitTheNextTurnComesAtOnceAndIdlePollingPauses) {
    StoreKnownController(dir.path(), 0x00AB); // nothing to read first
    answering.bufIn = 5;
    scheduler.Start();
    bool sawQuickTurn = false;
    for (int i = 0; i < 60; ++i) {
        scheduler.Tick();
        const bool waiting = recs[0]->Online != 0 && recs[0]->BufOut != recs[0]->BufIn;
        if (waiting) {
            EXPECT_EQ(scheduler.Tmr.interval(), 0) << "tick " << i;
        }
        sawQuickTurn = sawQuickTurn || waiting;
    }
    EXPECT_TRUE(sawQuickTurn);
    EXPECT_EQ(answering.fetched.size(), 5u);
    EXPECT_EQ(scheduler.Tmr.interval(), TLineScheduler::IdlePauseMs);
    scheduler.Stop();
}

} // namespace
