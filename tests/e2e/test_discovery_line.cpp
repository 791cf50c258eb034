#include "LineFixture.h"

namespace {

using DiscoveryLine = LineTest;

TEST_F(DiscoveryLine, FindsTheControllerAndCreatesItsSystemFile) {
    startSim({"00AB", "1A2B"});
    startEngine(0x0BAD); // not on the line
    ASSERT_TRUE(runUntil([&] { return rec->Retries == 8; }));
    ASSERT_TRUE(runUntil([&] { return sysQueue().size() > 0; }, 100));
    EXPECT_EQ(sysQueue(), "*Controller not found...|");
    const auto quiet = sysQueue();
    runUntil([] { return false; }, 600); // more broadcasts, no more messages
    EXPECT_EQ(sysQueue(), quiet);

    clearQueues();
    comms->SetCtrlSerial(0, 0x00AB);
    ASSERT_TRUE(runUntil([&] { return rec->Online == 1; }));
    EXPECT_EQ(sysQueue(), "*Controller found ... getting SN...|"
                          "*Serial Number discovered:00AB|"
                          "*System file NOT found!|");
    QFile f(SystemFileName(dir.path(), 0x00AB));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    ASSERT_EQ(b.size(), 67928);
    EXPECT_EQ(b.mid(0, 17), QByteArray("\x10"
                                       "Controller #00AB"));
    EXPECT_EQ(b.mid(67636, 2), QByteArray("\xAB\x00", 2));
    EXPECT_EQ(sim->dump("00AB").bus, 1);
    EXPECT_EQ(sim->dump("1A2B").bus, 0);
}

TEST_F(DiscoveryLine, NewFileReadsTheControllerThenSetsItsClockAndSaves) {
    startSim({"00AB", "--card", "00AB:0:0C:12345", "--card", "00AB:300:0C:00007"});
    ASSERT_EQ(sim->command("settings 00AB 5 10 30 1 0x41"), "ok");
    startEngine();
    ASSERT_TRUE(runUntil([&] { return onlineAndPolling(); }, 120000));
    EXPECT_EQ(count(sysQueue(), "*Data set|"), 1);

    TSystemRec saved{};
    LoadSystemFile(saved, SystemFileName(dir.path(), 0x00AB));
    const SimDump d = sim->dump("00AB");
    ASSERT_TRUE(d.ok);
    for (int i = 0; i < kUserCount; ++i) {
        const auto it = d.cards.find(i);
        ASSERT_EQ(saved.Users[i].Card, it == d.cards.end() ? 0u : it->second) << i;
        ASSERT_EQ(saved.Users[i].ReadPending, 0) << i;
    }
    EXPECT_EQ(saved.DUT, 5);
    EXPECT_EQ(saved.DOT, 10);
    EXPECT_EQ(saved.AT, 30);
    EXPECT_EQ(saved.ICS, 1);
    EXPECT_EQ(saved.Options, 0x41);
    EXPECT_EQ(d.clock, QStringLiteral("2025-03-14T10:00:00"));
}

TEST_F(DiscoveryLine, ExistingFileIsLoadedAndTheClockSetAgain) {
    storeFile([](TSystemRec& r) {
        r.SetClockPending = 0;
        r.Name.set("Front door");
    });
    startSim({"00AB"});
    startEngine();
    ASSERT_TRUE(runUntil([&] { return onlineAndPolling(); }));
    EXPECT_EQ(sysQueue(), "*Controller found ... getting SN...|"
                          "*Serial Number discovered:00AB|"
                          "*System file found!|"
                          "*Data set|");
    EXPECT_EQ(rec->Name.str(), "Front door");
}

TEST_F(DiscoveryLine, ShortSystemFileReportsAndStopsTheEngine) {
    QFile f(SystemFileName(dir.path(), 0x00AB));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(67927, '\0'));
    f.close();
    startSim({"00AB"});
    startEngine();
    ASSERT_TRUE(runUntil([&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(errors[0].contains(QStringLiteral("Read beyond end of file")));
    EXPECT_TRUE(errors[0].contains(QStringLiteral("00AB.sdf")));
    EXPECT_EQ(rec->Online, 0);
}

} // namespace
