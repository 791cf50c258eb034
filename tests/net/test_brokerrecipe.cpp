#include "net/client/RemoteSite.h"

#include "data/SystemRec.h"
#include "engine/ClockReset.h"
#include "engine/LineSession.h"
#include "events/LogFile.h"
#include "net/client/AclRequester.h"
#include "net/logger/CommandHandler.h"
#include "support/BrokerClient.h"
#include "support/FakeLine.h"
#include "support/LogFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// The fenced block that follows "<!-- recipe: NAME -->" in the installer's page, fences left out.
QString RecipeBlock(const QString& name) {
    QFile f(QStringLiteral(TARVIK_INSTALL_DOC_PATH));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString readme = QString::fromUtf8(f.readAll());
    const QString mark = QStringLiteral("<!-- recipe: %1 -->\n").arg(name);
    const qsizetype at = readme.indexOf(mark);
    if (at < 0)
        return {};
    const qsizetype open = readme.indexOf('\n', at + mark.size()) + 1;
    const qsizetype close = readme.indexOf(QStringLiteral("\n```"), open);
    return close < open ? QString() : readme.mid(open, close - open + 1);
}

QString PasswordOf(const QString& user) {
    return QStringLiteral("pw-") + user;
}

// The broker of the installer page's recipe, run as it stands there: only the port (on loopback),
// the files' folder and, for a test not run as root, the password file's owner differ.
class BrokerRecipe : public ::testing::Test {
protected:
    void SetUp() override {
        const QString passwords = RecipeBlock(QStringLiteral("passwords"));
        const QString conf = RecipeBlock(QStringLiteral("broker"));
        const QString acl = RecipeBlock(QStringLiteral("acl"));
        ASSERT_FALSE(passwords.isEmpty() || conf.isEmpty() || acl.isEmpty());
        const auto here = [this](QString text) {
            return text.replace(QStringLiteral("/etc/mosquitto/"), dir.path() + '/');
        };
        for (QString line : passwords.split('\n')) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            line = here(line).remove(QStringLiteral("sudo "));
            if (getuid() != 0)
                line.replace(QStringLiteral("root:mosquitto"),
                             QStringLiteral("%1:%2").arg(
                                 QString::fromLocal8Bit(getpwuid(getuid())->pw_name),
                                 QString::fromLocal8Bit(getgrgid(getgid())->gr_name)));
            // mosquitto_passwd asks twice for the password of the user it names last.
            QProcess sh;
            sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), line});
            const QByteArray pw = PasswordOf(line.section(' ', -1)).toUtf8();
            sh.write(pw + '\n' + pw + '\n');
            sh.closeWriteChannel();
            ASSERT_TRUE(sh.waitForFinished(10000));
            ASSERT_EQ(sh.exitCode(), 0) << line.toStdString() << "\n" << sh.readAll().data();
        }
        QFile aclFile(dir.filePath(QStringLiteral("acl")));
        ASSERT_TRUE(aclFile.open(QIODevice::WriteOnly));
        aclFile.write(acl.toUtf8());
        aclFile.close();
        broker = std::make_unique<BrokerProcess>(
            here(conf)
                .replace(QStringLiteral("listener 1883"),
                         QStringLiteral("listener %PORT% 127.0.0.1"))
                .split('\n'));
        ASSERT_TRUE(broker->running()) << broker->log().toStdString();
    }

    MqttSettings as(const QString& user) const {
        MqttSettings s = ClientOf(*broker);
        s.username = user;
        s.password = PasswordOf(user).toUtf8();
        return s;
    }
    QStringList login(const QString& user) const {
        return {"-p", QString::number(broker->port()),
                "-h", "127.0.0.1",
                "-u", user,
                "-P", PasswordOf(user)};
    }
    // Sent with QoS 1: the broker has dealt with it when this returns.
    int publish(const QString& user, const QString& topic, const QString& payload,
                const QStringList& extra = {}) const {
        return QProcess::execute(QStringLiteral("mosquitto_pub"),
                                 login(user) + QStringList{"-q", "1", "-t", topic, "-m", payload} +
                                     extra);
    }

    QTemporaryDir dir;
    std::unique_ptr<BrokerProcess> broker;
};

