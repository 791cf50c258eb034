/*
 * Runs a TSiteLink between a scripted controller line and a real MQTT broker process and checks
 * what the broker is left holding. SetUp builds a session with controller 00AB and a link that is
 * not yet started; a test that needs other settings puts its own link in its place, then starts it
 * and waits in the Qt event loop. Results are read back through subscriber processes and from
 * Systems/published.txt, the link's list of what it has published. The broker and the work folder
 * stay the same when a test replaces its link, so what one run retained meets the next run.
 */
#include "engine/EngineFixture.h"

#include "engine/LineSession.h"
#include "net/logger/SiteLink.h"
#include "support/BrokerProcess.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// Swallows the lines a drain would show, since these tests look at the broker and not at the
// screen.
struct Nowhere : IDrainOutput {
    void addEventLine(const std::string&) override {}
    void addSysLine(const std::string&) override {}
};

// The window's or the logger's session on a scripted line with controller 00AB, published.
class SiteLinkTest : public WorkFolderTest {
public:
    // The responder is set before the line is moved into the session, and it captures `this` so
    // that a test can change `ctrl` later. The link comes last because it is built on the finished
    // session, and it is left unstarted so that a test can attach spies and subscribers first.
    void SetUp() override {
        WorkFolderTest::SetUp();
        auto l = std::make_unique<FakeLine>();
        l->responder = [this](FakeLine& fl, const ByteString& frame) { ctrl.answer(fl, frame); };
        session = std::make_unique<TLineSession>(clock, dir.path(), kDefaultDailyClockTime);
        session->UsePort(std::move(l));
        // Value-initialised, so the 31 slots after the first hold zero and 00AB is the only
        // controller.
        std::array<std::uint16_t, 32> serials{};
        serials[0] = 0x00AB;
        session->SetControllers(serials);
        comms = &session->ServeSelected(shown);
        session->Select(0);
        link = std::make_unique<TSiteLink>(*session, settings(), dir.path());
    }

    SiteSettings settings() const { return settingsOf(broker); }
    // Static and given the broker, so that a test can aim a link at a broker of its own. Commands,
    // discovery and the line name keep their defaults; a test sets what it needs on the copy it
    // gets.
    static SiteSettings settingsOf(const BrokerProcess& on) {
        SiteSettings s;
        s.enabled = true;
        s.site = QStringLiteral("s1");
        s.mqtt.host = QStringLiteral("127.0.0.1");
        s.mqtt.port = on.port();
        return s;
    }

    // What the broker keeps on `filters` now: a new subscriber gets it before a message sent
    // after it. As "topic payload" lines.
    QStringList held(const QStringList& filters) const {
        // The first filter goes to the subscriber itself and the others follow as -t options, so
        // `filters` must not be empty. The extra topic "end" carries the mark that closes the
        // list.
        QStringList extra{"-t", "end", "-F", "%t %p"};
        for (const QString& f : filters.mid(1))
            extra << "-t" << f;
        SubscriberProcess sub(broker, filters.first(), extra);
        EXPECT_TRUE(sub.subscribed());
        // Sent only after the subscription is confirmed: sent earlier, the unretained mark would
        // be lost and the loop below would run to its deadline.
        QProcess::execute(
            QStringLiteral("mosquitto_pub"),
            {"-p", QString::number(broker.port()), "-h", "127.0.0.1", "-t", "end", "-m", "."});
        QStringList lines;
        QDeadlineTimer deadline(5000);
        // Asks for one line more than it has, 100 ms at a time, so it stops soon after the mark
        // arrives without knowing how many messages are held.
        while (!lines.contains("end .") && !deadline.hasExpired())
            lines = sub.waitLines(static_cast<int>(lines.size()) + 1, 100);
        EXPECT_TRUE(lines.contains("end .")) << lines.join('\n').toStdString();
        lines.removeAll("end .");
        // Drops the subscriber's own "Subscribed" notices, which share its output with the
        // messages.
        return lines.filter(QRegularExpression("^(?!Subscribed )"));
    }

    // Systems/published.txt without its discovery config lines.
    QByteArray heads() const {
        QByteArray out;
        // Tells the lines apart by their spaces: "s1" has none and "s1 00AB" has one, so both
        // stay, while a line with two or more, such as "s1 line a", is left out.
        for (const QByteArray& line : readFile("Systems/published.txt").split('\n'))
            if (!line.isEmpty() && line.count(' ') < 2)
                out += line + '\n';
        return out;
    }

