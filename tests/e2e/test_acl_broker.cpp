/*
 * Runs the acl commands through a real MQTT broker against a running logger and simulated
 * controllers, and checks what the controllers end up holding. A test that needs the logger first
 * stores controller files that match the simulator, then starts a status subscriber and the
 * logger, and sends its command once the logger has announced itself. The list goes over the
 * broker to the logger, which passes it to the controllers and answers door by door. Results are
 * read from the command's exit code and output, the simulator's memory and the day logs. The last
 * test takes the same path from an attached window.
 */
#include "data/CardCode.h"
#include "data/SiteCards.h"
#include "net/client/RemoteSite.h"
#include "support/AclRun.h"
#include "support/BrokerProcess.h"
#include "support/HeadlessProcess.h"
#include "support/OperatorInput.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"
#include "ui/Windows.h"
#include "ui/frmMainU.h"
#include "ui/frmSiteCardsU.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <map>
#include <set>

namespace {

// Gives the number behind a card text such as 0C:00002, so that the expected sets can be compared
// directly with what HeldCards reads from the simulator.
std::uint32_t Card(const QString& text) {
    return CardFromText(text.toStdString(), CardTextMode::Strict);
}

// The first count messages on a topic (lines starting with prefix), within the bound.
QStringList Messages(SubscriberProcess& sub, const QString& prefix, int count) {
    // Other topics may share the subscriber, so the wanted lines are counted again from the start
    // on each pass while n asks for one more line in total. The result can be short when the time
    // runs out, which is why callers check its size.
    QStringList found;
    // One deadline of 30 s covers the whole search; each wait gets only what is left of it.
    QDeadlineTimer deadline(30000);
    for (int n = 1; found.size() < count && !deadline.hasExpired(); ++n) {
        found.clear();
        for (const QString& line : sub.waitLines(n, static_cast<int>(deadline.remainingTime())))
            if (line.startsWith(prefix))
                found << line;
    }
    return found;
}

// Gives each test its own broker next to its own working folder, so retained messages and logs of
// one test cannot reach another.
class AclBroker : public WorkFolderTest {
protected:
    // The order matters: the first test pairs serials[d] with column d of its list and with
    // doors[d].
    const QStringList serials{"00AB", "1A2B", "2C3D", "3E4F"};
    BrokerProcess broker;

    // Every day log of a controller, one after the other.
    QByteArray dayLogs(const QString& serial) const {
        // A controller without a log folder gives an empty array. The files are joined because a
        // test that runs over midnight may spread its lines over two days.
        QByteArray all;
        const QDir logs(path("Logs/" + serial));
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files))
            all += readFile("Logs/" + serial + '/' + name);
        return all;
    }
};

