#include "AttachedWindow.h"

#include "data/CardCode.h"
#include "data/SiteCards.h"
#include "support/AclRun.h"
#include "support/BrokerProcess.h"
#include "support/HeadlessProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"
#include "ui/frmSelCtrlU.h"
#include "ui/frmSiteCardsU.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableWidget>

#include <memory>

namespace {

std::uint32_t Card(const char* text) {
    return CardFromText(text, CardTextMode::Strict);
}

// A site of two lines on one broker: each line its simulator, its working folder and its
// logger, named in its tarvik.conf.
class SiteLines : public WorkFolderTest {
protected:
    struct Line {
        QString name, folder;
        std::unique_ptr<SimProcess> sim;
        std::unique_ptr<Headless> logger;
    };
    BrokerProcess broker;
    std::vector<Line> lines;

    // serials: the line's controllers, each holding card 0C:12345 at position 0.
    void addLine(const QString& name, const QStringList& serials, bool commands = true) {
        Line& l = lines.emplace_back();
        l.name = name;
        l.folder = path(name);
        ASSERT_TRUE(QDir().mkpath(l.folder + "/Systems"));
        QStringList simArgs = serials;
        QByteArray ctrls;
        for (const QString& s : serials) {
            simArgs << "--card" << s + ":0:0C:12345";
            ctrls += s.toLatin1() + "\r\n";
            StoreKnownController(l.folder, static_cast<std::uint16_t>(s.toUInt(nullptr, 16)),
                                 [](TSystemRec& r) { r.Users[0].Card = Card("0C:12345"); });
        }
        l.sim = std::make_unique<SimProcess>(simArgs +
                                             QStringList{"--write-ini", l.folder + "/tarvik.ini"});
        ASSERT_FALSE(l.sim->device().isEmpty());
        writeFile(name + "/ctrls.txt", ctrls);
        writeFile(name + "/tarvik.conf", "[mqtt]\nline = " + name.toLatin1() + "\n");
        QStringList args{"--all", "--mqtt", broker.url(), "--site", "north"};
        if (commands)
            args << "--mqtt-commands";
        l.logger = std::make_unique<Headless>(l.folder, args);
        for (const QString& s : serials)
            ASSERT_TRUE(l.logger->waitForLine("Serial Number discovered:" + s))
                << s.toStdString() << l.logger->out().toStdString();
    }
    AclRun acl(const QStringList& args, int timeoutS = 60) {
        return AclRun(dir.path(), broker, args, QStringLiteral("north"), timeoutS);
    }
};

// The faults of a site run as two loggers sharing the site's status and answers: an export that
// lists one line's doors, a revoke that takes one line's, one logger's end that reads as the
// site's.
TEST_F(SiteLines, EveryLineAnswersForItsDoorsAndHasItsOwnStatus) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    SubscriberProcess statuses(broker, "tarvik/north/lines/+/status");
    ASSERT_TRUE(statuses.subscribed());
    addLine("a", {"00AB"});
    addLine("b", {"1A2B", "2C3D"});

    AclRun exported = acl({"export", path("site.csv")});
    ASSERT_EQ(exported.finish(), 0) << exported.text();
    const QByteArray csv = readFile("site.csv");
    const TSiteCsv got = ParseSiteCardsCsv(std::string_view(csv.constData(), csv.size()));
    ASSERT_TRUE(got.Errors.empty()) << csv.toStdString();
    ASSERT_EQ(got.List.Doors.size(), 3u) << csv.toStdString();
    ASSERT_EQ(got.List.Cards.size(), 1u);
    EXPECT_EQ(got.List.Cards[0].Doors, (std::vector<bool>{true, true, true})) << "one row";

    // A lost badge: gone from every door of both lines, and only then done.
    AclRun revoke = acl({"revoke", "0C:12345"});
    ASSERT_EQ(revoke.finish(), 0) << revoke.text();
    for (const auto& [line, serial] : {std::pair{0, "00AB"}, {1, "1A2B"}, {1, "2C3D"}}) {
        EXPECT_TRUE(revoke.out().contains(QStringLiteral("%1 Controller #%1: taken").arg(serial)))
            << revoke.text();
        EXPECT_TRUE(HeldCards(*lines[line].sim, serial).empty()) << serial;
    }

