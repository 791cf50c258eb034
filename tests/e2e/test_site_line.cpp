/*
 * Runs the headless logger as its own process between a simulated controller line and a live MQTT
 * broker, then checks what arrives at each end. Orders go in through simulator commands or as
 * published JSON, and results are read from subscriber output, the simulator's card dump and the
 * files in the working folder. The fixture has the broker, the simulator and the folder's files in
 * place before a test body starts the logger. Subscribers are set up before the action whose
 * messages they must catch, and system files are read back after the logger has finished.
 */
#include "data/CardCode.h"
#include "data/SystemFile.h"
#include "net/logger/CommandHandler.h"
#include "net/logger/SiteCommand.h"
#include "net/logger/SiteRequest.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/DayLog.h"
#include "support/BrokerClient.h"
#include "support/HeadlessProcess.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>

namespace {

// Broker and simulator are members, so they are running before SetUp and outlive whatever a test
// body starts locally. A logger or subscriber declared in a test is therefore destroyed while both
// still exist.
class SiteLineTest : public WorkFolderTest {
protected:
    // The base class goes first because the lines after it write into its folder. The files must
    // be complete when SetUp returns, since a test may start the logger as its first statement.
    // The ASSERTs stop a test early, with the broker's log, when a process it depends on did not
    // come up.
    void SetUp() override {
        WorkFolderTest::SetUp();
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        ASSERT_FALSE(sim.device().isEmpty());
        writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
        StoreKnownController(dir.path(), 0x00AB);
    }
    // Common arguments for the logger, with the extra ones appended. Tests that send commands pass
    // "--mqtt-commands"; those that just watch statuses or events leave it out.
    QStringList site(const QStringList& extra = {}) const {
        return QStringList{"--mqtt", broker.url(), "--site", "s1"} + extra;
    }
    // An unanchored search over lines of the form "topic payload". A pattern that must cover the
    // topic from its start, or the payload to its end, has to carry its own ^ or $.
    static bool Has(const QStringList& lines, const QString& pattern) {
        const QRegularExpression re(pattern);
        for (const QString& l : lines)
            if (re.match(l).hasMatch())
                return true;
        return false;
    }
    // Reads until a line matches; every line so far.
    static QStringList WaitFor(SubscriberProcess& sub, const QString& pattern, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        QStringList lines;
        // Each round asks for one line more than the round before and searches the whole list
        // again, all within one shared deadline. Running out of time is no failure here: the lines
        // read so far are returned, so callers check the result with Has or a position.
        for (int n = 1; !deadline.hasExpired(); ++n) {
            lines = sub.waitLines(n, static_cast<int>(deadline.remainingTime()));
            if (Has(lines, pattern))
                break;
        }
        return lines;
    }