// Everything through the running logger: 300 people on four doors, one door muted meanwhile,
// the same list again, a card revoked everywhere, the list read back.
TEST_F(AclBroker, AListAppliedThroughTheLoggerIsWhatTheControllersHold) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    SimProcess sim({"00AB", "1A2B", "2C3D", "3E4F", "--card", "00AB:0:0C:00001", "--card",
                    "00AB:1:0C:00002", "--card", "1A2B:0:0C:00002", "--write-ini",
                    path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    // The four controllers the logger is to serve, in the same order as the door columns of the
    // list.
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n2C3D\r\n3E4F\r\n");
    // Position and card for each controller, the same as the --card arguments above. The two empty
    // controllers are entered as well, so that they too get a stored file.
    const std::map<std::uint16_t, std::map<int, const char*>> stored = {
        {0x00AB, {{0, "0C:00001"}, {1, "0C:00002"}}},
        {0x1A2B, {{0, "0C:00002"}}},
        {0x2C3D, {}},
        {0x3E4F, {}}};
    for (const auto& entry : stored)
        StoreKnownController(dir.path(), entry.first, [&entry](TSystemRec& r) {
            for (const auto& [p, card] : entry.second)
                r.Users[p].Card = Card(QString::fromLatin1(card));
        });

    // Subscribed before the logger starts, so its first status line shows that it has announced
    // the site. A command sent earlier would end with code 5, as NoBrokerOrNoLoggerEndsAtOnce
    // shows.
    SubscriberProcess status(broker, "tarvik/s1/status");
    Headless logger(dir.path(),
                    {"--all", "--mqtt", broker.url(), "--site", "s1", "--mqtt-commands"});
    ASSERT_TRUE(status.subscribed());
    ASSERT_FALSE(status.waitLines(1, 20000).isEmpty()) << logger.out().toStdString();
    for (const QString& s : serials)
        ASSERT_TRUE(logger.waitForLine("Serial Number discovered:" + s)) << s.toStdString();

    // Bob stays where he is; Ann goes; 300 people spread over the doors.
    std::map<QString, std::multiset<std::uint32_t>> expected;
    // Bob has no name in the stored files, so his row changes his texts at both doors without
    // moving his card. Ann's 0C:00001 is missing from the list, which is what removes her.
    QByteArray list = "Card;Name;UDF1;UDF2;UDF3;00AB;1A2B;2C3D;3E4F;\r\n0C:00002;Bob;;;;Y;Y;;;\r\n";
    expected["00AB"].insert(Card("0C:00002"));
    expected["1A2B"].insert(Card("0C:00002"));
    // The shares overlap on purpose: 150 even numbers for 00AB, 100 multiples of three for 1A2B,
    // the first 200 for 2C3D and the last 200 for 3E4F. With Bob, 00AB ends at 151 cards and 1A2B
    // at 101.
    for (int i = 0; i < 300; ++i) {
        // Padded to five digits: i = 0 gives 0D:00100 and i = 299 gives 0D:00399.
        const QString card = QStringLiteral("0D:%1").arg(100 + i, 5, 10, QLatin1Char('0'));
        const bool doors[] = {i % 2 == 0, i % 3 == 0, i < 200, i >= 100};
        list += (card + ";Person " + QString::number(i) + ";;;;").toLatin1();
        for (int d = 0; d < 4; ++d) {
            list += doors[d] ? "Y;" : ";";
            if (doors[d])
                expected[serials[d]].insert(Card(card));
        }
        list += "\r\n";
    }
    writeFile(QStringLiteral("site.csv"), list);
    // Captures expected by reference, so the same check still fits after the revoke below has
    // taken a card out of it. The sets are multisets, so a card written to two positions counts as
    // a difference.
    const auto holds = [&](const QStringList& doors) {
        for (const QString& s : doors)
            if (HeldCards(sim, s) != expected[s])
                return false;
        return true;
    };

    // 3E4F goes quiet: the others take their share, it gets its own once it answers again.
    ASSERT_EQ(sim.command(QStringLiteral("mute 3E4F")), "ok");
    // Left running in the background: it cannot finish while 3E4F is silent, and the checks up to
    // the unmute depend on that.
    AclRun apply(dir.path(), broker, {"apply", path(QStringLiteral("site.csv"))});
    QDeadlineTimer deadline(120000);
    // Ends when the three answering doors are done, after 120 s, or when the command stops early.
    // The assertions after the loop tell these cases apart.
    while (!holds({"00AB", "1A2B", "2C3D"}) && !deadline.hasExpired() && apply.running())
        QThread::msleep(200);
    ASSERT_TRUE(holds({"00AB", "1A2B", "2C3D"})) << apply.text() << logger.out().toStdString();
    ASSERT_TRUE(apply.running()) << apply.text();
    EXPECT_FALSE(apply.out().contains("3E4F Controller #3E4F: taken")) << apply.text();
    EXPECT_EQ(HeldCards(sim, "3E4F"), std::multiset<std::uint32_t>{});

    // The same list again meanwhile: 3E4F's record has its cards but the controller does not,
    // so its share is pending (sent again), never unchanged, and this apply waits for it too.
    AclRun pending(dir.path(), broker, {"apply", path(QStringLiteral("site.csv"))});
    ASSERT_TRUE(pending.waitForLine(
        QRegularExpression("^3E4F .*: pending$", QRegularExpression::MultilineOption), 60000))
        << pending.text();
    // The 200 are the people with i from 100 to 299. They count neither as additions, since the
    // record already has them, nor as unchanged, since the controller has not received them.
    EXPECT_TRUE(pending.out().contains("3E4F Controller #3E4F: 0 to add, 0 to remove, 0 to "
                                       "change, 0 unchanged, 200 not sent yet\n"))
        << pending.text();
    EXPECT_FALSE(pending.out().contains("nothing to change")) << pending.text();
    // Waits a full second for the line that must not come, so a taken reported too early has time
    // to show up.
    EXPECT_FALSE(pending.waitForLine(
        QRegularExpression("^3E4F .*: taken$", QRegularExpression::MultilineOption), 1000))
        << pending.text();
    EXPECT_TRUE(pending.running()) << pending.text();
    // From here both waiting commands can complete. Each must end with 0, although the second one
    // found nothing of its own to add.
    ASSERT_EQ(sim.command(QStringLiteral("unmute 3E4F")), "ok");
    ASSERT_EQ(apply.finish(), 0) << apply.text();
    ASSERT_EQ(pending.finish(), 0) << pending.text();
    EXPECT_TRUE(pending.out().contains("3E4F Controller #3E4F: taken")) << pending.text();
    EXPECT_TRUE(holds(serials)) << logger.out().toStdString();
    // Position 1 is where Bob was stored. The new cards had to go around him, and the first of
    // them took position 0, which Ann had left.
    EXPECT_EQ(sim.dump("00AB").cards[1], Card("0C:00002")) << "kept its position";
    // 150 additions are the even numbers, the removal is Ann, and the change is Bob getting his
    // name.
    EXPECT_TRUE(apply.out().contains(
        "00AB Controller #00AB: 150 to add, 1 to remove, 1 to change, 0 unchanged\n"
        "  add 0D:00100 at position 0: Person 0\n"))
        << apply.text();
    for (const QString& s : serials) {
        // Each door's share: accepted, then taken once its controller holds it.
        const QRegularExpression accepted("^" + s + " .*: accepted$",
                                          QRegularExpression::MultilineOption);
        const QRegularExpression taken("^" + s + " .*: taken$",
                                       QRegularExpression::MultilineOption);
        // Both patterns are matched against the same output, so their offsets can be compared to
        // prove the order of the two lines.
        const auto a = accepted.match(apply.out());
        const auto t = taken.match(apply.out());
        ASSERT_TRUE(a.hasMatch() && t.hasMatch()) << s.toStdString() << apply.text();
        EXPECT_LT(a.capturedStart(), t.capturedStart()) << s.toStdString();
    }

    // The same list again: nothing to change, nothing sent.
    AclRun again(dir.path(), broker, {"apply", path(QStringLiteral("site.csv"))});
    ASSERT_EQ(again.finish(), 0) << again.text();
    // One summary line per door, hence four. The text stops before the unchanged count, which
    // differs from door to door.
    EXPECT_EQ(again.out().count(" 0 to add, 0 to remove, 0 to change, "), 4) << again.text();
    EXPECT_TRUE(again.out().endsWith("nothing to change\n")) << again.text();

    // A card all four doors hold, revoked everywhere: gone from all four.
    AclRun revoke(dir.path(), broker, {"revoke", "0D:00202"});
    ASSERT_EQ(revoke.finish(), 0) << revoke.text();
    for (const QString& s : serials) {
        // Erased before the check of the controllers at the end, which compares them with this
        // reduced set.
        expected[s].erase(Card("0D:00202"));
        EXPECT_TRUE(revoke.out().contains(s + " Controller #" + s + ": taken")) << revoke.text();
        // Each door's share leaves its trail in that door's log once taken.
        EXPECT_TRUE(dayLogs(s).contains(
            "Broker command acl/revoke (0 added, 1 removed, 0 changed) carried out"))
            << s.toStdString();
    }
    EXPECT_TRUE(holds(serials));

    // Read back: the list without the revoked card, and compare finds nothing.
    list.replace("0D:00202;Person 102;;;;Y;Y;Y;Y;\r\n", "");
    // The row removed above has to match the generated one byte for byte, line end included;
    // otherwise the list would keep the revoked card and the compare would report it.
    writeFile(QStringLiteral("site.csv"), list);
    AclRun compare(dir.path(), broker, {"compare", path(QStringLiteral("site.csv"))});
    // Code 0 means that no door differs; a compare that finds differences ends with 1, as in
    // ACompareLeavesNoTrail.
    EXPECT_EQ(compare.finish(), 0) << compare.text();
    EXPECT_EQ(compare.out().count(" 0 to add, 0 to remove, 0 to change, "), 4) << compare.text();
    AclRun exported(dir.path(), broker, {"export", path(QStringLiteral("back.csv"))});
    ASSERT_EQ(exported.finish(), 0) << exported.text();
    const QByteArray back = readFile(QStringLiteral("back.csv"));
    // Both texts go through the same parser and only the cards are compared, so differences in how
    // the two files are laid out do not count.
    const TSiteCsv got = ParseSiteCardsCsv(std::string_view(back.constData(), back.size()));
    const TSiteCsv want = ParseSiteCardsCsv(std::string_view(list.constData(), list.size()));
    ASSERT_TRUE(got.Errors.empty());
    EXPECT_EQ(got.List.Cards, want.List.Cards);

    // A delta on the wire, as another program sends it: its answers to its response topic with
    // its correlation, the list on acl/list to a get without one.
    SubscriberProcess answers(broker, "tarvik/s1/answers/script/#", {"-V", "5", "-F", "%t %p"});
    SubscriberProcess listed(broker, "tarvik/s1/acl/list");
    // Both must be subscribed before anything is published, or an answer could go by unseen.
    ASSERT_TRUE(answers.subscribed() && listed.subscribed());
    // Returns the exit code of mosquitto_pub, 0 on success. Protocol version 5 is needed because
    // the response topic and the correlation data are MQTT 5 properties.
    const auto publish = [this](const char* leaf, const char* payload) {
        return QProcess::execute("mosquitto_pub", {"-p",
                                                   QString::number(broker.port()),
                                                   "-h",
                                                   "127.0.0.1",
                                                   "-V",
                                                   "5",
                                                   "-q",
                                                   "1",
                                                   "-t",
                                                   QStringLiteral("tarvik/s1/") + leaf,
                                                   "-m",
                                                   payload,
                                                   "-D",
                                                   "publish",
                                                   "response-topic",
                                                   "tarvik/s1/answers/script/acl",
                                                   "-D",
                                                   "publish",
                                                   "correlation-data",
                                                   "c1"});
    };
    ASSERT_EQ(publish("acl/set", R"({"id": "d1", "add": [{"card": "0E:00001", "name": "Dee",)"
                                 R"( "doors": {"00AB": true}}]})"),
              0);
    // Two answers are expected for one command: the first with one door still pending, the second
    // once that door has taken the card.
    QStringList lines = Messages(answers, "tarvik/s1/answers/script/acl ", 2);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(R"("command":"acl/set")") &&
                lines[0].contains(R"("request":"d1")") && lines[0].contains(R"("pending":1)"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(R"("doors":[{"serial":"00AB","state":"taken"}])") &&
                lines[1].contains(R"("pending":0)"))
        << lines[1].toStdString();
    EXPECT_EQ(HeldCards(sim, "00AB").count(Card("0E:00001")), 1u);
    EXPECT_TRUE(dayLogs("00AB").contains(
        R"(Broker command acl/set (1 added, 0 removed, 0 changed) carried out, request "d1")"));
    // The request named 00AB alone, so its id must not turn up in the log of another door.
    EXPECT_FALSE(dayLogs("1A2B").contains("request \"d1\""));
    ASSERT_EQ(
        QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.port()), "-h", "127.0.0.1",
                                            "-q", "1", "-t", "tarvik/s1/acl/get", "-m", "{}"}),
        0);
    // The doors that the delta did not mention are listed as false, so the entry shows the whole
    // site.
    lines = Messages(listed, "tarvik/s1/acl/list ", 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(R"({"card":"0E:00001","doors":{"00AB":true,"1A2B":false,)"
                                  R"("2C3D":false,"3E4F":false},"name":"Dee",)"))
        << lines[0].left(300).toStdString();

    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();
}

