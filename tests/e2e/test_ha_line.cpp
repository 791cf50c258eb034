#include "data/CardCode.h"
#include "support/BrokerClient.h"
#include "support/HeadlessProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// The logger as a home automation hub and an auditor meet it: discovery on, commands on, a real
// broker and the simulated line.
class HaLineTest : public WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        ASSERT_FALSE(sim.device().isEmpty());
        writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
        writeFile(QStringLiteral("tarvik.conf"),
                  "[mqtt]\nurl = " + broker.url().toUtf8() + "\nsite = s1\nha_discovery = true\n");
    }

    int pub(const QString& topic, const QByteArray& payload, bool retained = false) const {
        QStringList args{
            "-p", QString::number(broker.port()), "-h", "127.0.0.1", "-q", "1", "-t", topic,
            "-m", QString::fromUtf8(payload)};
        if (retained)
            args << "-r";
        return QProcess::execute("mosquitto_pub", args);
    }

    // What the broker retains under a filter now, as topic -> payload.
    std::map<QString, QByteArray> retained(const QString& filter) const {
        SubscriberProcess sub(broker, filter, {"-t", "end", "-F", "%t %p"});
        EXPECT_TRUE(sub.subscribed());
        pub("end", ".");
        QStringList lines;
        for (int n = 1; n < 200 && !lines.contains("end ."); ++n)
            lines = sub.waitLines(n, 2000);
        std::map<QString, QByteArray> out;
        for (const QString& l : lines)
            if (!l.startsWith("end ") && !l.startsWith("Subscribed "))
                out[l.section(' ', 0, 0)] = l.section(' ', 1).toUtf8();
        return out;
    }

    QString deviceName() const {
        const auto held = retained("homeassistant/event/tarvik_s1_00AB/access/config");
        if (held.empty())
            return {};
        return QJsonDocument::fromJson(held.begin()->second)
            .object()["device"]
            .toObject()["name"]
            .toString();
    }

    BrokerProcess broker;
    SimProcess sim{{"00AB", "--write-ini", path(QStringLiteral("tarvik.ini"))}};
};

// The door is named from its file before the controller answers, and again once it is renamed;
// what an earlier run offered and this one does not is cleared.
TEST_F(HaLineTest, TheDeviceIsNamedAsItsRecordAndStaleConfigsAreCleared) {
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
        r.Name.set("Front door");
        r.InArea.set("Hall");
    });
    // An earlier run with commands offered the buttons; this one has none.
    const QString button = "homeassistant/button/tarvik_s1_00AB/resend/config";
    ASSERT_EQ(pub(button, R"({"name":"old"})", true), 0);
    writeFile("Systems/published.txt", "s1\ns1 00AB\ns1 00AB " + button.toUtf8() + "\n");

    {
        Headless app(dir.path());
        ASSERT_TRUE(QTest::qWaitFor([&] { return deviceName() == "Front door"; }, 20000))
            << deviceName().toStdString() << app.err().toStdString();
        const auto held = retained("homeassistant/#");
        EXPECT_EQ(held.count(button), 0u) << "a config no longer offered is cleared";
        EXPECT_EQ(held.count("homeassistant/binary_sensor/tarvik_s1/logger/config"), 1u);
        EXPECT_EQ(held.count("homeassistant/sensor/tarvik_s1_00AB/last_access/config"), 1u);
        const QJsonObject device =
            QJsonDocument::fromJson(
                held.at("homeassistant/sensor/tarvik_s1_00AB/last_access/config"))
                .object()["device"]
                .toObject();
        EXPECT_EQ(device["suggested_area"], "Hall");
        ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    }
    EXPECT_FALSE(readFile("Systems/published.txt").contains(button.toUtf8()));

    // Renamed through the broker: the device follows within the link's second.
    writeFile(QStringLiteral("tarvik.conf"),
              readFile(QStringLiteral("tarvik.conf")) + "commands = true\n");
    Headless app(dir.path());
    ASSERT_TRUE(app.waitForLine("Serial Number discovered:00AB")) << app.out().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return retained("tarvik/s1/00AB/status")["tarvik/s1/00AB/status"].contains("online");
        },
        10000));
    ASSERT_EQ(pub("tarvik/s1/00AB/set/settings", R"({"name": "Back door", "id": "n1"})"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return deviceName() == "Back door"; }, 10000))
        << deviceName().toStdString();
    EXPECT_EQ(retained("homeassistant/button/tarvik_s1_00AB/+/config").size(), 2u)
        << "commands on: Re-Send and Re-Load";
    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
}