// Messages that came to `client`, as "topic payload", until one on `last` came.
QStringList ReceivedUntil(QSignalSpy& got, const QByteArray& last) {
    QStringList lines;
    QDeadlineTimer deadline(10000);
    for (;;) {
        lines.clear();
        for (const auto& m : got)
            lines << QString::fromUtf8(m.at(0).toByteArray() + ' ' + m.at(1).toByteArray());
        if (!lines.filter(QString::fromUtf8(last) + ' ').isEmpty() || deadline.hasExpired())
            return lines;
        got.wait(100);
    }
}

TEST_F(BrokerRecipe, OnlyTheAccountsThatMayGiveCommandsReachTheLogger) {
    // As the logger connects: its client id is its user name, its session kept.
    MqttSettings own = as(QStringLiteral("tarvik-site1"));
    own.clientId = own.username;
    own.sessionExpirySeconds = 3600;
    TMqttClient logger(own);
    logger.Subscribe("tarvik/site1/#");
    QSignalSpy got(&logger, &TMqttClient::message);
    QSignalSpy lost(&logger, &TMqttClient::disconnected);
    logger.Start();
    ASSERT_TRUE(QTest::qWaitFor([&logger] { return logger.Connected(); }, 5000))
        << broker->log().toStdString();
    QTest::qWait(200); // the subscription stands

    struct Case {
        const char* user;
        const char* topic;
        bool reaches;
    };
    const Case cases[] = {
        {"alice", "tarvik/site1/by/alice/00AB/set/card", true},
        {"alice", "tarvik/site1/by/alice/00AB/history/get", true},
        {"alice", "tarvik/site1/by/alice/acl/set", true},
        {"bob", "tarvik/site1/by/bob/00AB/set/users", true},
        {"bob", "tarvik/site1/by/bob/00AB/reload", true},
        {"bob", "tarvik/site1/by/bob/history/search", true},
        {"alice", "tarvik/site1/by/alice/history/search", true},
        // Under another's name, without a name, or at a site not his.
        {"bob", "tarvik/site1/by/alice/00AB/set/card", false},
        {"bob", "tarvik/site1/by/alice/history/search", false},
        {"alice", "tarvik/site1/by/bob/00AB/reload", false},
        {"bob", "tarvik/site1/00AB/set/card", false},
        {"alice", "tarvik/site1/00AB/set/card", false},
        {"bob", "tarvik/site2/by/bob/00AB/set/card", false},
        {"bob", "tarvik/site1/by/bob/acl/set", false},
        {"bob", "tarvik/site1/00AB/status", false},
        {"homeautomation", "tarvik/site1/by/homeautomation/history/search", false},
        {"homeautomation", "tarvik/site1/by/homeautomation/00AB/set/card", false},
        {"homeautomation", "tarvik/site1/00AB/resend", false},
    };
    QStringList expected;
    for (const Case& k : cases) {
        const QString payload = QStringLiteral("%1 %2").arg(k.user, k.topic);
        // Under the logger's client id: another account takes nothing of its session.
        publish(k.user, k.topic, payload, {"-i", "tarvik-site1"});
        if (k.reaches)
            expected << QStringLiteral("%1 %2").arg(k.topic, payload);
    }
    ASSERT_EQ(publish("alice", "tarvik/site1/by/alice/00AB/resend", "last"), 0);
    expected << "tarvik/site1/by/alice/00AB/resend last";
    EXPECT_EQ(ReceivedUntil(got, "tarvik/site1/by/alice/00AB/resend").join('\n').toStdString(),
              expected.join('\n').toStdString());
    EXPECT_TRUE(lost.isEmpty()) << "the logger's session was taken";
    EXPECT_NE(QProcess::execute(QStringLiteral("mosquitto_pub"),
                                {"-p", QString::number(broker->port()), "-h", "127.0.0.1", "-t",
                                 "tarvik/site1/by/alice/00AB/resend", "-m", "anonymous"}),
              0);
    logger.Stop();
}

