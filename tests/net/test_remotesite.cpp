#include "data/CardCode.h"
#include "data/UsersEdit.h"
#include "net/client/RemoteSite.h"
#include "net/site/DayLog.h"
#include "support/BrokerClient.h"
#include "support/KnownController.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

QByteArray Bytes(const TSystemRec& rec) {
    return QByteArray(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// A logger on the broker as far as the window sees it, and the window's side.
class RemoteSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        SiteSettings s;
        s.enabled = true;
        s.mqtt = ClientOf(broker);
        s.site = QStringLiteral("s1");
        logger.Subscribe("tarvik/s1/+/set/#");
        logger.Subscribe("tarvik/s1/+/history/get");
        QObject::connect(&logger, &TMqttClient::message,
                         [this](const QByteArray& topic, const QByteArray&, const MqttDelivery& d) {
                             if (topic.endsWith("/history/get"))
                                 asks.emplace_back(topic, d.responseTo);
                         });
        logger.Start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return logger.Connected(); }, 5000));
        site = std::make_unique<TRemoteSite>(s);
    }
    void TearDown() override {
        // Nothing retained outlives the test's broker, which goes with it.
        site.reset();
        logger.Stop();
    }
    void publish(const QByteArray& topic, const QByteArray& payload, bool retain = false) {
        ASSERT_TRUE(logger.Publish(topic, payload, 1, retain));
    }
    // Once the logger's status has come, every subscription stands.
    void attach() {
        publish("tarvik/s1/status", "online", true);
        site->Start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return site->LoggerUp(); }, 5000));
    }

    // Answers the window's last ask for serial's day, as the logger does.
    void answerDay(const char* serial, const QByteArray& day) {
        const QByteArray topic = QByteArray("tarvik/s1/") + serial + "/history/get";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return std::ranges::count(asks, topic, &Ask::first) > 0; }, 5000))
            << "not asked: " << serial;
        const auto ask = std::find_if(asks.rbegin(), asks.rend(),
                                      [&](const Ask& a) { return a.first == topic; });
        ASSERT_TRUE(logger.Publish(ask->second.topic, day, 1, false, &ask->second));
    }

    BrokerProcess broker;
    TMqttClient logger{ClientOf(broker)};
    std::unique_ptr<TRemoteSite> site;
    using Ask = std::pair<QByteArray, MqttResponseTo>;
    std::vector<Ask> asks; // the history/get the logger got, with where to answer
};

} // namespace

TEST_F(RemoteSiteTest, ControllersComeFromTheRetainedStatusesAndRecordsOfTheRightSize) {
    publish("tarvik/s1/00CD/status",
            R"({"state":"offline","serial":"00CD","controller":"Gate","position":1})", true);
    publish("tarvik/s1/00AB/status",
            R"({"state":"online","serial":"00AB","controller":"Front door","in":12,"out":10,)"
            R"("position":0})",
            true);
    auto rec = ZeroRecord();
    rec->Serial = 0x00AB;
    rec->Users[7].Card = CardFromText("AB:00042", CardTextMode::Strict);
    publish("tarvik/s1/00AB/record", Bytes(*rec), true);
    publish("tarvik/s1/00CD/record", Bytes(*rec).left(100), true);
    QSignalSpy problems(site.get(), &TRemoteSite::problem);
    attach();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return site->Controllers().size() == 2 && site->Controller(0x00AB)->record; },
        5000));
    EXPECT_TRUE(site->LoggerUp());
    const auto list = site->Controllers();
    EXPECT_EQ(list[0].serial, 0x00AB);
    EXPECT_EQ(list[0].name, "Front door");
    EXPECT_TRUE(list[0].online);
    EXPECT_EQ(list[0].in, 12);
    EXPECT_EQ(list[0].out, 10);
    EXPECT_EQ(list[1].serial, 0x00CD);
    EXPECT_FALSE(list[1].online);
    EXPECT_FALSE(list[1].in);
    EXPECT_EQ(std::memcmp(list[0].record.get(), rec.get(), sizeof(TSystemRec)), 0);
    ASSERT_TRUE(problems.size() == 1 || problems.wait(2000));
    EXPECT_EQ(problems.first().first().toString(),
              "tarvik/s1/00CD/record: 100 bytes, not the 67928 of a system record; ignored");
    EXPECT_FALSE(site->Controller(0x00CD)->record);

    QSignalSpy reach(site.get(), &TRemoteSite::reachChanged);
    publish("tarvik/s1/status", "offline", true);
    ASSERT_TRUE(reach.wait(5000));
    EXPECT_FALSE(site->LoggerUp());
}