    // Line a's logger dies: its will says so, line b and the site stay online.
    lines[0].logger->kill();
    bool aOffline = false;
    for (int n = 3; n < 10 && !aOffline; ++n)
        aOffline = statuses.waitLines(n, 10000).contains("tarvik/north/lines/a/status offline");
    EXPECT_TRUE(aOffline) << statuses.waitLines(0, 0).join('\n').toStdString();
    SubscriberProcess site(broker, "tarvik/north/lines/b/status");
    EXPECT_TRUE(site.waitLines(2).contains("tarvik/north/lines/b/status online"));

    // A revoke meanwhile is not done: line a's doors keep the card, and the run says so.
    AclRun partial = acl({"revoke", "0C:12345"});
    EXPECT_EQ(partial.finish(), 1) << partial.text();
    EXPECT_TRUE(partial.err().contains("line a: offline")) << partial.text();
    EXPECT_TRUE(partial.out().contains("1A2B Controller #1A2B")) << partial.text();
}

// A site of two lines behind its own broker, bridged to a central one: at the centre the lines'
// statuses and answers cross the bridge, and a revoke there takes both lines' doors.
TEST_F(SiteLines, ASiteOfLinesBehindABridgeIsOneSiteAtTheCentre) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    addLine("a", {"00AB"});
    addLine("b", {"1A2B"});
    BrokerProcess centre({QStringLiteral("connection site-north"),
                          QStringLiteral("address 127.0.0.1:%1").arg(broker.port()),
                          QStringLiteral("bridge_protocol_version mqttv50"),
                          QStringLiteral("topic tarvik/north/# both 1"),
                          QStringLiteral("restart_timeout 1")});
    ASSERT_TRUE(centre.running()) << centre.log().toStdString();
    // The subscription's own line, then both statuses.
    SubscriberProcess statuses(centre, "tarvik/north/lines/+/status");
    ASSERT_TRUE(statuses.subscribed());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return statuses.waitLines(3, 100).filter(" online").size() == 2; }, 20000))
        << statuses.waitLines(0, 0).join('\n').toStdString() << centre.log().toStdString();

    AclRun revoke(dir.path(), centre, {"revoke", "0C:12345"}, QStringLiteral("north"), 60);
    ASSERT_EQ(revoke.finish(), 0) << revoke.text();
    for (const auto& [line, serial] : {std::pair{0, "00AB"}, {1, "1A2B"}}) {
        EXPECT_TRUE(revoke.out().contains(QStringLiteral("%1 Controller #%1: taken").arg(serial)))
            << revoke.text();
        EXPECT_TRUE(HeldCards(*lines[line].sim, serial).empty()) << serial;
    }
}

// A line whose logger runs but does not answer is named, and the run is not done.
TEST_F(SiteLines, ALineThatDoesNotAnswerIsNamed) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    addLine("a", {"00AB"});
    addLine("b", {"1A2B"}, false);
    AclRun revoke = acl({"revoke", "0C:12345"}, 3);
    EXPECT_EQ(revoke.finish(), 1) << revoke.text();
    EXPECT_TRUE(revoke.err().contains("line b: no answer within 3 s")) << revoke.text();
    EXPECT_TRUE(revoke.out().contains("00AB Controller #00AB: taken")) << revoke.text();
    EXPECT_FALSE(HeldCards(*lines[1].sim, "1A2B").empty());
}

