#include "SessionFixture.h"

#include "events/LogDrain.h"

#include <QSignalSpy>

namespace {

TEST_F(LineSessionTest, FetchedEventsAreLoggedInTheirStepAndTheFileFollowsOnceASecond) {
    bringOnline();
    ctrl.bufIn = 3;
    struct Step {
        int ms; // clock advance before the turn
        int wantLogged, wantStoredOut;
    };
    const Step steps[] = {
        {0, 0, 0},   // pointers: three entries waiting
        {0, 1, 1},   // first fetch: logged, then saved
        {0, 2, 1},   // the next save is held back for a second
        {500, 3, 1}, // still within it
        {600, 3, 3}, // the second is over: the next pause saves what is logged
        {2000, 3, 3} // nothing new: nothing to save
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        clock.advance(steps[i].ms);
        session->Tick();
        EXPECT_EQ(comms->EventQueue(), "") << "step " << i;
        EXPECT_EQ(loggedLines(), steps[i].wantLogged) << "step " << i;
        EXPECT_EQ(storedBufOut(), steps[i].wantStoredOut) << "step " << i;
    }
}

// Whatever ends the serving of a controller while a save is held back, the stored read index
// is what is logged, so that serving it again logs no event twice.
TEST_F(LineSessionTest, AHeldBackSaveIsMadeWhenTheSelectionMovesOrTheSessionStops) {
    struct Case {
        const char* name;
        std::function<void(LineSessionTest&)> end;
    };
    const Case cases[] = {
        {"select another", [](LineSessionTest& t) { t.session->Select(1); }},
        {"select the same again", [](LineSessionTest& t) { t.session->Select(0); }},
        {"stop",
         [](LineSessionTest& t) {
             t.session->Stop();
             t.session->SaveAll();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(path(QString::fromLatin1(c.name)));
        bringOnline();
        ctrl.bufIn = 2;
        fetchAll();
        ASSERT_EQ(loggedLines(), 2);
        ASSERT_EQ(storedBufOut(), 1) << "the second save is held back";
        c.end(*this);
        EXPECT_EQ(storedBufOut(), 2);

        // Served again: the file is loaded and the fetch goes on behind what is logged.
        session->Select(0);
        ctrl.bufIn = 3;
        bringOnline();
        fetchAll();
        EXPECT_EQ(loggedLines(), 3);
        EXPECT_EQ(ctrl.fetched, (std::vector<int>{0, 1, 2}));
    }
}

// A log folder that cannot be written (here a file named Logs) loses no event and logs none
// twice, whether it is fixed while the program runs or before the next start.
TEST_F(LineSessionTest, WhileTheLogCannotBeWrittenNoEventIsFetchedAndNoneLost) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "fixed across a restart" : "fixed while running");
        start(path(restart ? QStringLiteral("restart") : QStringLiteral("running")));
        QSignalSpy outages(session.get(), &TLineSession::drainError);
        bringOnline();
        ASSERT_TRUE(QFile(work + QStringLiteral("/Logs")).open(QIODevice::WriteOnly));
        ctrl.bufIn = 3;
        for (int i = 0; i < 20; ++i)
            session->Tick();
        EXPECT_EQ(ctrl.fetched, std::vector<int>{0}) << "nothing fetched while a line waits";
        EXPECT_EQ(outages.count(), 1);
        session->SaveAll();
        EXPECT_EQ(storedBufOut(), 0) << "the stored read index is the waiting event's";

        ASSERT_TRUE(QFile::remove(work + QStringLiteral("/Logs")));
        if (restart) {
            const AnsweringController kept = ctrl;
            start(work);
            ctrl = kept;
        }
        clock.advance(TLogDrain::RetryMs);
        session->DrainAll();
        bringOnline();
        fetchAll();
        EXPECT_EQ(loggedLines(), 3);
        EXPECT_EQ(ctrl.fetched,
                  restart ? (std::vector<int>{0, 0, 1, 2}) : (std::vector<int>{0, 1, 2}));
    }
}

TEST_F(LineSessionTest, ANewlySelectedAbsentControllerIsReportedNotFound) {
    ctrl.silent = true;
    for (int i = 0; i < 8; ++i)
        session->Tick();
    session->DrainAll();
    ASSERT_EQ(std::count(shown.sys.begin(), shown.sys.end(),
                         "14.03.2025 10:00:00 Controller not found..."),
              1);
    session->Select(1);
    for (int i = 0; i < 8; ++i)
        session->Tick();
    session->DrainAll();
    EXPECT_EQ(std::count(shown.sys.begin(), shown.sys.end(),
                         "14.03.2025 10:00:00 Controller not found..."),
              2);
}

TEST_F(LineSessionTest, AFailedStepStopsTheEngineUntilItIsSelectedAgain) {
    QSignalSpy errors(session.get(), &TLineSession::errorReport);
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("Systems")));
    for (int i = 0; i < 5; ++i)
        session->Tick();
    EXPECT_EQ(errors.count(), 1);
    const auto frames = ctrl.ops.size();
    session->Tick();
    EXPECT_EQ(ctrl.ops.size(), frames) << "no turn after the error";

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Systems")));
    session->Select(0);
    bringOnline();
    EXPECT_EQ(errors.count(), 1);
}

} // namespace