// A dry run leaves no trail: the compare of a list that would change both doors writes nothing
// into their day logs, on their system topics or into the journal.
TEST_F(AclBroker, ACompareLeavesNoTrail) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    SimProcess sim({"00AB", "1A2B", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n");
    // Known controllers without a card on either side, so the one-row list below means exactly one
    // addition per door.
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec&) {});
    StoreKnownController(dir.path(), 0x1A2B, [](TSystemRec&) {});
    SubscriberProcess status(broker, "tarvik/s1/status");
    // The plus sign stands for one topic level, so one subscriber hears the system messages of
    // both controllers.
    SubscriberProcess system(broker, "tarvik/s1/+/system");
    Headless logger(dir.path(),
                    {"--all", "--mqtt", broker.url(), "--site", "s1", "--mqtt-commands"});
    ASSERT_TRUE(status.subscribed() && system.subscribed());
    ASSERT_FALSE(status.waitLines(1, 20000).isEmpty()) << logger.out().toStdString();
    for (const char* s : {"00AB", "1A2B"})
        ASSERT_TRUE(logger.waitForLine(QStringLiteral("Serial Number discovered:") + s));

    writeFile(QStringLiteral("site.csv"),
              "Card;Name;UDF1;UDF2;UDF3;00AB;1A2B;\r\n0C:00001;Ann;;;;Y;Y;\r\n");
    AclRun compare(dir.path(), broker, {"compare", path(QStringLiteral("site.csv"))});
    // Code 1 reports that differences were found, not that the command failed.
    ASSERT_EQ(compare.finish(), 1) << compare.text();
    EXPECT_EQ(compare.out().count(": 1 to add, 0 to remove, 0 to change, "), 2) << compare.text();
    EXPECT_EQ(HeldCards(sim, "00AB"), std::multiset<std::uint32_t>{});

    // The apply after it leaves the only trail: had the compare left one, it would come first.
    AclRun apply(dir.path(), broker, {"apply", path(QStringLiteral("site.csv"))});
    ASSERT_EQ(apply.finish(), 0) << apply.text();
    QStringList trail;
    // System topics carry other messages too, so each pass asks for one more line and filters
    // again until two trail lines are there. The bound on n keeps a missing line from looping
    // without end.
    for (int n = 1; n < 100 && trail.size() < 2; ++n) {
        trail.clear();
        for (const QString& line : system.waitLines(n, 5000))
            if (line.contains("Broker command"))
                trail << line;
    }
    ASSERT_EQ(trail.size(), 2) << trail.join('\n').toStdString();
    for (const QString& line : trail)
        EXPECT_TRUE(line.contains("Broker command acl/set (1 added, 0 removed, 0 changed) "
                                  "carried out"))
            << line.toStdString();
    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();
    // Counted after the logger has ended, so a late second line would be in the log by now.
    for (const char* s : {"00AB", "1A2B"})
        EXPECT_EQ(dayLogs(s).count("Broker command"), 1) << dayLogs(s).toStdString();
    EXPECT_FALSE(logger.err().contains("failed")) << logger.err().toStdString();
}