// A door belongs to one line: a serial both lines list is named by both loggers and by an
// export.
TEST_F(SiteLines, ASerialOnTwoLinesIsAFaultOfBoth) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    addLine("a", {"00AB"});
    addLine("b", {"00AB", "1A2B"});
    AclRun exported = acl({"export", path("site.csv")});
    EXPECT_NE(exported.finish(), 0) << exported.text();
    EXPECT_TRUE(exported.err().contains("00AB is served by line")) << exported.text();
    for (Line& l : lines) {
        l.logger->finish();
        EXPECT_TRUE(l.logger->err().contains("Controller 00AB is served by line"))
            << l.name.toStdString() << l.logger->err().toStdString();
    }
}

// An attached window sees the site online while any line is, each line's state, and every
// line's controllers in one list grouped by line.
TEST_F(SiteLines, TheAttachedWindowShowsEveryLine) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    addLine("b", {"1A2B"});
    addLine("a", {"00AB", "2C3D"});
    AttachedWindow w(broker, 0, QStringLiteral("north"));
    w.main().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.main()));
    const auto state = [&w] {
        return w.main().StatusBar->findChild<QLabel*>(QStringLiteral("lbSite"))->text();
    };
    const QString via = QStringLiteral(" via 127.0.0.1:%1").arg(broker.port());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state() == "Site north: logger online (a online, b online)" + via; }, 10000))
        << state().toStdString();
    QListWidget* list = w.windows->selCtrl->ListBox1;
    const auto rows = [list] {
        QStringList texts;
        for (int r = 0; r < list->count(); ++r)
            texts << list->item(r)->text().section(' ', 0, 1);
        return texts;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 3; }, 10000));
    EXPECT_EQ(rows(), (QStringList{"a: 00AB", "a: 2C3D", "b: 1A2B"}));
    if (!qEnvironmentVariableIsEmpty("TARVIK_SHOT")) {
        EXPECT_TRUE(w.windows->selCtrl->grab().save(QString::fromStdString(::testing::TempDir()) +
                                                    "site-lines-select.png"));
    }

    lines[0].logger->kill(); // line b
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state() == "Site north: logger online (a online, b offline)" + via; }, 10000))
        << state().toStdString();
    lines[1].logger->finish(); // line a, as the service stops
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state() == "Site north: logger offline (a offline, b offline)" + via; },
        10000))
        << state().toStdString();
    if (!qEnvironmentVariableIsEmpty("TARVIK_SHOT")) {
        EXPECT_TRUE(
            w.main().grab().save(QString::fromStdString(::testing::TempDir()) + "site-lines.png"));
    }
}

// The Site cards window of an attached window: one list of both lines' doors, a card revoked
// from every door of both.
TEST_F(SiteLines, TheSiteCardsWindowRevokesOnEveryLine) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    addLine("a", {"00AB"});
    addLine("b", {"1A2B"});
    AttachedWindow w(broker, 0, QStringLiteral("north"));
    w.main().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.main()));
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.site->LoggerUp(); }, 10000));
    QTest::qWait(500); // both lines' statuses
    QTest::keyClick(&w.main(), Qt::Key_K, Qt::ControlModifier);
    TfrmSiteCards& cards = *w.windows->siteCards;
    QTableWidget* grid = cards.sgCards;
    ASSERT_TRUE(QTest::qWaitFor([grid] { return grid->rowCount() == 1; }, 10000))
        << cards.lblState->text().toStdString();
    EXPECT_EQ(grid->item(0, 5)->checkState(), Qt::Checked);
    EXPECT_EQ(grid->item(0, 6)->checkState(), Qt::Checked) << "the other line's door";
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualItemRect(grid->item(0, 1)).center());
    QString compare;
    AnswerYes(&compare);
    QTest::mouseClick(cards.btRevoke, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&cards] { return cards.memOutcome->toPlainText().count(": taken") == 2; }, 30000))
        << cards.memOutcome->toPlainText().toStdString();
    EXPECT_TRUE(HeldCards(*lines[0].sim, "00AB").empty());
    EXPECT_TRUE(HeldCards(*lines[1].sim, "1A2B").empty());
    EXPECT_TRUE(QTest::qWaitFor([grid] { return grid->rowCount() == 0; }, 10000));
}

} // namespace
