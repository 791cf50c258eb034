#include "data/Clock.h"
#include "net/logger/EventPublisher.h"
#include "net/logger/OutboxCursor.h"
#include "support/BrokerClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FixedNow : public IClock {
public:
    QDateTime now() const override { return QDateTime(QDate(2025, 3, 14), QTime(10, 0)); }
    qint64 monotonicMs() const override { return 0; }
};

// Three logged lines of 00AB today; the cursor, when written, says the first is published.
struct Logged {
    QTemporaryDir dir;
    QString folder = dir.filePath("Logs/00AB");
    Logged() {
        QDir().mkpath(folder);
        QFile f(folder + "/20250314.log");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        for (const char* line :
             {"2025/03/14 09:00:01-Door forced open, D", "2025/03/14 09:00:02-Door forced open, D",
              "2025/03/14 09:00:03-Door forced open, D"})
            f.write(QByteArray(line) + "\r\n");
    }
};

QStringList Ids(const QStringList& lines) {
    QStringList ids;
    for (const QString& l : lines)
        if (l.startsWith("tarvik/s1/00AB/event "))
            ids << l.section("\"id\":\"", 1).section('"', 0, 0);
    return ids;
}

// The ids of the first n events that came (fewer after a bounded wait).
QStringList WaitIds(SubscriberProcess& sub, int n) {
    QStringList lines, ids;
    QDeadlineTimer deadline(10000);
    while ((ids = Ids(lines)).size() < n && !deadline.hasExpired())
        lines = sub.waitLines(static_cast<int>(lines.size()) + 1, 200);
    return ids;
}

// A broker, a subscriber to 00AB's events and a logger's client on it.
struct EventSite {
    BrokerProcess broker;
    SubscriberProcess sub{broker, "tarvik/s1/00AB/event"};
    FixedNow clock;
    TMqttClient client{ClientOf(broker)};
    // Subscribed and connected (bounded waits).
    bool ready() {
        if (!sub.subscribed())
            return false;
        client.Start();
        return QTest::qWaitFor([this] { return client.Connected(); }, 5000);
    }
};

} // namespace

TEST(EventPublisher, ACursorOutOfReachWaitsAndADamagedOneSendsEverythingAgain) {
    EventSite site;
    ASSERT_TRUE(site.ready());
    auto& [broker, sub, clock, client] = site;

    // The log folder is a file for a while (a log outage): nothing is published meanwhile, and
    // afterwards the cursor is read, not passed over.
    Logged out;
    WriteOutboxCursor(out.folder + "/mqtt.cursor", {{20250314, 41}});
    ASSERT_TRUE(QDir(out.dir.filePath("Logs")).rename("00AB", "00AB.away"));
    QFile(out.folder).open(QIODevice::WriteOnly);
    TEventPublisher waits(client, "s1", out.dir.path(), clock);
    QSignalSpy told(&waits, &TEventPublisher::errorReport);
    waits.Follow(0x00AB, "D");
    waits.Poll();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().first().toString().endsWith("publishing waits"));
    ASSERT_TRUE(QFile::remove(out.folder));
    ASSERT_TRUE(QDir(out.dir.filePath("Logs")).rename("00AB.away", "00AB"));
    waits.Follow(0x00AB, "D");
    waits.Poll();
    EXPECT_EQ(WaitIds(sub, 2), (QStringList{"00AB-20250314-41", "00AB-20250314-82"}));

    // A cursor that is no cursor: every line again.
    Logged damaged;
    QFile bad(damaged.folder + "/mqtt.cursor");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("yesterday\n");
    bad.close();
    TEventPublisher again(client, "s1", damaged.dir.path(), clock);
    QSignalSpy toldAgain(&again, &TEventPublisher::errorReport);
    again.Follow(0x00AB, "D");
    again.Poll();
    ASSERT_EQ(toldAgain.size(), 1);
    EXPECT_TRUE(
        toldAgain.first().first().toString().endsWith("publishing every logged line again"));
    EXPECT_EQ(WaitIds(sub, 5).mid(2),
              (QStringList{"00AB-20250314-0", "00AB-20250314-41", "00AB-20250314-82"}));
}