// Through a broker that refuses the connection, or one where no logger serves the site, the
// command ends at once with its reason rather than waiting out its --timeout (120 s here).
TEST_F(AclBroker, NoBrokerOrNoLoggerEndsAtOnce) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    // Has to run before the offline status is published: the retained message would otherwise
    // change the reason given.
    AclRun nobody(dir.path(), broker, {"export", "-"});
    EXPECT_EQ(nobody.finish(), 5) << nobody.text();
    EXPECT_TRUE(
        nobody.err().contains("no logger has announced site 's1' on MQTT broker 127.0.0.1:"))
        << nobody.text();

    // A logger that stopped says so in its retained status.
    ASSERT_EQ(QProcess::execute("mosquitto_pub",
                                {"-p", QString::number(broker.port()), "-h", "127.0.0.1", "-q", "1",
                                 "-r", "-t", "tarvik/s1/status", "-m", "offline"}),
              0);
    // The status was published with -r, so the broker keeps it and hands it to this command
    // although it connects later.
    AclRun stopped(dir.path(), broker, {"revoke", "0C:00001"});
    EXPECT_EQ(stopped.finish(), 5) << stopped.text();
    EXPECT_TRUE(stopped.err().contains("the logger of site 's1' is offline")) << stopped.text();

    broker.stop();
    AclRun refused(dir.path(), broker, {"export", "-"});
    EXPECT_EQ(refused.finish(), 5) << refused.text();
    EXPECT_TRUE(refused.err().contains("Connection refused")) << refused.text();
    // With "-" the list would go to standard output, so a failed export must leave that empty.
    EXPECT_TRUE(refused.out().isEmpty()) << refused.text();
}

