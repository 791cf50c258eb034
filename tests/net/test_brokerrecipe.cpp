#include "net/client/RemoteSite.h"
#include "support/BrokerClient.h"

#include <gtest/gtest.h>

#include <QFile>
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
        {"alice", "tarvik/site1/00AB/set/card", true},
        {"alice", "tarvik/site1/00AB/history/get", true},
        {"bob", "tarvik/site1/00AB/set/users", true},
        {"bob", "tarvik/site1/00AB/reload", true},
        {"bob", "tarvik/site1/00AB/status", false},
        {"alice", "tarvik/site1/history/search", true},
        {"bob", "tarvik/site1/history/search", true},
        {"homeautomation", "tarvik/site1/history/search", false},
        {"homeautomation", "tarvik/site1/00AB/set/card", false},
        {"homeautomation", "tarvik/site1/00AB/resend", false},
        {"homeautomation", "tarvik/site1/00AB/history/get", false},
    };
    QStringList expected;
    for (const Case& k : cases) {
        const QString payload = QStringLiteral("%1 %2").arg(k.user, k.topic);
        // Under the logger's client id: another account takes nothing of its session.
        publish(k.user, k.topic, payload, {"-i", "tarvik-site1"});
        if (k.reaches)
            expected << QStringLiteral("%1 %2").arg(k.topic, payload);
    }
    ASSERT_EQ(publish("alice", "tarvik/site1/00AB/resend", "last"), 0);
    expected << "tarvik/site1/00AB/resend last";
    EXPECT_EQ(ReceivedUntil(got, "tarvik/site1/00AB/resend").join('\n').toStdString(),
              expected.join('\n').toStdString());
    EXPECT_TRUE(lost.isEmpty()) << "the logger's session was taken";
    EXPECT_NE(QProcess::execute(QStringLiteral("mosquitto_pub"),
                                {"-p", QString::number(broker->port()), "-h", "127.0.0.1", "-t",
                                 "tarvik/site1/00AB/resend", "-m", "anonymous"}),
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

// A window attached as bob asks for its day logs below bob's own answers level, which the
// recipe's ACL lets bob read and no other account.
TEST_F(BrokerRecipe, AnAttachedWindowGetsItsDayLogOnItsAccountsOwnAnswersLevel) {
    TMqttClient logger(as(QStringLiteral("tarvik-site1")));
    logger.Subscribe("tarvik/site1/+/history/get");
    std::vector<MqttResponseTo> asks;
    QObject::connect(&logger, &TMqttClient::message,
                     [&asks](const QByteArray&, const QByteArray&, const MqttDelivery& d) {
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
    EXPECT_TRUE(asks[0].topic.startsWith("tarvik/site1/answers/bob/")) << asks[0].topic.data();
    ASSERT_TRUE(
        logger.Publish(asks[0].topic, "09:00:00 Door open, Front door\r\n", 1, false, &asks[0]));
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return !shown.isEmpty(); }, 5000));
    EXPECT_TRUE(shown.first().contains("Door open")) << shown.join('\n').toStdString();
    logger.Stop();
}

} // namespace