TEST_F(BrokerRecipe, TheLoggerPublishesItsTopicsAndEachAccountReadsItsShare) {
    // Each reads all it could; the ACL decides what it gets.
    SubscriberProcess home(*broker, QStringLiteral("tarvik/#"),
                           login(QStringLiteral("homeautomation")) +
                               QStringList{"-t", "homeassistant/#", "-F", "%t %p"});
    SubscriberProcess bob(*broker, QStringLiteral("tarvik/#"),
                          login(QStringLiteral("bob")) +
                              QStringList{"-t", "homeassistant/#", "-F", "%t %p"});
    ASSERT_TRUE(home.subscribed() && bob.subscribed());
    TMqttClient logger(as(QStringLiteral("tarvik-site1")));
    QSignalSpy refused(&logger, &TMqttClient::publishRefused);
    QSignalSpy acked(&logger, &TMqttClient::published);
    logger.Start();
    ASSERT_TRUE(QTest::qWaitFor([&logger] { return logger.Connected(); }, 5000));
    const QStringList topics = {
        "tarvik/site1/00AB/event",
        "tarvik/site1/00AB/system",
        "tarvik/site1/00AB/record",
        "tarvik/site1/00AB/reply",
        "tarvik/site1/answers/bob/w1/history",
        "tarvik/site1/answers/alice/w2/history",
        "homeassistant/event/tarvik_site1_00AB/access/config",
        "tarvik/site1/status",
    };
    for (const QString& t : topics)
        ASSERT_TRUE(logger.Publish(t.toUtf8(), "x", 1, false));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return acked.size() + refused.size() == topics.size(); }, 5000));
    EXPECT_TRUE(refused.isEmpty()) << "the logger may publish all of its topics";

    const auto got = [](SubscriberProcess& sub) {
        QStringList lines = sub.waitLines(1);
        for (QDeadlineTimer deadline(5000);
             !lines.contains("tarvik/site1/status x") && !deadline.hasExpired();)
            lines = sub.waitLines(static_cast<int>(lines.size()) + 1, 100);
        // The messages only, not the subscriber's own news.
        return lines.filter(QStringLiteral(" x"))
            .replaceInStrings(QStringLiteral(" x"), QString())
            .join(' ')
            .toStdString();
    };
    EXPECT_EQ(got(home), "tarvik/site1/00AB/event tarvik/site1/00AB/system "
                         "homeassistant/event/tarvik_site1_00AB/access/config tarvik/site1/status");
    EXPECT_EQ(got(bob), "tarvik/site1/00AB/event tarvik/site1/00AB/system tarvik/site1/00AB/record "
                        "tarvik/site1/00AB/reply tarvik/site1/answers/bob/w1/history "
                        "tarvik/site1/status");
    logger.Stop();
}

// A window attached as bob asks for its day logs under bob's name, and below bob's own answers
// level, which the recipe's ACL lets bob read and no other account.
TEST_F(BrokerRecipe, AnAttachedWindowGetsItsDayLogOnItsAccountsOwnAnswersLevel) {
    TMqttClient logger(as(QStringLiteral("tarvik-site1")));
    logger.Subscribe("tarvik/site1/by/+/+/history/get");
    QByteArray askedOn;
    std::vector<MqttResponseTo> asks;
    QObject::connect(&logger, &TMqttClient::message,
                     [&](const QByteArray& topic, const QByteArray&, const MqttDelivery& d) {
                         askedOn = topic;
                         asks.push_back(d.responseTo);
                     });
    logger.Start();
    ASSERT_TRUE(QTest::qWaitFor([&logger] { return logger.Connected(); }, 5000));
    ASSERT_TRUE(logger.Publish("tarvik/site1/00AB/status", R"({"state":"online","serial":"00AB"})",
                               1, true));
    ASSERT_TRUE(logger.Publish("tarvik/site1/status", "online", 1, true));

    SiteSettings s;
    s.enabled = true;
    s.site = QStringLiteral("site1");
    s.mqtt = as(QStringLiteral("bob"));
    TRemoteSite window(s);
    QStringList shown;
    QObject::connect(&window, &TRemoteSite::eventLines,
                     [&shown](std::uint16_t, const QStringList& lines) { shown << lines; });
    window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&asks] { return !asks.empty(); }, 10000))
        << broker->log().toStdString();
    EXPECT_EQ(askedOn, "tarvik/site1/by/bob/00AB/history/get");
    EXPECT_TRUE(asks[0].topic.startsWith("tarvik/site1/answers/bob/")) << asks[0].topic.data();
    ASSERT_TRUE(
        logger.Publish(asks[0].topic, "09:00:00 Door open, Front door\r\n", 1, false, &asks[0]));
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return !shown.isEmpty(); }, 5000));
    EXPECT_TRUE(shown.first().contains("Door open")) << shown.join('\n').toStdString();
    logger.Stop();
}