// A hub that starts while a door stands forced open reads the alarm and who came last from what
// the broker retains (a new subscriber, as a restarted hub is); the logger keeps that state over
// its own restart, leaves names out when told, and clears it when the controller leaves.
TEST_F(HaLineTest, AHubThatStartsNowSeesTheDoorAlarmAndLastAccess) {
    const std::uint32_t ann = CardFromText("0C:12345", CardTextMode::Strict);
    StoreKnownController(dir.path(), 0x00AB, [ann](TSystemRec& r) {
        r.Users[3].Card = ann;
        r.Users[3].Name.set("Ann Lee");
    });
    const QString door = QStringLiteral("tarvik/s1/00AB/door");
    const auto doorState = [&] { return QJsonDocument::fromJson(retained(door)[door]).object(); };
    {
        Headless app(dir.path());
        ASSERT_TRUE(app.waitForLine("Serial Number discovered:00AB")) << app.out().toStdString();
        ASSERT_EQ(sim.command("event 00AB P 0C:12345"), "ok");
        ASSERT_EQ(sim.command("event 00AB b"), "ok");
        ASSERT_TRUE(QTest::qWaitFor([&] { return doorState()["alarm"] == "on"; }, 20000))
            << retained(door)[door].toStdString();
        ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    }

    // The hub starts: each entity's state is the retained message on its state topic, read by
    // the field its template names.
    const auto hub = [&](const char* config) {
        const QString topic = QStringLiteral("homeassistant/%1/config").arg(config);
        const QJsonObject c = QJsonDocument::fromJson(retained(topic)[topic]).object();
        const QString state = c["state_topic"].toString();
        return std::pair{c, QJsonDocument::fromJson(retained(state)[state]).object()};
    };
    const auto [alarm, alarmState] = hub("binary_sensor/tarvik_s1_00AB/door_alarm");
    EXPECT_EQ(alarm["value_template"], "{{ value_json.alarm }}");
    EXPECT_EQ(alarmState["alarm"], alarm["payload_on"]);
    const auto [last, lastState] = hub("sensor/tarvik_s1_00AB/last_access");
    EXPECT_TRUE(last["value_template"].toString().contains("value_json.access.holder"));
    EXPECT_EQ(lastState["access"].toObject()["holder"], "Ann Lee");
    EXPECT_EQ(lastState["access"].toObject()["kind"], "granted");

    // The broker lost what it retained; the logger starts again with the state it kept, and
    // takes the next events into it.
    ASSERT_EQ(pub(door, {}, true), 0);
    {
        Headless app(dir.path());
        ASSERT_TRUE(QTest::qWaitFor([&] { return doorState()["alarm"] == "on"; }, 20000))
            << app.out().toStdString();
        ASSERT_EQ(sim.command("event 00AB e"), "ok");
        ASSERT_TRUE(QTest::qWaitFor([&] { return doorState()["alarm"] == "off"; }, 20000));
        EXPECT_EQ(doorState()["access"].toObject()["holder"], "Ann Lee");
        ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    }

    // Names stay out of the hub: neither the state nor the access entity carries them.
    writeFile(QStringLiteral("tarvik.conf"),
              readFile(QStringLiteral("tarvik.conf")) + "ha_names = false\n");
    {
        Headless app(dir.path());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !doorState()["access"].toObject().contains("holder"); }, 20000))
            << retained(door)[door].toStdString();
        EXPECT_EQ(doorState()["access"].toObject()["kind"], "granted");
        EXPECT_FALSE(retained(door)[door].contains("0C:12345"));
        const auto [access, unused] = hub("event/tarvik_s1_00AB/access");
        EXPECT_FALSE(access["value_template"].toString().contains("dict(value_json,"));
        ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    }

    // 00AB leaves the list: its state goes with its status.
    writeFile(QStringLiteral("ctrls.txt"), "1A2B\r\n");
    Headless app(dir.path());
    EXPECT_TRUE(QTest::qWaitFor([&] { return retained(door).empty(); }, 20000))
        << retained(door)[door].toStdString();
    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
}

// Every command leaves a line in the controller's day log and on its system topic, with the
// request's id; a refusal goes to the journal without the card it quoted.
TEST_F(HaLineTest, EveryCommandLeavesItsLineInTheDayLogAndOnTheSystemTopic) {
    StoreKnownController(dir.path(), 0x00AB);
    Headless app(dir.path(), {"--mqtt-commands"}, {}, Headless::Output::Journal);
    SubscriberProcess sub(broker, "tarvik/s1/00AB/system");
    ASSERT_TRUE(sub.subscribed());
    ASSERT_TRUE(app.waitForLine("Serial Number discovered:00AB")) << app.out().toStdString();
    ASSERT_EQ(pub("tarvik/s1/00AB/set/card",
                  R"({"position": 7, "card": "AB:00042", "name": "Ann Lee", "id": "c1"})"),
              0);
    ASSERT_EQ(pub("tarvik/s1/00AB/resend", R"({"id": "home-assistant"})"), 0);
    ASSERT_EQ(pub("tarvik/s1/00AB/set/card", R"({"position": 8, "card": "AB:99x99", "id": "c2"})"),
              0);
    const QStringList expected = {
        R"(Broker command set/card position 7 carried out, request "c1", sender unknown$)",
        R"(Broker command resend carried out, request "home-assistant", sender unknown$)",
        R"(Broker command set/card refused, request "c2", sender unknown: card text invalid.*AB:99x99)",
    };
    QStringList lines;
    for (int n = 1; n < 100; ++n) {
        lines = sub.waitLines(n, 20000);
        if (lines.filter("Broker command").size() >= expected.size())
            break;
    }
    const QString day =
        readFile(QStringLiteral("Logs/00AB/%1.log").arg(QDate::currentDate().toString("yyyyMMdd")));
    for (const QString& pattern : expected) {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
        EXPECT_TRUE(re.match(lines.join('\n')).hasMatch()) << pattern.toStdString() << "\n"
                                                           << lines.join('\n').toStdString();
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d )" +
                                           QString(pattern).replace("$", "\r$"),
                                       QRegularExpression::MultilineOption)
                        .match(day)
                        .hasMatch())
            << pattern.toStdString() << "\n"
            << day.toStdString();
    }
    EXPECT_EQ(sim.dump("00AB").cards[7], CardFromText("AB:00042", CardTextMode::Strict));
    ASSERT_EQ(app.finish(), 0);
    // The refusal is an error of the service; the card it quoted stays in the day log.
    EXPECT_TRUE(app.out().contains(
        "<3>00AB: Broker command set/card refused, request \"c2\", sender unknown (the reason is "
        "in its day log)"))
        << app.out().toStdString();
    EXPECT_FALSE(app.out().contains("AB:99x99"));
}

} // namespace