// The site cards window of a window attached to the logger through the broker: the list comes
// by acl/get, OK's compare and apply go as acl/set, the revoke as acl/revoke.
TEST_F(AclBroker, TheAttachedWindowsSiteCardsGoThroughTheLogger) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    SimProcess sim({"00AB", "1A2B", "--card", "00AB:0:0C:00001", "--card", "1A2B:0:0C:00001",
                    "--card", "1A2B:1:0C:00002", "--write-ini",
                    path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n");
    // The names are stored here because the controllers' card memory in the simulator is given as
    // positions and cards only; the window's Name column is checked against them.
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
        r.Users[0].Card = Card("0C:00001");
        r.Users[0].Name.set("Ann");
    });
    StoreKnownController(dir.path(), 0x1A2B, [](TSystemRec& r) {
        r.Users[0].Card = Card("0C:00001");
        r.Users[0].Name.set("Ann");
        r.Users[1].Card = Card("0C:00002");
        r.Users[1].Name.set("Bob");
    });
    SubscriberProcess status(broker, "tarvik/s1/status");
    Headless logger(dir.path(),
                    {"--all", "--mqtt", broker.url(), "--site", "s1", "--mqtt-commands"});
    ASSERT_TRUE(status.subscribed());
    ASSERT_FALSE(status.waitLines(1, 20000).isEmpty()) << logger.out().toStdString();
    for (const char* s : {"00AB", "1A2B"})
        ASSERT_TRUE(logger.waitForLine(QStringLiteral("Serial Number discovered:") + s));

    QTemporaryDir work;
    SystemClock clock;
    SiteSettings settings;
    settings.enabled = true;
    settings.mqtt.host = QStringLiteral("127.0.0.1");
    settings.mqtt.port = broker.port();
    settings.site = QStringLiteral("s1");
    // Declared before the windows that refer to it, so it is destroyed after them.
    TRemoteSite site(settings);
    const auto windows = TWindows::Attached(clock, work.path(), site);
    windows->main->PreselectPosition(0);
    site.Start();
    windows->main->show();
    windows->main->activateWindow();
    // Qt delivers shortcuts to the active window, so Ctrl+K below depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(windows->main.get()));
    ASSERT_TRUE(QTest::qWaitFor([&site] { return site.LoggerUp(); }, 10000));

    QTest::keyClick(windows->main.get(), Qt::Key_K, Qt::ControlModifier);
    TfrmSiteCards& w = *windows->siteCards;
    // The list arrives through the event loop some time after the window opens. Three stored
    // positions make two rows, since Ann is held by both doors.
    ASSERT_TRUE(QTest::qWaitFor([&w] { return w.sgCards->rowCount() == 2; }, 10000))
        << w.lblState->text().toStdString();
    QTableWidget* grid = w.sgCards;
    // The row is looked up by card, so the test does not depend on the order of the list. When the
    // card is missing, bob equals the row count and the assertion stops the test before a null
    // item is used.
    int bob = 0;
    while (bob < grid->rowCount() && grid->item(bob, 0)->text() != "0C:00002")
        ++bob;
    ASSERT_LT(bob, grid->rowCount());
    EXPECT_EQ(grid->item(bob, 1)->text(), "Bob");
    // Bob gets the front door: his Name cell clicked, four steps right, Space.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualItemRect(grid->item(bob, 1)).center());
    // From Name in column 1 over the three UDF columns to column 5, the door 00AB.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Space);
    ASSERT_EQ(grid->item(bob, 5)->checkState(), Qt::Checked);

    QString compare;
    // Set up before the click, because the question appears while OK is being handled. Its text is
    // kept in compare for the check below.
    AnswerYes(&compare);
    QTest::mouseClick(w.btOK, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&w] { return w.memOutcome->toPlainText().contains("00AB Controller #00AB: taken"); },
        30000))
        << w.memOutcome->toPlainText().toStdString();
    // Through the logger as on the line: the changed door only, the card with its holder.
    EXPECT_EQ(compare, "00AB Controller #00AB: 1 to add, 0 to remove, 0 to change, 1 unchanged\n"
                       "  add 0C:00002 at position 1: Bob\n"
                       "1 other door(s) unchanged");
    EXPECT_EQ(HeldCards(sim, "00AB"), (std::multiset{Card("0C:00001"), Card("0C:00002")}));
    // The compare before the question left no trail; the apply its one line.
    EXPECT_EQ(dayLogs("00AB").count("Broker command acl/set"), 1) << dayLogs("00AB").toStdString();

    // Ann revoked everywhere from the attached window.
    ASSERT_TRUE(QTest::qWaitFor([grid] { return grid->rowCount() == 2; }, 10000));
    int ann = 0;
    while (ann < grid->rowCount() && grid->item(ann, 0)->text() != "0C:00001")
        ++ann;
    ASSERT_LT(ann, grid->rowCount());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualItemRect(grid->item(ann, 1)).center());
    // Emptied so that the two taken lines counted below come from the revoke and not from the
    // apply before it.
    w.memOutcome->clear();
    AnswerYes(nullptr);
    QTest::mouseClick(w.btRevoke, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&w] { return w.memOutcome->toPlainText().count(": taken") == 2; }, 30000))
        << w.memOutcome->toPlainText().toStdString();
    EXPECT_EQ(HeldCards(sim, "00AB"), std::multiset{Card("0C:00002")});
    EXPECT_EQ(HeldCards(sim, "1A2B"), std::multiset{Card("0C:00002")});
    // The grid reads the list again: Ann is gone.
    EXPECT_TRUE(QTest::qWaitFor([grid] { return grid->rowCount() == 1; }, 10000));
    // Saves a picture of the window to the path in TARVIK_SHOT; without that variable nothing is
    // written.
    if (const QByteArray shot = qgetenv("TARVIK_SHOT"); !shot.isEmpty())
        w.grab().save(QString::fromLocal8Bit(shot));

    site.Stop();
    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();
}

} // namespace