    BrokerProcess broker;
    // path() is called while the members are being built, before SetUp runs, so it may rely on
    // nothing that SetUp prepares. The simulator writes tarvik.ini into the folder the logger is
    // started in.
    SimProcess sim{{"00AB", "--write-ini", path(QStringLiteral("tarvik.ini"))}};
};

// Subscribes before the logger starts, so that the first online messages are in the list. Waiting
// for the controller's status and then searching all lines lets the site's own status have come at
// any earlier point.
TEST_F(SiteLineTest, TheSiteSaysOnlineAndItsWillSaysOfflineWhenTheProgramDies) {
    SubscriberProcess sub(broker, "tarvik/s1/#");
    ASSERT_TRUE(sub.subscribed());
    Headless app(dir.path(), site());
    QStringList lines = WaitFor(sub, R"(^tarvik/s1/00AB/status \{.*"state":"online")");
    EXPECT_TRUE(Has(lines, "^tarvik/s1/status online$")) << lines.join('\n').toStdString();
    ASSERT_TRUE(Has(lines, R"(^tarvik/s1/00AB/status \{.*"in":\d+.*"state":"online")"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(Has(lines, "^tarvik/s1/00AB/system .*Serial Number discovered:00AB$"));

    // A killed process cannot publish a farewell, so the offline message that follows has to be
    // the will the broker holds for its connection.
    app.kill();
    lines = WaitFor(sub, "^tarvik/s1/status offline$");
    EXPECT_TRUE(Has(lines, "^tarvik/s1/status offline$")) << lines.join('\n').toStdString();
}

// A clean stop leaves nothing online behind it: the controller's retained status says offline,
// then the site's.
TEST_F(SiteLineTest, AStopLeavesEveryStatusOffline) {
    SubscriberProcess sub(broker, "tarvik/s1/#");
    ASSERT_TRUE(sub.subscribed());
    Headless app(dir.path(), site());
    WaitFor(sub, R"(^tarvik/s1/00AB/status \{.*"state":"online")");
    EXPECT_EQ(app.finish(), 0);
    // The site's offline is expected last, so waiting for it brings all earlier statuses into the
    // list whose order is compared below.
    const QStringList lines = WaitFor(sub, "^tarvik/s1/status offline$");
    // Index of the last matching line, or -1 if there is none. With the controller online at 2,
    // offline at 4 and the site offline at 5, the checks read 4 > 2 and 4 < 5. A missing offline
    // status gives -1 and fails one of them.
    const auto last = [&lines](const QString& pattern) {
        const QRegularExpression re(pattern);
        for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i)
            if (re.match(lines[i]).hasMatch())
                return i;
        return -1;
    };
    const int ctrlOffline = last(R"(^tarvik/s1/00AB/status \{.*"state":"offline")");
    EXPECT_GT(ctrlOffline, last(R"(^tarvik/s1/00AB/status \{.*"state":"online")"))
        << lines.join('\n').toStdString();
    EXPECT_LT(ctrlOffline, last("^tarvik/s1/status offline$"));
}

// Sends one good card and one unreadable card to the same position. The first must reach the
// simulator and the system file, and the refusal of the second must leave it in place there.
TEST_F(SiteLineTest, ACardGivenThroughTheBrokerReachesTheControllerAndItsFile) {
    Headless app(dir.path(), site({"--mqtt-commands"}));
    SubscriberProcess sub(broker, "tarvik/s1/+/reply");
    ASSERT_TRUE(sub.subscribed());
    ASSERT_TRUE(app.waitForLine("Serial Number discovered:00AB")) << app.out().toStdString();
    // Blocks until mosquitto_pub exits and returns its exit code. QProcess::execute gives a
    // negative value if the program cannot start or crashes, so comparing with 0 covers that too.
    const auto pub = [this](const QString& topic, const QString& json) {
        return QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.port()), "-h",
                                                   "127.0.0.1", "-t", topic, "-m", json});
    };
    ASSERT_EQ(pub("tarvik/s1/00AB/set/card",
                  R"({"position": 7, "card": "AB:00042", "name": "Ann Lee", "id": "r1"})"),
              0);
    ASSERT_EQ(pub("tarvik/s1/00AB/set/card", R"({"position": 7, "card": "AB:99999"})"), 0);
    // "taken" is awaited first, because the card checks below need the first command to be
    // through. The second wait returns the full list again, so overwriting the variable loses
    // nothing.
    QStringList lines = WaitFor(sub, R"("request":"r1","state":"taken")");
    // The second is refused after the first was taken, or before.
    lines = WaitFor(sub, R"("state":"refused")");
    ASSERT_TRUE(Has(lines, R"(^tarvik/s1/00AB/reply \{.*"request":"r1","state":"accepted"\}$)"))
        << lines.join('\n').toStdString();
    ASSERT_TRUE(Has(lines, R"("request":"r1","state":"taken")")) << lines.join('\n').toStdString();
    EXPECT_TRUE(Has(lines, R"("reason":"card text invalid.*"state":"refused")"));

    const std::uint32_t card = CardFromText("AB:00042", CardTextMode::Strict);
    EXPECT_EQ(sim.dump("00AB").cards[7], card);
    // The logger has to be gone before its system file is loaded, so that no write of it can still
    // be under way.
    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    auto rec = ZeroRecord();
    LoadSystemFile(*rec, path("Systems/00AB.sdf"));
    EXPECT_EQ(rec->Users[7].Card, card);
    EXPECT_EQ(rec->Users[7].Name.str(), "Ann Lee");
    // Position 7 must not be left marked for sending, as the controller already holds the card.
    EXPECT_EQ(rec->Users[7].SendPending, 0);
}

} // namespace