// Only the logger's retained record of the topic's controller is taken: a forged one sent
// on the topic, or another controller's, would become what the dialogs edit.
TEST_F(RemoteSiteTest, ARecordIsTakenOnlyRetainedAndOfTheTopicsController) {
    QSignalSpy problems(site.get(), &TRemoteSite::problem);
    attach();
    auto rec = ZeroRecord();
    rec->Serial = 0x00CD;
    const struct {
        bool retained;
        const char* problem;
    } forged[] = {
        {false, "tarvik/s1/00AB/record: not retained, not the logger's record; ignored"},
        {true, "tarvik/s1/00AB/record: the record of 00CD; ignored"},
    };
    for (const auto& f : forged) {
        publish("tarvik/s1/00AB/record", Bytes(*rec), f.retained);
        ASSERT_TRUE(problems.wait(5000)) << f.problem;
        EXPECT_EQ(problems.takeFirst().first().toString().toStdString(), f.problem);
        EXPECT_EQ(site->Controller(0x00AB), nullptr);
    }
    // Larger than anything the logger sends: the broker keeps it from the window's memory.
    publish("tarvik/s1/00AB/record", QByteArray(kMaxDayLogAnswer + (1 << 20), 'x'), true);
    rec->Serial = 0x00AB;
    publish("tarvik/s1/00AB/record", Bytes(*rec), true);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return site->Controller(0x00AB) && site->Controller(0x00AB)->record; }, 5000));
    EXPECT_TRUE(problems.isEmpty()) << problems.first().first().toString().toStdString();
}

// The day is an MQTT 5 request whose answer comes on this window's own topic; a status again,
// forged or repeated, does not ask again, nor does the logger's coming once it was answered.
TEST_F(RemoteSiteTest, TheDayIsAskedOncePerConnectionOnTheWindowsOwnAnswersTopic) {
    QSignalSpy changed(site.get(), &TRemoteSite::controllerChanged);
    QStringList shown;
    QObject::connect(site.get(), &TRemoteSite::eventLines,
                     [&shown](std::uint16_t, const QStringList& lines) { shown << lines; });
    const QByteArray status = R"({"state":"online","serial":"00AB","in":1,"out":1})";
    publish("tarvik/s1/00AB/status", status, true);
    attach();
    answerDay("00AB", "09:00:00 Door open, Front door\r\n");
    ASSERT_EQ(asks.size(), 1u);
    const MqttResponseTo to = asks[0].second;
    EXPECT_TRUE(to.topic.startsWith("tarvik/s1/answers/tarvik-attach-s1-")) << to.topic.data();
    EXPECT_TRUE(to.topic.endsWith("/history")) << to.topic.data();
    EXPECT_EQ(to.correlation.size(), 32) << "16 random bytes as hex";
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return !shown.isEmpty(); }, 5000));
    EXPECT_EQ(changed.size(), 1);

    // Not on our topic, or not with the correlation of an ask we wait for (the one answered
    // already, the serial): not our answer.
    publish("tarvik/s1/00AB/history", "09:30:00 Forged, Front door\r\n");
    for (const QByteArray& correlation : {to.correlation, QByteArray("00AB")}) {
        MqttResponseTo other = to;
        other.correlation = correlation;
        ASSERT_TRUE(logger.Publish(to.topic, "09:31:00 Forged, Front door\r\n", 1, false, &other));
    }
    publish("tarvik/s1/00AB/status", status);
    publish("tarvik/s1/00AB/status", R"({"state":"online","serial":"00AB","in":2,"out":1})");
    // 00CD's ask is not answered: the logger's coming asks for it again, not for 00AB.
    publish("tarvik/s1/00CD/status", R"({"state":"online","serial":"00CD"})", true);
    const auto asked = [this](const char* serial) {
        return std::ranges::count(asks, QByteArray("tarvik/s1/") + serial + "/history/get",
                                  &Ask::first);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked("00CD") == 1; }, 5000));
    publish("tarvik/s1/status", "online");
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked("00CD") == 2; }, 5000));
    EXPECT_EQ(asked("00AB"), 1);
    EXPECT_EQ(changed.size(), 3) << "00AB's pointers changed, 00CD came";
    EXPECT_EQ(shown, QStringList{"09:00:00 Door open, Front door"});
}