    void retain(const QString& topic) const {
        // At QoS 1 mosquitto_pub waits for the broker's acknowledgement before it exits, so the
        // message is held when this returns. The payload "old" lets a test see whether the link
        // has overwritten it.
        ASSERT_EQ(QProcess::execute(QStringLiteral("mosquitto_pub"),
                                    {"-p", QString::number(broker.port()), "-h", "127.0.0.1", "-r",
                                     "-q", "1", "-t", topic, "-m", "old"}),
                  0);
    }

    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    // Declared before the session, and so destroyed after it, because the session's line calls it
    // through the responder.
    AnsweringController ctrl;
    Nowhere shown;
    BrokerProcess broker;
    std::unique_ptr<TLineSession> session;
    TfrmComms* comms = nullptr;
    // Declared last, so that it is destroyed before the session it was built on.
    std::unique_ptr<TSiteLink> link;
};

TEST_F(SiteLinkTest, TheBrokerGoingAndComingBackIsToldOnceEach) {
    // Attached before Start, so that a signal sent for the first connection would be counted.
    QSignalSpy told(link.get(), &TSiteLink::brokerState);
    link->Start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return link->Connected(); }, 5000));
    EXPECT_TRUE(told.isEmpty()) << "a first connection is no news";

    broker.stop();
    ASSERT_TRUE(told.wait(5000));
    const QString away = told.last().at(0).toString();
    EXPECT_TRUE(
        away.startsWith(QStringLiteral("MQTT broker 127.0.0.1:%1 away: ").arg(broker.port())))
        << away.toStdString();
    // The second argument gives the direction: false for away, true for back.
    EXPECT_FALSE(told.last().at(1).toBool());
    // Longer than two retry intervals, so a link that reported its failed attempts would bring the
    // count above 1.
    QTest::qWait(2 * TMqttClient::RetryMs + 200); // tries that fail meanwhile
    EXPECT_EQ(told.size(), 1);

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(told.wait(3 * TMqttClient::RetryMs));
    EXPECT_EQ(told.last().at(0).toString(),
              QStringLiteral("MQTT broker 127.0.0.1:%1 back").arg(broker.port()));
    EXPECT_TRUE(told.last().at(1).toBool());
    link->Stop();
}

TEST_F(SiteLinkTest, AControllerIsOnlineWithItsPointersOnceFound) {
    // Subscribed before the link starts: the broker keeps just the newest status of a topic, so a
    // later subscriber could miss the offline one that comes first.
    SubscriberProcess sub(broker, "tarvik/s1/00AB/status");
    ASSERT_TRUE(sub.subscribed());
    link->Start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return link->Connected(); }, 5000));
    ctrl.bufIn = 3;
    // The session is ticked by hand until the controller is online, nothing is in progress and
    // BufOut has caught up with the bufIn of 3. The bound of 600 turns a controller that never
    // gets there into a failed assertion below and not an endless loop.
    for (int i = 0; i < 600 && !(comms->MainRec().Online && comms->Busy() == 0 &&
                                 comms->MainRec().BufOut == 3);
         ++i)
        session->Tick();
    ASSERT_EQ(comms->MainRec().BufOut, 3);
    QStringList lines;
    QDeadlineTimer deadline(5000);
    while (!lines.join('\n').contains(R"("out":3)") && !deadline.hasExpired()) {
        QTest::qWait(100); // the link looks at the controllers once a second
        lines = sub.waitLines(static_cast<int>(lines.size()) + 1, 100);
    }
    // Before the controller is found, its status has the position and serial but an empty name and
    // no pointers.
    EXPECT_TRUE(lines.join('\n').contains(
        R"({"controller":"","position":0,"serial":"00AB","state":"offline"})"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.last().contains(R"("state":"online")")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.last().contains(R"("in":3,"out":3)")) << lines.join('\n').toStdString();
    link->Stop();
}