TEST(EventPublisher, ARefusedEventIsNamedOnceKeptAndSentAgainUntilTheBrokerTakesIt) {
    Logged out;
    // The broker's ACL lets the logger read but not publish its events, until it is fixed.
    const QString acl = out.dir.filePath("acl");
    const auto writeAcl = [&acl](const QByteArray& rules) {
        QFile f(acl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(rules);
    };
    writeAcl("topic read tarvik/#\n");
    BrokerProcess broker({"listener %PORT% 127.0.0.1", "allow_anonymous true", "acl_file " + acl});
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    FixedNow clock;
    TMqttClient client(ClientOf(broker));
    client.Start();
    ASSERT_TRUE(QTest::qWaitFor([&client] { return client.Connected(); }, 5000));

    TEventPublisher publisher(client, "s1", out.dir.path(), clock);
    QSignalSpy told(&publisher, &TEventPublisher::errorReport);
    QSignalSpy refusals(&client, &TMqttClient::publishRefused);
    publisher.Follow(0x00AB, "D");
    publisher.Poll();
    // The first three, then the three sent again after the back-off: all refused.
    ASSERT_TRUE(QTest::qWaitFor([&refusals] { return refusals.size() >= 6; }, 10000));
    publisher.SaveCursors();
    const auto cursor = ReadOutboxCursor(OutboxCursorFileName(out.dir.path(), 0x00AB));
    EXPECT_TRUE(!cursor || *cursor == (OutboxCursor{{20250314, 0}}))
        << "the cursor moved over refused events";
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().first().toString(),
              "MQTT broker refused the events on tarvik/s1/00AB/event: not authorized; they are "
              "sent again until it takes them");

    writeAcl("topic readwrite tarvik/#\n");
    broker.reload();
    SubscriberProcess sub(broker, "tarvik/s1/00AB/event");
    ASSERT_TRUE(sub.subscribed());
    // The event loop runs meanwhile: the next try is due on a timer.
    QStringList lines;
    const auto arrived = [&sub, &lines] {
        lines = sub.waitLines(static_cast<int>(lines.size()) + 1, 50);
        return Ids(lines).size() >= 3;
    };
    ASSERT_TRUE(QTest::qWaitFor(arrived, 15000)) << lines.join('\n').toStdString();
    EXPECT_EQ(Ids(lines), (QStringList{"00AB-20250314-0", "00AB-20250314-41", "00AB-20250314-82"}));
    const auto movedOver = [&out, &publisher] {
        publisher.SaveCursors();
        return ReadOutboxCursor(OutboxCursorFileName(out.dir.path(), 0x00AB)) ==
               OutboxCursor{{20250314, 123}};
    };
    EXPECT_TRUE(QTest::qWaitFor(movedOver, 5000));
    EXPECT_EQ(told.size(), 1);
}

TEST(EventPublisher, ABacklogOfSeveralWindowsGoesOutWholeInOrderAndTheCursorFollows) {
    EventSite site;
    ASSERT_TRUE(site.ready());
    auto& [broker, sub, clock, client] = site;

    // Past one window and its refills, ending within a refill.
    const int lines = 3 * TEventPublisher::Window + TEventPublisher::Refill / 2 + 1;
    QTemporaryDir dir;
    const QString folder = dir.filePath("Logs/00AB");
    QDir().mkpath(folder);
    QFile f(folder + "/20250314.log");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QStringList expected;
    for (int i = 0; i < lines; ++i) {
        expected << QStringLiteral("00AB-20250314-%1").arg(f.pos());
        f.write(QStringLiteral("2025/03/14 09:%1:%2-Door forced open, D\r\n")
                    .arg(i / 60 % 60, 2, 10, QChar('0'))
                    .arg(i % 60, 2, 10, QChar('0'))
                    .toLatin1());
    }
    const qint64 size = f.pos();
    f.close();
    WriteOutboxCursor(folder + "/mqtt.cursor", {{20250314, 0}});

    TEventPublisher publisher(client, "s1", dir.path(), clock);
    publisher.Follow(0x00AB, "D");
    publisher.Poll();
    // The acknowledgements come on this thread's event loop: it runs while the lines are read.
    QStringList ids;
    QDeadlineTimer deadline(30000);
    while (ids.size() < lines && !deadline.hasExpired()) {
        QTest::qWait(5);
        ids = Ids(sub.waitLines(lines, 1));
    }
    ASSERT_EQ(ids.size(), lines);
    for (int i = 0; i < lines; ++i)
        ASSERT_EQ(ids[i], expected[i]) << "line " << i;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            publisher.SaveCursors();
            const auto cursor = ReadOutboxCursor(folder + "/mqtt.cursor");
            return cursor && cursor->at(20250314) == size;
        },
        5000));
}