// A subscriber's lines once one holds `needle`, or all it got within 10 s.
QStringList LinesUntil(SubscriberProcess& sub, const QString& needle) {
    QStringList lines = sub.waitLines(1);
    for (QDeadlineTimer deadline(10000); lines.filter(needle).isEmpty() && !deadline.hasExpired();)
        lines = sub.waitLines(static_cast<int>(lines.size()) + 1, 100);
    return lines;
}

struct Heard {
    QByteArray topic, payload, correlation;
};

// The logger's request door (a session listing 00AB, which stays away: its edits wait) on the
// recipe's broker as tarvik-site1.
class RecipeLogger : public BrokerRecipe {
protected:
    void SetUp() override {
        BrokerRecipe::SetUp();
        ASSERT_TRUE(work.isValid() && QDir(work.path()).mkdir(QStringLiteral("Systems")));
        ASSERT_TRUE(WriteLog(work.path(), "00AB", "20250314", {kLine}));
        session = std::make_unique<TLineSession>(clock, work.path(), kDefaultDailyClockTime);
        session->UsePort(std::make_unique<FakeLine>());
        std::array<std::uint16_t, 32> serials{};
        serials[0] = 0x00AB;
        session->SetControllers(serials);
        MqttSettings own = as(QStringLiteral("tarvik-site1"));
        own.clientId = own.username;
        logger = std::make_unique<TMqttClient>(own);
        handler = std::make_unique<TCommandHandler>(*logger, *session, QStringLiteral("site1"));
        QObject::connect(logger.get(), &TMqttClient::disconnected, logger.get(),
                         [this] { ++drops; });
        logger->Start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return logger->Connected(); }, 5000));
        drops = 0;
    }

    // As mosquitto_pub -V 5 sends it, with the payload from a file.
    int send(const QString& user, const QString& topic, const QByteArray& payload,
             const QStringList& extra = {}) {
        QFile f(work.filePath(QStringLiteral("payload")));
        if (!f.open(QIODevice::WriteOnly) || f.write(payload) != payload.size())
            return -1;
        f.close();
        return QProcess::execute(
            QStringLiteral("mosquitto_pub"),
            login(user) + QStringList{"-q", "1", "-V", "5", "-t", topic, "-f", f.fileName()} +
                extra);
    }
    QByteArray dayLog() const {
        QFile f(DayLogFileName(work.path(), 0x00AB, 20250314));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    const QByteArray kLine = "2025/03/14 08:00:00-Access granted on entry, card 0C:12345, Ann";
    QTemporaryDir work;
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    std::unique_ptr<TLineSession> session;
    std::unique_ptr<TMqttClient> logger;
    std::unique_ptr<TCommandHandler> handler;
    int drops = 0;
};