TEST_F(SiteLinkTest, WhatAnEarlierRunRetainedIsClearedWhenItNoLongerHolds) {
    // An earlier run with commands and discovery served 00AB and 00CD; 00CD has left ctrls.txt,
    // and commands are off now. A run before the list was kept left 00AB out of it.
    const QStringList old = {
        "tarvik/s1/00AB/record",
        "tarvik/s1/00CD/record",
        "tarvik/s1/00CD/status",
        "homeassistant/event/tarvik_s1_00CD/access/config",
        "homeassistant/binary_sensor/tarvik_s1_00CD/connectivity/config",
    };
    for (const QByteArray listed : {"s1 00AB\ns1 00CD\n", "s1 00CD\n"}) {
        SCOPED_TRACE(listed.constData());
        // Put back in each pass, because the pass before has cleared them from the broker.
        for (const QString& topic : old)
            retain(topic);
        writeFile("Systems/published.txt", listed);
        SiteSettings s = settings();
        s.haDiscovery = true;
        link = std::make_unique<TSiteLink>(*session, s, dir.path());
        link->Start();
        // The rewritten list, now without 00CD, is the sign to go on; asking the broker before it
        // appears could still find topics that are about to be cleared.
        ASSERT_TRUE(QTest::qWaitFor([this] { return heads() == "s1\ns1 00AB\n"; }, 5000))
            << heads().toStdString();

        const QStringList lines =
            held({"tarvik/s1/+/record", "tarvik/s1/+/status", "homeassistant/#"});
        const std::string got = lines.join('\n').toStdString();
        // `old` leaves out the status of 00AB, which this run publishes itself and which therefore
        // stays.
        for (const QString& topic : old)
            EXPECT_FALSE(lines.join('\n').contains(topic)) << got;
        EXPECT_TRUE(lines.join('\n').contains("homeassistant/event/tarvik_s1_00AB/access/config"))
            << "a served controller's discovery stays: " << got;
        link->Stop();
    }
}

// A run under a new site name clears everything the old name retained: the site's status, the
// controllers' statuses, records and discovery configs.
TEST_F(SiteLinkTest, ARenamedSiteLeavesNothingOfTheOldNameOnTheBroker) {
    SiteSettings before = settings();
    before.site = QStringLiteral("old");
    before.commands = before.haDiscovery = true;
    link = std::make_unique<TSiteLink>(*session, before, dir.path());
    link->Start();
    // Discovery topics carry the site name inside a level, as in tarvik_old or tarvik_old_00AB, so
    // they need filters of their own beside tarvik/old/#.
    const auto heldOld = [this] {
        return held(
            {"tarvik/old/#", "homeassistant/+/tarvik_old_00AB/#", "homeassistant/+/tarvik_old/#"});
    };
    // Written for the name s1; the old site is checked by first replacing "old" with "s1" in its
    // lines. The count must be exactly 3: the site's status, the controller's status and the
    // controller's event discovery config.
    const auto holdsAll = [](const QStringList& lines) {
        return lines
                   .filter(QRegularExpression("^(tarvik/s1/status online|tarvik/s1/00AB/status "
                                              "|homeassistant/event/tarvik_s1_00AB/)"))
                   .size() == 3;
    };
    // Proves that the old name was held at all. Without it the empty result expected further down
    // could pass because nothing had been published.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return holdsAll(heldOld().replaceInStrings("old", "s1")); }, 5000))
        << heldOld().join('\n').toStdString();
    link->Stop();
    link.reset();

    SiteSettings after = settings();
    after.commands = after.haDiscovery = true;
    link = std::make_unique<TSiteLink>(*session, after, dir.path());
    link->Start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return heads() == "s1\ns1 00AB\n"; }, 5000))
        << readFile("Systems/published.txt").toStdString();
    EXPECT_EQ(heldOld(), QStringList()) << heldOld().join('\n').toStdString();
    const QStringList now = held({"tarvik/s1/#", "homeassistant/#"});
    EXPECT_TRUE(holdsAll(now)) << now.join('\n').toStdString();
    link->Stop();
}

// With commands on, every controller's status says whether the broker lets them through, and
// names the command subscriptions it refused.
TEST_F(SiteLinkTest, TheStatusesTellTheCommandSubscriptionsTheBrokerRefused) {
    // Kept outside the loop, so that the folder handed to RefusingSubscriptions outlives the
    // broker started with that configuration.
    QTemporaryDir rules;
    struct Case {
        const char* name;
        QStringList config; // the broker's, empty for the fixture's
        // The JSON keys stand in sorted order, so commands, controller, position and refused are
        // neighbours and one piece of text can match them together.
        const char* says;
    };
    const Case cases[] = {
        {"all taken", {}, R"("commands":"on")"},
        {"set refused", RefusingSubscriptions(rules.path(), "tarvik/s1/+/set/#"),
         R"("commands":"refused","controller":"","position":0,"refused":["tarvik/s1/+/set/#"])"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<BrokerProcess> own;
        if (!k.config.isEmpty())
            own = std::make_unique<BrokerProcess>(k.config);
        const BrokerProcess& on = own ? *own : broker;
        ASSERT_TRUE(on.running());
        SubscriberProcess sub(on, "tarvik/s1/00AB/status");
        ASSERT_TRUE(sub.subscribed());
        SiteSettings s = settingsOf(on);
        s.commands = true;
        link = std::make_unique<TSiteLink>(*session, s, dir.path());
        // Made for the new link and before Start, so that no early report is missed.
        QSignalSpy errors(link.get(), &TSiteLink::errorReport);
        link->Start();
        QStringList lines;
        QDeadlineTimer deadline(5000);
        while (!lines.join('\n').contains(k.says) && !deadline.hasExpired()) {
            QTest::qWait(100); // the link's turn
            lines = sub.waitLines(static_cast<int>(lines.size()) + 1, 100);
        }
        EXPECT_TRUE(lines.join('\n').contains(k.says)) << lines.join('\n').toStdString();
        QStringList told;
        for (const auto& e : errors)
            told << e.at(0).toString();
        // One report for the one refused filter, and none from the fixture's broker.
        EXPECT_EQ(told.filter("refused the subscription").size(), own ? 1 : 0)
            << told.join('\n').toStdString();
        link->Stop();
    }
}

} // namespace

