#include "LineFixture.h"

#include "engine/LineSession.h"
#include "events/LogDrain.h"

#include <algorithm>

namespace {

struct Shown : IDrainOutput {
    std::vector<std::string> events, sys;
    void addEventLine(const std::string& line) override { events.push_back(line); }
    void addSysLine(const std::string& line) override { sys.push_back(line); }
    int sysLines(const std::string& part) const {
        return static_cast<int>(std::count_if(sys.begin(), sys.end(), [&part](const auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }
};

// A serial adapter missing at start, then there; unplugged, then back under another device
// name: the session opens the port again every few seconds, says so once per outage and once
// when it is open, and the controller is found again.
TEST_F(LineTest, APortMissingOrLostIsOpenedAgain) {
    storeFile();
    writeFile(QStringLiteral("tarvik.ini"), "/nonexistent/tty\n");
    SystemClock wall;
    Shown shown;
    TLineSession session(wall, dir.path(), kDefaultDailyClockTime);
    session.Open();
    std::array<std::uint16_t, 32> serials{};
    serials[0] = 0x00AB;
    session.SetControllers(serials);
    TfrmComms& comms = session.ServeSelected(shown);
    session.Select(0);
    session.Start();
    ASSERT_TRUE(runUntil([&] { return shown.sysLines("Controller not found...") == 1; }));
    EXPECT_EQ(shown.sysLines("Cannot open COM PORT /nonexistent/tty"), 1);

    startSim({"00AB"});
    ASSERT_TRUE(runUntil([&] { return comms.MainRec().Online == 1; }, 30000));
    EXPECT_EQ(shown.sysLines("COM PORT " + sim->device().toStdString() + " open again"), 1);

    // Unplugged: the device goes away and comes back as another one (the new simulator is up
    // before the old one goes).
    const QString gone = sim->device();
    startSim({"00AB", "--events", "3"});
    ASSERT_NE(sim->device(), gone);
    ASSERT_TRUE(runUntil([&] { return shown.events.size() >= 3; }, 60000));
    EXPECT_EQ(shown.sysLines("COM PORT " + sim->device().toStdString() + " open again"), 1);
    EXPECT_EQ(shown.sysLines("Cannot open COM PORT"), 1);
    session.Stop();
}

} // namespace
