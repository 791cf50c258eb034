#include "EngineFixture.h"

#include "events/LogDrain.h"
#include "events/LogFile.h"

namespace {

struct NoShow : IDrainOutput {
    void addEventLine(const std::string&) override {}
    void addSysLine(const std::string&) override {}
};

// The engine wired to a drain as the fronts wire it.
class LoggedSaveTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        drain = std::make_unique<TLogDrain>(comms->EventQueue, comms->SysQueue, *rec, clock,
                                            dir.path(), shown);
        QObject::connect(comms.get(), &TfrmComms::eventLinesQueued, [this] {
            if (drain->LogTmrTimer() > 0)
                comms->EventLinesLogged();
        });
    }

    int loggedLines() const {
        QFile f(LogFileName(dir.path(), 0x00AB, "2025/03/14 09:26:53-", clock.now().date()));
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
    }

    int storedBufOut() const {
        auto stored = ZeroRecord();
        LoadSystemFile(*stored, sdf());
        return stored->BufOut;
    }

    NoShow shown;
    std::unique_ptr<TLogDrain> drain;
};

TEST_F(LoggedSaveTest, FetchedEventsAreLoggedInTheirStepAndTheFileFollowsOnceASecond) {
    bringOnline();
    ctrl.bufIn = 3;
    struct Step {
        int ms; // clock advance before the step
        int wantLogged, wantStoredOut;
    };
    const Step steps[] = {
        {0, 0, 0},   // pointers: three entries waiting
        {0, 1, 1},   // first fetch: logged, then saved
        {0, 2, 1},   // the next save is held back for a second
        {500, 3, 1}, // still within it
        {600, 3, 3}, // the second is over: the first step saves what is logged
        {2000, 3, 3} // nothing new: nothing to save
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        clock.advance(steps[i].ms);
        comms->EngineStep();
        EXPECT_EQ(comms->EventQueue, "") << "step " << i;
        EXPECT_EQ(loggedLines(), steps[i].wantLogged) << "step " << i;
        EXPECT_EQ(storedBufOut(), steps[i].wantStoredOut) << "step " << i;
    }
}

} // namespace