namespace {

// A card revoked through the broker while the controller is silent waits for it; once it is
// back the card is gone from it and from its file, and only then is the command taken.
TEST_F(SiteLineTest, ARevokedCardWaitsForItsControllerAndIsTakenOnceGone) {
    // Replaces the record SetUp stored with one that holds a card at position 5. The simulator is
    // given the same card next, so file and controller agree before the revoke.
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
        r.Users[5].Card = CardFromText("0C:00005", CardTextMode::Strict);
    });
    ASSERT_EQ(sim.command(QStringLiteral("card 00AB 5 0C:00005")), "ok");
    // Muted before the logger starts, so the logger cannot have found the controller by the time
    // the command arrives.
    ASSERT_EQ(sim.command(QStringLiteral("mute 00AB")), "ok");
    Headless app(dir.path(), site({"--mqtt-commands"}));
    SubscriberProcess sub(broker, "tarvik/s1/+/reply");
    ASSERT_TRUE(sub.subscribed());
    ASSERT_TRUE(app.waitForLine("Controller not found...")) << app.out().toStdString();
    // An empty card text is the revoke. The id "r5" ties the waiting and taken replies to this
    // command.
    ASSERT_EQ(
        QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.port()), "-h", "127.0.0.1",
                                            "-t", "tarvik/s1/00AB/set/card", "-m",
                                            R"({"position": 5, "card": "", "id": "r5"})"}),
        0);
    QStringList lines = WaitFor(sub, R"("request":"r5","state":"waiting")");
    ASSERT_TRUE(Has(lines, R"("reason":"controller 00AB not found yet.*"state":"waiting")"))
        << lines.join('\n').toStdString();
    // While the command waits, the controller must still hold the card: the reply may not run
    // ahead of the fact.
    EXPECT_EQ(sim.dump("00AB").cards.count(5), 1u);

    ASSERT_EQ(sim.command(QStringLiteral("unmute 00AB")), "ok");
    lines = WaitFor(sub, R"("request":"r5","state":"taken")");
    ASSERT_TRUE(Has(lines, R"("request":"r5","state":"taken")")) << lines.join('\n').toStdString();
    // Read straight after "taken" with no further delay, so a reply sent before the card was
    // really removed would fail here.
    EXPECT_EQ(sim.dump("00AB").cards.count(5), 0u);
    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    auto rec = ZeroRecord();
    LoadSystemFile(*rec, path("Systems/00AB.sdf"));
    EXPECT_EQ(rec->Users[5].Card, 0u);
}

// Plays the part of an attached window with a bare client: it receives the controller's record,
// then requests a day log and compares it with the file on disk.
TEST_F(SiteLineTest, AnAttachedWindowFindsTheRecordAndAsksForTheDaysLog) {
    Headless app(dir.path(), site({"--mqtt-commands"}));
    ASSERT_TRUE(app.waitForLine("Serial Number discovered:00AB")) << app.out().toStdString();
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = broker.port();
    TMqttClient window(s);
    window.Subscribe("tarvik/s1/00AB/record");
    window.Subscribe("tarvik/s1/00AB/history");
    // The spy is connected before Start, so a message that arrives right after connecting is not
    // missed.
    QSignalSpy got(&window, &TMqttClient::message);
    window.Start();
    // Payload of the first message on the topic, or nullopt if none has come. The signal's
    // arguments are the topic at 0 and the payload at 1.
    const auto payloadOf = [&got](const QByteArray& topic) -> std::optional<QByteArray> {
        for (const auto& m : got)
            if (m.at(0).toByteArray() == topic)
                return m.at(1).toByteArray();
        return std::nullopt;
    };
    const auto waitFor = [&](const QByteArray& topic) {
        QDeadlineTimer deadline(10000);
        // Each wait ends at the next message or after 200 ms and lets the event loop run
        // meanwhile. The topic is checked again each time, because the message may belong to the
        // other subscription.
        while (!payloadOf(topic) && !deadline.hasExpired())
            got.wait(200);
        return payloadOf(topic);
    };
    const auto record = waitFor("tarvik/s1/00AB/record");
    ASSERT_TRUE(record);
    // The payload is the raw bytes of the struct. The size has to match before the memcpy below,
    // which would otherwise read past a short payload.
    ASSERT_EQ(record->size(), static_cast<qsizetype>(sizeof(TSystemRec)));
    TSystemRec held;
    std::memcpy(&held, record->constData(), sizeof held);
    EXPECT_EQ(held.Serial, 0x00AB);

    // The request names no date, and the answer is compared with today's file. Equality needs
    // nothing more to be logged between the answer and the read.
    ASSERT_TRUE(window.Publish("tarvik/s1/00AB/history/get", "{}", 1, false));
    const auto day = waitFor("tarvik/s1/00AB/history");
    ASSERT_TRUE(day);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    EXPECT_EQ(*day, readFile("Logs/00AB/" + today + ".log"));
}

} // namespace