// bob, an operator with the command rights of site1, attacks the logger and alice as the review
// did; alice, who reads all of tarvik/#, watches (one connection per account: she sends nothing).
// Each row is one request of bob's and where its answer may go (and where it may not).
TEST_F(RecipeLogger, BobCannotActAsAliceReachHerAnswersNorKnockTheLoggerOff) {
    TMqttClient alice(as(QStringLiteral("alice")));
    alice.Subscribe("tarvik/#");
    std::vector<Heard> heard;
    QObject::connect(&alice, &TMqttClient::message, &alice,
                     [&heard](const QByteArray& t, const QByteArray& p, const MqttDelivery& d) {
                         heard.push_back({t, p, d.responseTo.correlation});
                     });
    alice.Start();
    ASSERT_TRUE(QTest::qWaitFor([&alice] { return alice.Connected(); }, 5000));
    const auto answersTo = [&heard](const QByteArray& id) {
        QStringList where;
        for (const Heard& h : heard)
            if (QJsonDocument::fromJson(h.payload).object().value("request").toString() == id)
                where << QString::fromUtf8(h.topic);
        return where;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            send("bob", "tarvik/site1/by/bob/00AC/resend", R"({"id": "ready"})");
            return !answersTo("ready").isEmpty();
        },
        5000))
        << broker->log().toStdString() << heard.size();

    QByteArray deep = "tarvik/site1/answers/bob";
    for (int i = 0; i < 250; ++i)
        deep += "/x";
    const QStringList toAlice{
        "-D", "publish", "response-topic",   "tarvik/site1/answers/alice/w2/history",
        "-D", "publish", "correlation-data", "c1"};
    const QStringList toBob{"-D", "publish", "response-topic",   "tarvik/site1/answers/bob/w1/x",
                            "-D", "publish", "correlation-data", "c2"};
    const QStringList toDeep{"-D", "publish", "response-topic", QString::fromUtf8(deep)};
    const QStringList hugeCorrelation{
        "-D", "publish", "response-topic",   "tarvik/site1/answers/bob/w1/x",
        "-D", "publish", "correlation-data", QString(60000, QLatin1Char('k'))};
    const QString byBob = QStringLiteral("tarvik/site1/by/bob/00AB/set/card");
    const struct {
        const char* id;
        QString topic;
        QStringList extra;
        // Where its answers come, as "topic, topic"; empty: none anywhere (the broker dropped it).
        const char* answeredOn;
    } attacks[] = {
        // Point 4: a command under alice's name, or with no name, never reaches the logger.
        {"as-alice", "tarvik/site1/by/alice/00AB/set/card", {}, ""},
        {"unnamed", "tarvik/site1/00AB/set/card", {}, ""},
        // Point 4: answers are not sent to alice's window at bob's wish.
        {"at-alice", byBob, toAlice, "tarvik/site1/00AB/reply"},
        // Point 1: an answers topic the broker would drop the logger for.
        {"deep", byBob, toDeep, "tarvik/site1/00AB/reply"},
        // Point 5: a correlation of 60000 bytes is neither kept nor echoed.
        {"huge-correlation", byBob, hugeCorrelation, "tarvik/site1/00AB/reply"},
        // His own level is where his answers go.
        {"own", byBob, toBob, "tarvik/site1/00AB/reply, tarvik/site1/answers/bob/w1/x"},
        // Point 7: retained while the logger is connected.
        {"kept", byBob, {"-r"}, "tarvik/site1/00AB/reply"},
    };
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.id);
        send("bob", a.topic,
             QStringLiteral(R"({"position": 3, "card": "0C:00001", "id": "%1"})")
                 .arg(QString::fromLatin1(a.id))
                 .toUtf8(),
             a.extra);
    }
    // Point 7: the empty message clearing bob's retained command is no command.
    send("bob", byBob, "", {"-r"});
    // Point 4: the trail names bob; point 5: his id's line end and escape stay in one line.
    send("bob", byBob,
         QJsonDocument(QJsonObject{{"position", 700}, {"id", "x\n<3>forged\x1b[2J"}})
             .toJson(QJsonDocument::Compact),
         hugeCorrelation);
    // Point 6: bursts of day and search requests all get an answer (a day, a page or busy).
    for (int i = 0; i < 6; ++i) {
        send("bob", "tarvik/site1/by/bob/00AB/history/get",
             QStringLiteral(R"({"id": "get%1"})").arg(i).toUtf8(), toBob);
        send("bob", "tarvik/site1/by/bob/history/search",
             QStringLiteral(R"({"id": "search%1", "size": 1})").arg(i).toUtf8(), toBob);
    }
    send("bob", "tarvik/site1/by/bob/00AC/resend", R"({"id": "last"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answersTo("last").isEmpty(); }, 10000));
    // One answer each on his topic: the day, a page, or busy.
    const auto searched = [&] {
        int n = 0;
        for (const Heard& h : heard) {
            const QString id =
                QJsonDocument::fromJson(h.payload).object().value("request").toString();
            n += h.topic == "tarvik/site1/answers/bob/w1/x" && h.correlation == "c2" &&
                 (h.payload.startsWith(kLine) || id.startsWith(QStringLiteral("get")) ||
                  id.startsWith(QStringLiteral("search")));
        }
        return n;
    };
    (void)QTest::qWaitFor([&] { return searched() >= 12; }, 10000);
    EXPECT_EQ(searched(), 12);

    for (const auto& a : attacks) {
        SCOPED_TRACE(a.id);
        QStringList where = answersTo(a.id);
        where.removeDuplicates();
        EXPECT_EQ(where.join(", ").toStdString(), a.answeredOn);
    }
    for (const Heard& h : heard)
        EXPECT_FALSE(h.topic.startsWith("tarvik/site1/answers/alice")) << h.topic.data();
    const auto kept = [&](const char* id) {
        for (const Heard& h : heard)
            if (QJsonDocument::fromJson(h.payload).object().value("request").toString() == id)
                return QJsonDocument::fromJson(h.payload).object().value("reason").toString();
        return QString();
    };
    EXPECT_EQ(kept("kept"), "a retained command is not carried out");

    // The trail: bob named, one bounded line for the forged id and the huge correlation.
    QStringList system;
    for (const Heard& h : heard)
        if (h.topic == "tarvik/site1/00AB/system")
            system << QString::fromUtf8(h.payload);
    const QString forged = system.filter(QStringLiteral("forged")).join('\n');
    EXPECT_TRUE(forged.contains(QStringLiteral(R"(request "x <3>forged [2J", sender "bob")")))
        << forged.toStdString();
    EXPECT_LT(forged.size(), 600);
    EXPECT_TRUE(dayLog().contains(R"(request "x <3>forged [2J", sender "bob": )"))
        << dayLog().data();
    EXPECT_FALSE(dayLog().contains("as-alice") || dayLog().contains("unnamed"));

    EXPECT_EQ(drops, 0) << "the broker dropped the logger";
    alice.Stop();
}

// alice's window on the recipe's broker: its commands go under her name, its answers come below
// her answers level, which bob cannot read, and the trail names her.
TEST_F(RecipeLogger, AlicesWindowWorksUnderHerName) {
    ASSERT_TRUE(logger->Publish("tarvik/site1/00AB/status",
                                R"({"state":"online","serial":"00AB","position":0})", 1, true));
    ASSERT_TRUE(logger->Publish("tarvik/site1/status", "online", 1, true));
    SiteSettings s;
    s.enabled = true;
    s.site = QStringLiteral("site1");
    s.mqtt = as(QStringLiteral("alice"));
    SubscriberProcess system(*broker, QStringLiteral("tarvik/site1/00AB/system"),
                             login(QStringLiteral("homeautomation")));
    // bob reads what he can of the answers and replies: the shared ones only.
    SubscriberProcess bob(*broker, QStringLiteral("tarvik/site1/answers/#"),
                          login(QStringLiteral("bob")) +
                              QStringList{"-t", "tarvik/site1/+/reply", "-F", "%t"});
    ASSERT_TRUE(system.subscribed() && bob.subscribed());
    TRemoteSite window(s);
    QStringList shown, replies;
    QObject::connect(&window, &TRemoteSite::eventLines,
                     [&shown](std::uint16_t, const QStringList& lines) { shown << lines; });
    QObject::connect(&window, &TRemoteSite::replied,
                     [&replies](std::uint16_t, const QString& text) { replies << text; });
    window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return !shown.isEmpty(); }, 10000))
        << broker->log().toStdString();
    EXPECT_TRUE(shown.first().contains("Access granted")) << shown.join('\n').toStdString();

    auto base = std::make_unique<TSystemRec>();
    auto work = std::make_unique<TSystemRec>();
    work->DUT = 7;
    window.SendSettings(0x00AB, *base, *work);
    ASSERT_TRUE(QTest::qWaitFor([&replies] { return !replies.isEmpty(); }, 10000));
    EXPECT_TRUE(replies.first().startsWith("set/settings: ")) << replies.first().toStdString();
    EXPECT_FALSE(replies.first().contains("refused")) << replies.first().toStdString();
    // Her Site cards window's list, on the same connection.
    TAclRequester cards(
        window.Client(), s.site, s.mqtt.username,
        AnswersTopic(s.site, s.mqtt.username, window.Settings().mqtt.clientId, "acl"));
    bool listed = false;
    QObject::connect(&cards, &TAclRequester::listed, [&listed] { listed = true; });
    cards.Get();
    EXPECT_TRUE(QTest::qWaitFor([&listed] { return listed; }, 10000));
    // The day's read leaves its trail on the system topic; it names alice.
    const QStringList trail = LinesUntil(system, QStringLiteral("Broker command history/get"));
    EXPECT_TRUE(trail.filter(QStringLiteral("Broker command history/get"))
                    .join('\n')
                    .contains(QStringLiteral(R"(sender "alice")")))
        << trail.join('\n').toStdString();
    const QStringList bobGot = LinesUntil(bob, QStringLiteral("tarvik/site1/00AB/reply"));
    EXPECT_FALSE(bobGot.filter(QStringLiteral("tarvik/site1/00AB/reply")).isEmpty());
    EXPECT_TRUE(bobGot.filter(QStringLiteral("answers")).isEmpty())
        << bobGot.join(' ').toStdString();
    window.Stop();
}

} // namespace