TEST_F(RemoteSiteTest, EachEventLineShowsOnceWhetherRepeatedOrInTheDaysHistory) {
    QStringList shown;
    QObject::connect(
        site.get(), &TRemoteSite::eventLine, [&shown](std::uint16_t serial, const QString& l) {
            shown << QStringLiteral("%1 %2").arg(serial, 4, 16, QLatin1Char('0')).arg(l);
        });
    QObject::connect(
        site.get(), &TRemoteSite::eventLines,
        [&shown](std::uint16_t serial, const QStringList& lines) {
            for (const QString& l : lines)
                shown << QStringLiteral("%1 %2").arg(serial, 4, 16, QLatin1Char('0')).arg(l);
        });
    for (const char* serial : {"00AB", "00CD"})
        publish(QByteArray("tarvik/s1/") + serial + "/status",
                QByteArray(R"({"state":"online","serial":")") + serial + R"("})", true);
    attach();
    const auto event = [this](const char* id, const char* line) {
        publish("tarvik/s1/00AB/event",
                QJsonDocument(QJsonObject{{"id", id}, {"line", QString::fromUtf8(line)}})
                    .toJson(QJsonDocument::Compact));
    };
    event("a1", "10:00:01 Card AB:00001 granted, M\xc3\xbcller, Front door");
    event("a1", "10:00:01 Card AB:00001 granted, M\xc3\xbcller, Front door"); // a repeat
    event("a2", "10:00:05 Card AB:00002 granted, Bo, Front door");
    publish("tarvik/s1/00CD/event", R"({"id":"c1","line":"10:00:02 Exit, Gate"})");
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return shown.size() >= 3; }, 5000));
    // The log holds earlier lines, one of them twice, and the ones already shown.
    answerDay("00AB", "09:00:00 Door open, Front door\r\n"
                      "09:00:00 Door open, Front door\r\n"
                      "10:00:01 Card AB:00001 granted, M\xfcller, Front door\r\n"
                      "10:00:05 Card AB:00002 granted, Bo, Front door\r\n");
    // The same answer again: nothing new.
    answerDay("00AB", "09:00:00 Door open, Front door\r\n"
                      "09:00:00 Door open, Front door\r\n");
    // Answered between the logging and the publishing: the event's line shows once.
    answerDay("00CD", "10:00:07 Exit, Gate\r\n");
    publish("tarvik/s1/00CD/event", R"({"id":"c2","line":"10:00:07 Exit, Gate"})");
    event("a3", "10:00:09 Exit, Front door");
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return shown.size() >= 7; }, 5000));
    EXPECT_EQ(shown, (QStringList{"00ab 10:00:01 Card AB:00001 granted, Müller, Front door",
                                  "00ab 10:00:05 Card AB:00002 granted, Bo, Front door",
                                  "00cd 10:00:02 Exit, Gate", "00ab 09:00:00 Door open, Front door",
                                  "00ab 09:00:00 Door open, Front door", "00cd 10:00:07 Exit, Gate",
                                  "00ab 10:00:09 Exit, Front door"}));
}

