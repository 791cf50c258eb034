/*
 * Drives the engine against the simulated controller and checks both ends: what an edited record
 * leaves in the controller's memory, and what the controller's events leave in the event queue.
 * The stored file and the simulator must be in place before the engine starts; the tests then run
 * it until a condition on the record or the queue holds. The event tests share one set-up and one
 * check of the whole queue.
 */
#include "LineFixture.h"

#include "data/CardCode.h"

#include <QRegularExpression>

namespace {

using TasksLine = LineTest;

// The "@" messages of a queue, without kind character and terminator.
std::vector<std::string> Events(const std::string& queue) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // A piece ends at its bar, so text after the last bar is left out. "@a|*b|@c|" gives "a" and
    // "c"; an empty piece has the bar itself at start and is skipped.
    for (auto bar = queue.find('|'); bar != std::string::npos; bar = queue.find('|', start)) {
        if (queue[start] == '@')
            out.push_back(queue.substr(start + 1, bar - start - 1));
        start = bar + 1;
    }
    return out;
}

TEST_F(TasksLine, SettingsAndEditedCardsReachTheController) {
    storeFile();
    startSim({"00AB"});
    startEngine();
    ASSERT_TRUE(runUntil([&] { return onlineAndPolling(); }));

    rec->DUT = 7;
    rec->DOT = 8;
    rec->AT = 9;
    rec->ICS = 2;
    rec->Options = 0x81;
    rec->SetConfLoPending = rec->SetConfHiPending = 1;
    rec->Users[9].Card = CardFromText("0C:00009", CardTextMode::Strict);
    rec->Users[3].Card = CardFromText("0C:00003", CardTextMode::Strict);
    rec->Users[9].SendPending = rec->Users[3].SendPending = 1;
    // The engine was already online and polling before the edit, so without this step the wait
    // below could end on that old state.
    comms->EngineStep(); // the first of the tasks
    ASSERT_TRUE(runUntil([&] { return onlineAndPolling(); }));

    const SimDump d = sim->dump("00AB");
    EXPECT_EQ(d.dut, 7);
    EXPECT_EQ(d.dot, 8);
    EXPECT_EQ(d.at, 9);
    EXPECT_EQ(d.ics, 2);
    EXPECT_EQ(d.options, 0x81);
    EXPECT_EQ(d.reloads, 1);
    // 0x0C, the card number in two bytes, then 01: number 3 gives 0C 0003 01.
    EXPECT_EQ(d.cards.at(3), 0x0C000301u);
    EXPECT_EQ(d.cards.at(9), 0x0C000901u);
    EXPECT_FALSE(AnySendPending(*rec));
}

class EventStream : public LineTest {
protected:
    // 50 events from entry 3580 on, so the ring wraps; card n is number n, and position 5 holds
    // card 7 under the name "Ann".
    void SetUp() override {
        LineTest::SetUp();
        storeFile([](TSystemRec& r) {
            r.Users[5].Card = 0x0C000701;
            r.Users[5].Name.set("Ann");
            // Both indexes match the simulator's --ring-start, so the 50 new events are all there
            // is to fetch.
            r.BufIn = r.BufOut = 3580;
        });
        startSim({"00AB", "--ring-start", "3580", "--card", "00AB:5:0C:00007"});
        for (int n = 1; n <= 50; ++n)
            ASSERT_EQ(sim->command(QStringLiteral("event 00AB P 0C:%1 2025-03-14T09:00:%2")
                                       .arg(n, 5, 10, QLatin1Char('0'))
                                       .arg(n % 60, 2, 10, QLatin1Char('0'))),
                      "ok");
    }

    void expectAllOnceInOrder() {
        const auto events = Events(eventQueue());
        ASSERT_EQ(events.size(), 50u) << eventQueue();
        for (int n = 1; n <= 50; ++n) {
            char card[16];
            std::snprintf(card, sizeof card, "card 0C:%05d", n);
            EXPECT_NE(events[n - 1].find(card), std::string::npos) << events[n - 1];
        }
        // Event 7 sits at index 6, carries second 07 and has the card stored at position 5, hence
        // the name.
        EXPECT_EQ(events[6], "2025/03/14 09:00:07-Access granted on entry, card 0C:00007, Ann, "
                             "Controller #00AB");
    }
};

TEST_F(EventStream, WrapsTheRingAndQueuesEachEventOnce) {
    startEngine();
    ASSERT_TRUE(runUntil([&] { return Events(eventQueue()).size() >= 50 && comms->Busy() == 0; }));
    runUntil([] { return false; }, 300); // nothing more comes
    expectAllOnceInOrder();
    // 3580 + 50 = 3630, less the ring's 3584 entries, is 46.
    EXPECT_EQ(rec->BufIn, 46);
    EXPECT_EQ(rec->BufOut, 46);
}

TEST_F(EventStream, SilenceMidStreamLosesAndDuplicatesNothing) {
    startEngine();
    ASSERT_TRUE(runUntil([&] { return Events(eventQueue()).size() >= 20; }));
    ASSERT_EQ(sim->command(QStringLiteral("silence-frames 8")), "ok");
    // Seeing the controller lost first makes sure that the next wait covers a real recovery.
    ASSERT_TRUE(runUntil([&] { return rec->Online == 0; }));
    ASSERT_TRUE(runUntil([&] { return Events(eventQueue()).size() >= 50 && onlineAndPolling(); }));
    runUntil([] { return false; }, 300);
    EXPECT_EQ(count(sysQueue(), "*Controller communication faild:Controller #00AB|"), 1);
    EXPECT_EQ(count(sysQueue(), "*System file found!|"), 2); // start and rediscovery
    expectAllOnceInOrder();
}

} // namespace
