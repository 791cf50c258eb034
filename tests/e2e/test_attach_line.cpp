#include "AttachedWindow.h"

#include "data/CardCode.h"
#include "data/SystemFile.h"
#include "net/client/RemoteSite.h"
#include "support/BrokerProcess.h"
#include "support/HeadlessProcess.h"
#include "support/OperatorInput.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"
#include "ui/EventListModel.h"
#include "ui/MaskEdit.h"
#include "ui/Windows.h"
#include "ui/frmCtrlU.h"
#include "ui/frmMainU.h"
#include "ui/frmUsersU.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <memory>

namespace {

// Two simulated controllers served by a logger as the service runs it, with commands taken.
class AttachLineTest : public WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        ASSERT_FALSE(sim.device().isEmpty());
        writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n");
        StoreKnownController(dir.path(), 0x00AB);
        StoreKnownController(dir.path(), 0x1A2B);
        logger =
            std::make_unique<Headless>(dir.path(), QStringList{"--all", "--mqtt", broker.url(),
                                                               "--site", "s1", "--mqtt-commands"});
        ASSERT_TRUE(logger->waitForLine("Serial Number discovered:1A2B"))
            << logger->out().toStdString();
    }

    // A door forced open on the controller now; its line as logged.
    QString forceDoor(const QString& serial, int second) {
        const QDateTime at(QDate::currentDate(), QTime(9, 26, second));
        EXPECT_EQ(sim.command("event " + serial + " b 00:00000 " +
                              at.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"))),
                  "ok");
        return at.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")) +
               "-Door forced open, Controller #" + serial;
    }
    static void Shot(QWidget& w, const char* name) {
        EXPECT_TRUE(w.grab().save(QString::fromStdString(::testing::TempDir()) + name));
    }
    static bool Ready(const AttachedWindow& w) {
        return QTest::qWaitFor([&w] { return w.main().Users_Button->isEnabled(); }, 20000);
    }

    BrokerProcess broker;
    SimProcess sim{{"00AB", "1A2B", "--write-ini", path(QStringLiteral("tarvik.ini"))}};
    std::unique_ptr<Headless> logger;
};

} // namespace

// The day's earlier lines come from the logger's log, the later ones as they are logged; each
// shows once.
TEST_F(AttachLineTest, TheAttachedWindowListsTheEventsOfEveryController) {
    const QString earlier = forceDoor("00AB", 1);
    ASSERT_TRUE(logger->waitForLine(earlier));
    AttachedWindow w(broker);
    // Subscribed: what the logger publishes from now on comes.
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.site->LoggerUp(); }, 5000));
    const QString ab = forceDoor("00AB", 2);
    const QString cd = forceDoor("1A2B", 3);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.hasLine(earlier) && w.hasLine(ab) && w.hasLine(cd); }, 30000))
        << logger->out().toStdString();
    EXPECT_EQ(w.main().lbEventsItems->rowCount(), 3);
    ASSERT_TRUE(Ready(w));
    Shot(w.main(), "tarvik-attach-events.png");
}

TEST_F(AttachLineTest, ACardTypedInTheUsersDialogReachesTheControllerAndTheLoggersFile) {
    AttachedWindow w(broker);
    ASSERT_TRUE(Ready(w));
    ASSERT_NO_FATAL_FAILURE(w.giveCard(7, "0c00042"));
    const std::uint32_t card = CardFromText("0C:00042", CardTextMode::Strict);
    EXPECT_EQ(sim.dump("00AB").cards[7], card);
    ASSERT_EQ(logger->finish(), 0) << logger->err().toStdString();
    LoadSystemFile(*rec, path("Systems/00AB.sdf"));
    EXPECT_EQ(rec->Users[7].Card, card);
}

TEST_F(AttachLineTest, ASettingFromTheControllerDialogReachesTheController) {
    AttachedWindow w(broker);
    ASSERT_TRUE(Ready(w));
    QTest::mouseClick(w.main().Settings_Button, Qt::LeftButton);
    TfrmCtrl& ctrl = *w.windows->ctrl;
    ASSERT_TRUE(QTest::qWaitFor([&ctrl] { return ctrl.isVisible(); }));
    ActivateModal(&ctrl);
    TypeInto(ctrl.edDUT, "9");
    QTest::mouseClick(ctrl.btOK, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.paneHas("set/settings: taken"); }, 30000))
        << w.main().memSysLogs->toPlainText().toStdString();
    EXPECT_EQ(sim.dump("00AB").dut, 9);
}

// The second window's copy may still lack the first one's card: its OK names only its own.
TEST_F(AttachLineTest, TwoAttachedWindowsSeeEveryEventAndTheirEditsOfDifferentPositionsBothLand) {
    AttachedWindow a(broker), b(broker);
    ASSERT_TRUE(Ready(a));
    ASSERT_TRUE(Ready(b));
    ASSERT_TRUE(a.site->LoggerUp() && b.site->LoggerUp());
    const QString line = forceDoor("1A2B", 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.hasLine(line) && b.hasLine(line); }, 30000));

    ASSERT_NO_FATAL_FAILURE(a.giveCard(3, "0a00003"));
    ASSERT_NO_FATAL_FAILURE(b.giveCard(5, "0b00005"));
    const SimDump dump = sim.dump("00AB");
    EXPECT_EQ(dump.cards.at(3), CardFromText("0A:00003", CardTextMode::Strict));
    EXPECT_EQ(dump.cards.at(5), CardFromText("0B:00005", CardTextMode::Strict));
    Shot(b.main(), "tarvik-attach-answers.png");
}