// Only the answers to its own requests: on its own answers topic with the correlation it chose,
// which nobody reading the request can guess. An answer on the shared reply topic under its id,
// or one on its topic with another correlation, is someone else's.
TEST_F(RemoteSiteTest, AnEditGoesAsOneCommandAndOnlyItsOwnAnswersShow) {
    std::vector<std::pair<QByteArray, MqttDelivery>> commands;
    QObject::connect(
        &logger, &TMqttClient::message,
        [&commands](const QByteArray& topic, const QByteArray& payload, const MqttDelivery& d) {
            if (topic.endsWith("/set/users"))
                commands.emplace_back(payload, d);
        });
    QStringList answers;
    QObject::connect(site.get(), &TRemoteSite::replied,
                     [&answers](std::uint16_t, const QString& text) { answers << text; });
    auto edit = std::make_unique<TUsersEdit>();
    TakeUsers(*edit, *ZeroRecord());
    edit->Work.Users[7].Name.set("Ann");
    EXPECT_THROW(site->SendUsers(0x00AB, *edit), std::runtime_error) << "not connected yet";
    attach();
    site->SendUsers(0x00AB, *edit);
    ASSERT_TRUE(QTest::qWaitFor([&commands] { return commands.size() == 1; }, 5000));
    const QJsonObject sent = QJsonDocument::fromJson(commands[0].first).object();
    EXPECT_EQ(QJsonDocument(sent.value("positions").toArray()).toJson(QJsonDocument::Compact),
              R"([{"name":"Ann","position":7}])");
    const QString id = sent.value("id").toString();
    ASSERT_FALSE(id.isEmpty());
    MqttResponseTo to = commands[0].second.responseTo;
    EXPECT_TRUE(to.topic.startsWith("tarvik/s1/answers/")) << to.topic.toStdString();
    EXPECT_EQ(to.correlation.size(), 32) << "16 random bytes as hex";

    const auto answer = [this](MqttResponseTo where, const char* state) {
        where.request = false;
        ASSERT_TRUE(logger.Publish(
            where.topic,
            QStringLiteral(R"({"command":"set/users",%1})").arg(QLatin1String(state)).toUtf8(), 1,
            false, &where));
    };
    // Someone who read the id on the shared reply, or who answers on the window's topic.
    publish("tarvik/s1/00AB/reply",
            QStringLiteral(R"({"command":"set/users","state":"taken","request":"%1"})")
                .arg(id)
                .toUtf8());
    MqttResponseTo forged = to;
    forged.correlation = "c1";
    answer(forged, R"("state":"taken")");
    answer(to, R"("state":"accepted")");
    answer(to, R"("state":"taken")");
    answer(to, R"("state":"taken")"); // answered once taken: no longer ours
    site->SendUsers(0x00AB, *edit);
    ASSERT_TRUE(QTest::qWaitFor([&commands] { return commands.size() == 2; }, 5000));
    EXPECT_NE(commands[1].second.responseTo.correlation, to.correlation);
    answer(commands[1].second.responseTo,
           R"("state":"refused","reason":"positions[0]: card text invalid")");
    ASSERT_TRUE(QTest::qWaitFor([&answers] { return answers.size() >= 3; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(answers, (QStringList{"set/users: accepted", "set/users: taken",
                                    "set/users: refused: positions[0]: card text invalid"}));
}

// The window and the logger both connect again after the broker's outage, in either order: every
// controller's day is asked for again, so what any of them logged meanwhile shows.
TEST_F(RemoteSiteTest, AfterTheBrokersOutageEveryControllersDayIsAskedForAgain) {
    std::vector<QByteArray> asked;
    logger.Subscribe("tarvik/s1/+/history/get");
    QObject::connect(&logger, &TMqttClient::message,
                     [&asked](const QByteArray& topic, const QByteArray&, const MqttDelivery&) {
                         if (topic.endsWith("/history/get"))
                             asked.push_back(topic);
                     });
    // As the logger does on each connection, its commands subscribed before.
    const auto announce = [this] {
        logger.Publish("tarvik/s1/status", "online", 1, true);
        for (const char* serial : {"00AB", "00CD"})
            logger.Publish(QByteArray("tarvik/s1/") + serial + "/status",
                           QByteArray(R"({"state":"online","serial":")") + serial +
                               R"(","position":0})",
                           1, true);
    };
    QObject::connect(&logger, &TMqttClient::connected, announce);
    announce();
    QStringList shown;
    QObject::connect(site.get(), &TRemoteSite::eventLines,
                     [&shown](std::uint16_t, const QStringList& lines) { shown << lines; });
    attach();
    const auto askedForBoth = [&asked] {
        return std::ranges::count(asked, "tarvik/s1/00AB/history/get") > 0 &&
               std::ranges::count(asked, "tarvik/s1/00CD/history/get") > 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(askedForBoth, 5000));

    asked.clear();
    broker.stop();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !site->BrokerUp(); }, 5000));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(QTest::qWaitFor(askedForBoth, 15000)) << asked.size();
    // The logger alone comes back: what was asked while it was away found nobody.
    logger.Stop();
    asked.clear();
    logger.Start();
    ASSERT_TRUE(QTest::qWaitFor(askedForBoth, 5000)) << asked.size();
    answerDay("00CD", "10:00:02 Exit, Gate\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return !shown.isEmpty(); }, 5000));
    EXPECT_EQ(shown, QStringList{"10:00:02 Exit, Gate"});
}

// A window given the logger's tarvik.conf connects under an id of its own: the logger keeps its
// connection and its session.
TEST(RemoteSite, AWindowWithTheLoggersSettingsLeavesTheLoggersSessionAlone) {
    BrokerProcess broker;
    SiteSettings s;
    s.enabled = true;
    s.site = QStringLiteral("s1");
    s.mqtt = ClientOf(broker);
    s.mqtt.clientId = QStringLiteral("tarvik-s1");
    s.mqtt.sessionExpirySeconds = 3600;
    TMqttClient logger(s.mqtt);
    QSignalSpy lost(&logger, &TMqttClient::disconnected);
    logger.Start();
    ASSERT_TRUE(QTest::qWaitFor([&logger] { return logger.Connected(); }, 5000));
    ASSERT_TRUE(logger.Publish("tarvik/s1/status", "online", 1, true));

    TRemoteSite site(s);
    site.Start();
    ASSERT_TRUE(QTest::qWaitFor([&site] { return site.LoggerUp(); }, 5000));
    // A ping both ways: the broker has dealt with the window's connection by now.
    QSignalSpy acks(&logger, &TMqttClient::published);
    ASSERT_TRUE(logger.Publish("tarvik/s1/ping", "", 1, false));
    ASSERT_TRUE(acks.wait(5000));
    EXPECT_TRUE(lost.isEmpty()) << lost.first().first().toString().toStdString();
    EXPECT_TRUE(logger.Connected());
    logger.Stop();
}