namespace {

// Every line of every log file of the controller in file order, with the id the events carry.
std::vector<std::pair<QString, QString>> LoggedLines(const QString& folder, const QString& serial) {
    std::vector<std::pair<QString, QString>> lines;
    const QDir logs(folder + "/Logs/" + serial);
    // Entries come sorted by name, and names that begin with yyyyMMdd sort by date, so the lines
    // come out oldest day first.
    for (const QString& name : logs.entryList({"*.log"}, QDir::Files)) {
        QFile f(logs.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        qsizetype at = 0;
        while (at < bytes.size()) {
            // A tail without its CRLF is left out, since the logger may still be writing that
            // line.
            const qsizetype end = bytes.indexOf("\r\n", at);
            if (end < 0)
                break;
            // The id is serial, date and the line's byte offset in its file. In 20260101.log a
            // first line of 30 characters has id 00AB-20260101-0, and the next starts at 30 + 2,
            // so its id is 00AB-20260101-32.
            lines.emplace_back(serial + "-" + name.left(8) + "-" + QString::number(at),
                               QString::fromLatin1(bytes.mid(at, end - at)));
            at = end + 2;
        }
    }
    return lines;
}

TEST_F(SiteLineTest, EachLoggedLineIsPublishedOnceInTheOrderOfTheLog) {
    // The events are ordered in the simulator before the logger starts, so it meets a backlog of
    // 60 rather than a trickle.
    ASSERT_EQ(sim.command("events 00AB 60"), "ok");
    SubscriberProcess sub(broker, "tarvik/s1/00AB/event");
    ASSERT_TRUE(sub.subscribed());
    Headless app(dir.path(), site());
    ASSERT_TRUE(app.waitFor([](const QString& out) { return out.count("Controller #00AB") >= 60; }))
        << app.out().toStdString();
    QStringList published;
    std::vector<std::pair<QString, QString>> logged;
    QDeadlineTimer deadline(10000);
    // Log and published lines are both read afresh each round, because the log can still grow. The
    // loop ends on at least as many published as logged, so a surplus is not waited away but shows
    // up in the comparison.
    do {
        logged = LoggedLines(dir.path(), "00AB");
        published.clear();
        // One more than the logged lines, to make room for the subscriber's own line about its
        // subscription, which the prefix test then skips.
        for (const QString& l : sub.waitLines(static_cast<int>(logged.size()) + 1, 200)) {
            if (!l.startsWith("tarvik/s1/00AB/event "))
                continue;
            // Takes everything after the first space, so spaces inside the JSON payload are kept.
            const QJsonObject o = QJsonDocument::fromJson(l.section(' ', 1).toUtf8()).object();
            published << o.value("id").toString() + " " + o.value("line").toString();
        }
    } while (published.size() < static_cast<qsizetype>(logged.size()) && !deadline.hasExpired());
    QStringList expected;
    for (const auto& [id, line] : logged)
        expected << id + " " + line;
    // Comparing the joined lists catches a missing, repeated or misplaced line in one check, and
    // the failure message shows where they part.
    EXPECT_EQ(published.join('\n').toStdString(), expected.join('\n').toStdString());
}

TEST_F(SiteLineTest, EveryLoggedEventReachesTheSubscriberAcrossABrokerRestartAndAKill) {
    // The subscriber's session and the broker's queue outlive the broker's restart.
    BrokerProcess durable({"listener %PORT% 127.0.0.1", "allow_anonymous true", "persistence true",
                           "persistence_location " + dir.path() + "/"});
    ASSERT_TRUE(durable.running()) << durable.log().toStdString();
    // QoS 1 with a kept session under a fixed client id makes the broker hold events for this
    // subscriber. QoS 1 delivers at least once, so repeats are allowed here, unlike in the test
    // above.
    SubscriberProcess sub(durable, "tarvik/s1/00AB/event", {"-q", "1", "-c", "-i", "counter"});
    ASSERT_TRUE(sub.subscribed());
    const QStringList args{"--mqtt", durable.url(), "--site", "s1"};
    ASSERT_EQ(sim.command("event-rate 40"), "ok");

    auto app = std::make_unique<Headless>(dir.path(), args);
    ASSERT_TRUE(app->waitForLine("Access")) << app->out().toStdString();
    QTest::qWait(1500);
    durable.stop(); // events go on being logged meanwhile
    QTest::qWait(1500);
    ASSERT_TRUE(durable.start());
    // Gives the logger time to reconnect and work through what it logged during the outage, before
    // it is killed with events still flowing.
    QTest::qWait(3000);
    app->kill();
    QTest::qWait(500);
    app = std::make_unique<Headless>(dir.path(), args);
    QTest::qWait(2000);
    // Events stop first and get a second to drain, so that the log is complete before the clean
    // finish and the comparison.
    ASSERT_EQ(sim.command("event-rate 0"), "ok");
    QTest::qWait(1000);
    ASSERT_EQ(app->finish(), 0) << app->err().toStdString();

    const auto inOrder = LoggedLines(dir.path(), "00AB");
    const std::map<QString, QString> logged(inOrder.begin(), inOrder.end());
    // Guards against an empty success: with hardly any events logged, the checks below would prove
    // little.
    ASSERT_GT(logged.size(), 100u);
    std::map<QString, QString> seen;
    int repeats = 0;
    QDeadlineTimer deadline(20000);
    qsizetype have = 0;
    // Each round asks for at least one new line but gets the whole list, so the map and the repeat
    // count are rebuilt from nothing. Keeping them would count earlier lines as repeats.
    while (seen.size() < logged.size() && !deadline.hasExpired()) {
        const QStringList lines = sub.waitLines(static_cast<int>(have) + 1, 500);
        have = lines.size();
        seen.clear();
        repeats = 0;
        for (const QString& l : lines) {
            if (!l.startsWith("tarvik/s1/00AB/event "))
                continue; // the subscriber's own news of the restart
            const QJsonObject o = QJsonDocument::fromJson(l.section(' ', 1).toUtf8()).object();
            const QString id = o.value("id").toString();
            const QString line = o.value("line").toString();
            if (seen.count(id) != 0) {
                ++repeats;
                EXPECT_EQ(seen[id], line) << "a repeat is the same line under the same id";
            }
            seen[id] = line;
        }
    }
    // Checked in both directions: each logged line was seen with the same text, and the last loop
    // makes sure nothing was published that the log does not hold.
    for (const auto& [id, line] : logged) {
        ASSERT_TRUE(seen.count(id) != 0)
            << "never published: " << id.toStdString() << " " << line.toStdString();
        EXPECT_EQ(seen[id], line);
    }
    RecordProperty("repeats", repeats);
    for (const auto& [id, line] : seen)
        EXPECT_TRUE(logged.count(id) != 0)
            << "published, not logged: " << id.toStdString() << " " << line.toStdString();
}

// The logger's session outlives it on the broker: a QoS 1 command sent while it is down is
// carried out, and answered, when it starts again.
TEST_F(SiteLineTest, ACardSentWhileTheLoggerIsDownIsCarriedOutWhenItIsBack) {
    SubscriberProcess sub(broker, "tarvik/s1/+/reply");
    ASSERT_TRUE(sub.subscribed());
    {
        // The first run exists to leave its session and subscriptions on the broker. The inner
        // block ends it completely before the command is sent.
        Headless first(dir.path(), site({"--mqtt-commands"}));
        ASSERT_TRUE(first.waitForLine("Serial Number discovered:00AB"))
            << first.out().toStdString();
        ASSERT_EQ(first.finish(), 0) << first.err().toStdString();
    }
    ASSERT_EQ(
        QProcess::execute("mosquitto_pub", {"-p", QString::number(broker.port()), "-h", "127.0.0.1",
                                            "-q", "1", "-t", "tarvik/s1/00AB/set/card", "-m",
                                            R"({"position": 3, "card": "AB:00777", "id": "r3"})"}),
        0);

    Headless again(dir.path(), site({"--mqtt-commands"}));
    const QStringList lines = WaitFor(sub, R"("request":"r3","state":"taken")");
    ASSERT_TRUE(Has(lines, R"("request":"r3","state":"taken")")) << lines.join('\n').toStdString();
    EXPECT_EQ(sim.dump("00AB").cards[3], CardFromText("AB:00777", CardTextMode::Strict));
    ASSERT_EQ(again.finish(), 0) << again.err().toStdString();
}

} // namespace

namespace {

// The most memory the process has held at once, in MB (VmHWM); -1 when it cannot be read.
long PeakMemoryMb(qint64 pid) {
    // The line reads like "VmHWM: 51200 kB". Dropping the six characters of the label and trimming
    // leaves "51200 kB", whose first word divided by 1024 gives 50. The division rounds down.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    return -1;
}

// Requesters that ask for a big day log many times at once, or send one huge command, do not
// fill the logger's memory: day logs are answered one at a time, the rest told "busy", and the
// broker drops a command bigger than the largest the logger takes.
TEST_F(SiteLineTest, BurstsOfRequestsAndAHugeCommandLeaveTheLoggersMemorySmall) {
#if defined(__SANITIZE_ADDRESS__)
    // Two ways to detect the address sanitizer: a macro, and __has_feature. The latter is tested
    // in a nested #if, because a preprocessor without it could not parse the call.
    GTEST_SKIP() << "a sanitizer's memory is not the program's";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "a sanitizer's memory is not the program's";
#endif
#endif
    // A past day's log, larger than an answer takes (its last 16 MiB).
    {
        QFile log(path("Logs/00AB/20260101.log"));
        ASSERT_TRUE(QDir().mkpath(path("Logs/00AB")) && log.open(QIODevice::WriteOnly));
        const QByteArray line =
            "2026/01/01 09:54:09-Access granted on entry, card 0C:12345, Ann Lee, Front door\r\n";
        const QByteArray block = line.repeated(10000);
        // One line is 81 bytes and a block 810,000, so the loop stops after 26 blocks at
        // 21,060,000 bytes, just past 20 MiB. The surrounding block closes the file before the
        // logger starts.
        while (log.size() < (20 << 20))
            log.write(block);
    }
    Headless app(dir.path(), site({"--mqtt-commands"}));
    ASSERT_TRUE(app.waitForLine("Serial Number discovered:00AB")) << app.out().toStdString();
    TMqttClient requester(ClientOf(broker));
    requester.Subscribe("tarvik/s1/00AB/reply");
    requester.Subscribe("tarvik/s1/00AB/history");
    QSignalSpy got(&requester, &TMqttClient::message);
    requester.Start();
    ASSERT_TRUE(QTest::qWaitFor([&requester] { return requester.Connected(); }, 5000));
    QTest::qWait(200); // the subscriptions stand
    // Counts messages on a topic whose payload contains the part. An empty part is contained in
    // any payload, so "" counts all messages on that topic.
    const auto count = [&got](const QByteArray& topic, const QByteArray& part) {
        return std::count_if(got.begin(), got.end(), [&](const QList<QVariant>& m) {
            return m.at(0).toByteArray() == topic && m.at(1).toByteArray().contains(part);
        });
    };
    // The answers with the days' logs and the refusals, each of every burst.
    for (const int burst : {64, 128}) {
        SCOPED_TRACE(burst);
        got.clear();
        for (int i = 0; i < burst; ++i)
            ASSERT_TRUE(requester.Publish("tarvik/s1/00AB/history/get", R"({"date": "20260101"})",
                                          1, false));
        // Each request must end as either a day log or a "busy" reply, so the two counts add up to
        // the burst, for example 2 + 62 = 64. Reaching that sum also means no answer is left over
        // to disturb the next burst's count.
        const auto done = [&] {
            return count("tarvik/s1/00AB/history", "") + count("tarvik/s1/00AB/reply", "busy") ==
                   burst;
        };
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired())
            got.wait(200);
        ASSERT_TRUE(done()) << count("tarvik/s1/00AB/history", "") << " answered, "
                            << count("tarvik/s1/00AB/reply", "busy") << " busy";
        // One at a time: some come while the first answers are on their way, the rest are busy.
        EXPECT_GE(count("tarvik/s1/00AB/history", ""), 1);
        EXPECT_GE(count("tarvik/s1/00AB/reply", "busy"), burst / 2);
        // Whole answers: the log's last 16 MiB, from its first whole line.
        for (const auto& m : got)
            if (m.at(0).toByteArray() == "tarvik/s1/00AB/history") {
                // Starting at a whole line costs the answer less than one line, 81 bytes here, so
                // a margin of 1024 is ample while a truncated answer still fails.
                EXPECT_GT(m.at(1).toByteArray().size(), kMaxDayLogAnswer - 1024);
            }
    }