// One position from both windows, one after the other: the second OK wins on the controller,
// in the logger's record and in the first window's copy; each window shows only its own answers.
TEST_F(AttachLineTest, TheSamePositionFromTwoWindowsEndsWithTheSecondOK) {
    AttachedWindow a(broker), b(broker);
    ASSERT_TRUE(Ready(a));
    ASSERT_TRUE(Ready(b));
    const std::uint32_t first = CardFromText("0A:00007", CardTextMode::Strict);
    const std::uint32_t second = CardFromText("0B:00007", CardTextMode::Strict);
    const auto copyHas = [](const AttachedWindow& w, std::uint32_t card) {
        return QTest::qWaitFor(
            [&w, card] {
                const TRemoteController* c = w.site->Controller(0x00AB);
                return c != nullptr && c->record != nullptr && c->record->Users[7].Card == card;
            },
            10000);
    };
    ASSERT_NO_FATAL_FAILURE(a.giveCard(7, "0a00007", "Ann"));
    // The second window writes over what it sees of the first one's.
    ASSERT_TRUE(copyHas(b, first));
    ASSERT_NO_FATAL_FAILURE(b.giveCard(7, "0b00007", "Bob"));
    EXPECT_EQ(sim.dump("00AB").cards.at(7), second);
    for (const AttachedWindow* w : {&a, &b}) {
        EXPECT_EQ(w->paneCount("set/users: accepted"), 1)
            << w->main().memSysLogs->toPlainText().toStdString();
        EXPECT_EQ(w->paneCount("set/users: taken"), 1);
    }

    ASSERT_TRUE(copyHas(a, second));
    TfrmUsers& users = a.openUsers();
    EXPECT_EQ(users.sgUsers->Cells(1, 8), "0B:00007");
    EXPECT_EQ(users.sgUsers->Cells(2, 8), "Bob");
    QTest::mouseClick(users.btCancel, Qt::LeftButton);

    ASSERT_EQ(logger->finish(), 0) << logger->err().toStdString();
    LoadSystemFile(*rec, path("Systems/00AB.sdf"));
    EXPECT_EQ(rec->Users[7].Card, second);
    EXPECT_EQ(rec->Users[7].Name.str(), "Bob");
}

// What the logger logs while the broker is away shows once both are back, for every controller,
// not only the selected one.
TEST_F(AttachLineTest, LinesLoggedWhileTheBrokerWasAwayShowOnceItIsBack) {
    AttachedWindow w(broker);
    ASSERT_TRUE(Ready(w));
    broker.stop();
    ASSERT_TRUE(QTest::qWaitFor([&w] { return !w.site->BrokerUp(); }, 5000));
    const QString away = forceDoor("1A2B", 4);
    ASSERT_TRUE(logger->waitForLine(away));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(QTest::qWaitFor([&w, &away] { return w.hasLine(away); }, 30000))
        << logger->out().toStdString();
    EXPECT_EQ(w.main().lbEventsItems->rowCount(), 1);
}

// Windows attached to two sites tell them apart by name, a site that no logger serves says so,
// and one window's day-log requests add nothing to another's system pane.
TEST_F(AttachLineTest, AttachedWindowsNameTheirSiteAndKeepToTheirOwnNews) {
    SubscriberProcess system(broker, "tarvik/s1/+/system");
    ASSERT_TRUE(system.subscribed());
    AttachedWindow a(broker);
    AttachedWindow b(broker);
    AttachedWindow typo(broker, 0, QStringLiteral("s11"));
    // Each comes up as the operator brings it to the front.
    for (const AttachedWindow* w : {&a, &b, &typo}) {
        w->main().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w->main()));
    }
    ASSERT_TRUE(Ready(a) && Ready(b));
    const auto state = [](const AttachedWindow& w) {
        return w.main().StatusBar->findChild<QLabel*>(QStringLiteral("lbSite"))->text();
    };
    const QString via = QStringLiteral(" via 127.0.0.1:%1").arg(broker.port());
    EXPECT_EQ(state(a), "Site s1: logger online" + via);
    EXPECT_TRUE(a.main().windowTitle().endsWith(" - site s1"))
        << a.main().windowTitle().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state(typo) == "No logger has announced site 's11'" + via; }, 10000))
        << state(typo).toStdString();
    EXPECT_TRUE(typo.main().windowTitle().endsWith(" - site s11"));

    // Both windows have read each controller's day, which the logger's trail tells; a's card
    // leaves its trail in both panes, the reads in neither.
    QStringList reads;
    for (int n = 1; n < 100 && reads.size() < 4; ++n)
        reads = system.waitLines(n, 20000).filter("Broker command history/get");
    ASSERT_EQ(reads.size(), 4) << reads.join('\n').toStdString();
    a.giveCard(5, QStringLiteral("ab00005"));
    ASSERT_TRUE(QTest::qWaitFor([&b] { return b.paneHas("Broker command set/users"); }, 20000))
        << b.main().memSysLogs->toPlainText().toStdString();
    QTest::qWait(500);
    for (const AttachedWindow* w : {&a, &b})
        EXPECT_FALSE(w->paneHas("history/get"))
            << w->main().memSysLogs->toPlainText().toStdString();
    if (!qEnvironmentVariableIsEmpty("TARVIK_SHOT")) {
        Shot(a.main(), "attach-site.png");
        Shot(typo.main(), "attach-typo.png");
    }
}