// A site of one unnamed line keeps its topics; a named line has its own status and will, and
// lists its doors for the other lines.
TEST_F(SiteLinkTest, ALineHasItsOwnStatusAndASiteOfOneLineKeepsItsTopics) {
    const QStringList filters{"tarvik/s1/status", "tarvik/s1/lines/#", "tarvik/s1/00AB/status"};
    link->Start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return link->Connected(); }, 5000));
    QStringList one = held(filters);
    // The space after the topic keeps longer topics from matching. value(0) gives an empty string
    // when nothing matched, so that case is a plain failure and not an access out of range.
    EXPECT_EQ(one.filter("tarvik/s1/status ").value(0), "tarvik/s1/status online");
    EXPECT_TRUE(one.filter("lines").isEmpty()) << one.join('\n').toStdString();
    EXPECT_FALSE(one.filter("00AB").value(0).contains(R"("line")")) << one.join('\n').toStdString();
    link->Stop();
    link.reset();

    SiteSettings s = settings();
    s.line = QStringLiteral("a");
    // Replaces the status the first link left with a payload the link does not write, so that any
    // write by the named line would show.
    retain(QStringLiteral("tarvik/s1/status")); // the earlier run of one line
    link = std::make_unique<TSiteLink>(*session, s, dir.path());
    link->Start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return link->Connected(); }, 5000));
    const QStringList lines = held(filters);
    EXPECT_TRUE(lines.contains("tarvik/s1/lines/a/status online"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(R"(tarvik/s1/lines/a/doors ["00AB"])"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("tarvik/s1/status old")) << "not the line's to say";
    EXPECT_TRUE(lines.filter("tarvik/s1/00AB/status").value(0).contains(R"("line":"a")"));
    link->Stop();
    EXPECT_TRUE(held(filters).contains("tarvik/s1/lines/a/status offline"));
}

// A line renamed (a to b), then its site renamed (s1 to s2): the broker keeps no status or
// door list of the names left, which readers would show as an offline line for ever.
TEST_F(SiteLinkTest, ARenamedLineOrSiteLeavesNoLineOfTheOldName) {
    const QStringList filters{"tarvik/+/lines/#"};
    // A stopped run leaves its status behind as offline, and the next run, under another name, has
    // to clear it.
    for (const auto& [site, line] : {std::pair{"s1", "a"}, {"s1", "b"}, {"s2", "b"}}) {
        SCOPED_TRACE(std::string(site) + " " + line);
        SiteSettings s = settings();
        s.site = QString::fromLatin1(site);
        s.line = QString::fromLatin1(line);
        link = std::make_unique<TSiteLink>(*session, s, dir.path());
        link->Start();
        const QString prefix = QStringLiteral("tarvik/%1/lines/%2/").arg(site, line);
        // Compared for equality, so a status or door list left from an earlier name fails the
        // test, as would the two lines in another order.
        const QStringList only{prefix + "status online", prefix + R"(doors ["00AB"])"};
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The file is looked at first, because asking the broker starts new processes;
                // that happens only once the list names a single line.
                return readFile("Systems/published.txt").count(" line ") == 1 &&
                       held(filters) == only;
            },
            5000))
            << held(filters).join('\n').toStdString() << "\n"
            << readFile("Systems/published.txt").toStdString();
        EXPECT_TRUE(readFile("Systems/published.txt").contains(QByteArray(site) + " line " + line));
        link->Stop();
        link.reset();
    }
}