    // The largest command the logger takes, then one of 60 MB, then a small one: the first and
    // the last are answered, the huge one never reaches it.
    got.clear();
    QByteArray full = R"({"positions": [{"position": 9, "card": "AB:00009"}], "id": "full")";
    // Pads with spaces before the closing brace, which JSON permits. The old size, the padding and
    // one brace add up to exactly kMaxLargePayload, the upper edge of what is accepted.
    full += QByteArray(kMaxLargePayload - full.size() - 1, ' ') + '}';
    ASSERT_TRUE(requester.Publish("tarvik/s1/00AB/set/users", full, 1, false));
    QByteArray huge = R"({"positions": [], "id": "huge")";
    huge += QByteArray((60 << 20) - huge.size() - 1, ' ') + '}';
    ASSERT_TRUE(requester.Publish("tarvik/s1/00AB/set/users", huge, 1, false));
    huge.clear();
    huge.squeeze();
    // The reply to this small command ends the wait below and shows that the logger still answers
    // after the huge one.
    ASSERT_TRUE(requester.Publish("tarvik/s1/00AB/resend", R"({"id": "after"})", 1, false));
    QDeadlineTimer deadline(30000);
    while (count("tarvik/s1/00AB/reply", R"("request":"after")") == 0 && !deadline.hasExpired())
        got.wait(200);
    EXPECT_EQ(count("tarvik/s1/00AB/reply", R"("request":"full","state":"accepted")"), 1);
    // No reply in any state may name "huge"; even a refusal would mean the logger had received it.
    EXPECT_EQ(count("tarvik/s1/00AB/reply", R"("request":"huge")"), 0);
    ASSERT_EQ(count("tarvik/s1/00AB/reply", R"("request":"after","state":"accepted")"), 1);

    // Read while the logger still runs, as its /proc entry goes with the process. The value is a
    // high-water mark, so one reading covers the bursts and the large commands alike.
    const long peak = PeakMemoryMb(app.pid());
    // Without this check, the -1 of an unreadable value would pass the limit below.
    ASSERT_GT(peak, 0);
    RecordProperty("peak_mb", static_cast<int>(peak));
    EXPECT_LT(peak, 100) << "MB at most, the logger's peak memory";
    requester.Stop();
    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
}

} // namespace
