/*
 * Drives the logger's command handler from outside: mosquitto_pub publishes commands to a broker
 * process, the handler answers through its own MQTT client, and an observing client subscribed to
 * everything collects the traffic in one list. The tests send, let the event loop run until the
 * awaited message is in that list, then look at the messages, the session's edits, the log files
 * or the error signal. The observer has to be proven subscribed before the logger starts, or early
 * answers would be missed. The list is shared by all helpers and also holds the commands
 * themselves, so tests clear it before counting.
 */
#include "engine/EngineFixture.h"

#include "data/CardCode.h"
#include "engine/LineSession.h"
#include "net/logger/CommandHandler.h"
#include "support/BrokerClient.h"
#include "support/LogFolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

struct Message {
    QByteArray topic, payload;
};

// A broker that takes everything but the logger's answers under tarvik/s1/answers/denied/.
QStringList DenyingAnswers(const QString& dir) {
    // The rules stand before any user line, so they hold for clients without a user name. A deny
    // wins over the readwrite that covers the same topic.
    const QString acl = dir + QStringLiteral("/acl");
    QFile f(acl);
    if (f.open(QIODevice::WriteOnly))
        f.write("topic readwrite #\ntopic deny tarvik/s1/answers/denied/#\n");
    // The port is not known here; the tests ask broker.port() for it once the process is up.
    return {"listener %PORT% 127.0.0.1", "allow_anonymous true", "acl_file " + acl};
}

// The logger's command handler for a session listing 00AB (never served: its edits wait), and
// requests sent with mosquitto_pub as an MQTT 5 client. An observer sees every message.
class CommandHandlerTest : public WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        // The day is the fixed clock's own, so a request that names no date finds this log as
        // well.
        ASSERT_TRUE(WriteLog(dir.path(), "00AB", "20250314", {kLine}));
        session = std::make_unique<TLineSession>(clock, dir.path(), kDefaultDailyClockTime);
        session->UsePort(std::make_unique<FakeLine>());
        std::array<std::uint16_t, 32> serials{};
        // The other 31 slots stay zero. 00AC is left out on purpose of the list: tests send to it
        // when they need a reply without touching 00AB's topics.
        serials[0] = 0x00AB;
        session->SetControllers(serials);

        // Subscription and handler are in place before Start, so nothing that arrives with the
        // connection is lost.
        observer.Subscribe("#");
        QObject::connect(&observer, &TMqttClient::message, &observer,
                         [this](const QByteArray& t, const QByteArray& p) {
                             seen.push_back({t, p});
                         });
        observer.Start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return observer.Connected(); }, 5000));
        // Being connected does not yet mean that the subscription stands. The probe is published
        // again at each poll until one comes back; from then on the observer misses no answer.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return observer.Publish("probe", "", 1, false) && count("probe") > 0; },
            5000));
    }

    // The logger, once it answers commands. keepAlive: the broker drops it after 1.5 times that
    // without a word from it.
    void startLogger(int keepAlive = 30) {
        // Client and handler are made here and not in SetUp, so that a test can leave something on
        // the broker first or choose a shorter keep-alive.
        MqttSettings settings = ClientOf(broker);
        settings.keepAliveSeconds = keepAlive;
        loggerClient = std::make_unique<TMqttClient>(settings);
        TMqttClient& logger = *loggerClient;
        handler = std::make_unique<TCommandHandler>(logger, *session, QStringLiteral("s1"));
        QObject::connect(&logger, &TMqttClient::disconnected, &logger, [this] { ++drops; });
        logger.Start();
        // A command published before the handler's subscription stands reaches nobody, so it is
        // sent again, up to 50 times with 200 ms of waiting after each. It goes to 00AC to keep
        // these replies out of 00AB's counts.
        for (int i = 0; i < 50 && !answered("ready", {}, 200); ++i)
            send("tarvik/s1/00AC/resend", R"({"id": "ready"})");
        ASSERT_TRUE(answered("ready"));
    }

    // mosquitto_pub's exit code. It blocks the event loop: what it sends piles up at the logger.
    int send(const QString& topic, const QByteArray& payload, const QStringList& extra = {}) {
        // The payload travels in a file because some tests send hundreds of kilobytes or more,
        // beyond what a single command-line argument may hold, and because a file keeps quotes and
        // line breaks as they are.
        const QString file = path(QStringLiteral("payload"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(payload) != payload.size())
            return -1;
        // Closing flushes the buffer; the other process would otherwise read a short or empty
        // file.
        f.close();
        // With QoS 1 mosquitto_pub waits for the broker's acknowledgement before it exits, so a 0
        // means the broker has the message, not that the logger has handled it. Version 5 is
        // needed for the response topic and correlation data that callers pass in extra. A program
        // that cannot be started gives -2, which fails the callers' checks too.
        return QProcess::execute("mosquitto_pub", QStringList{"-p", QString::number(broker.port()),
                                                              "-h", "127.0.0.1", "-q", "1", "-V",
                                                              "5", "-t", topic, "-f", file} +
                                                      extra);
    }

    int count(const QByteArray& topic) const {
        return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                              [&](const Message& m) { return m.topic == topic; }));
    }
    // The answers on a topic naming a request's id.
    std::vector<QJsonObject> replies(const QByteArray& topic, const QString& id) const {
        // A payload that is no JSON object, such as a day's log, parses to an empty object whose
        // "request" reads as an empty text. It is skipped as long as the id asked for is not
        // empty.
        std::vector<QJsonObject> out;
        for (const Message& m : seen) {
            const QJsonObject o = QJsonDocument::fromJson(m.payload).object();
            if (m.topic == topic && o.value("request").toString() == id)
                out.push_back(o);
        }
        return out;
    }
    // Runs the event loop until a message naming the id is seen or ms have passed; an empty topic
    // means any topic. The observer's copy of the command does not count, because a command
    // carries its id under "id" and an answer under "request".
    bool answered(const QString& id, const QByteArray& on = {}, int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(seen.begin(), seen.end(), [&](const Message& m) {
                    return (on.isEmpty() || m.topic == on) &&
                           QJsonDocument::fromJson(m.payload).object().value("request") == id;
                });
            },
            ms);
    }
    // The position indexes Users directly, with no range check. 0 is what an untouched position
    // holds here.
    std::uint32_t cardAt(int position) const {
        return session->Edits().RecordOf(0x00AB).Users[static_cast<std::size_t>(position)].Card;
    }

    const QByteArray kLine = "2025/03/14 08:00:00-Access granted on entry, card 0C:12345, Ann";
    // Built from kLine, so it must be declared after it. The line end is CR LF, as in the log
    // file, and the day's answer is compared with it byte for byte.
    const QByteArray kDayBytes = kLine + "\r\n";

    // Declared before the broker, whose initializer writes the ACL file into this folder; members
    // go in reverse order, so the folder also outlives the process reading it.
    QTemporaryDir aclDir;
    BrokerProcess broker{DenyingAnswers(aclDir.path())};
    int drops = 0; // the logger's losses of the broker once it answers
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    std::unique_ptr<TLineSession> session;
    std::unique_ptr<TMqttClient> loggerClient;
    TMqttClient observer{ClientOf(broker)};
    // Declared after the session and the client it is built on, so it is destroyed before both.
    std::unique_ptr<TCommandHandler> handler;
    std::vector<Message> seen;
};

// A response topic is the requester's wish, served with the logger's rights: only under the
// site's answers prefix, where an ACL gives each account its own level.
TEST_F(CommandHandlerTest, AnswersGoToTheSharedTopicsAndOnlyUnderTheAnswersPrefixBesides) {
    startLogger();
    // The rows that are not used probe the prefix: "answers" with nothing below it and "answersX"
    // would pass a comparison that forgot the closing slash, the 00AB topics are the logger's own,
    // and s2 is another site.
    const struct {
        const char* responseTopic;
        bool used;
    } cases[] = {
        {"tarvik/s1/answers/alice", true},  {"tarvik/s1/answers/alice/w2", true},
        {"tarvik/s1/00AB/reload", false},   {"tarvik/s1/00AB/record", false},
        {"tarvik/s1/answers", false},       {"tarvik/s1/answersX/alice", false},
        {"tarvik/s2/answers/alice", false}, {"homeassistant/event/x/config", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.responseTopic);
        seen.clear();
        const QStringList to{
            "-D", "publish", "response-topic",   QString::fromUtf8(c.responseTopic),
            "-D", "publish", "correlation-data", "c1"};
        ASSERT_EQ(send("tarvik/s1/00AC/set/card", R"({"position": 3, "id": "c"})", to), 0);
        ASSERT_EQ(send("tarvik/s1/00AB/history/get", R"({"date": "20250314"})", to), 0);
        // The two kinds of answer differ: a reply appears on the shared topic and, if allowed, on
        // the response topic as well, while a day's log goes to one place, the response topic if
        // allowed and otherwise the shared history topic.
        const QByteArray target = c.used ? c.responseTopic : "tarvik/s1/00AB/history";
        ASSERT_TRUE(QTest::qWaitFor([&] { return count(target) > 0; }, 5000));
        // Answers come in order: the card's before the day's log.
        EXPECT_EQ(replies("tarvik/s1/00AC/reply", "c").size(), 1u);
        if (c.used) {
            EXPECT_EQ(replies(c.responseTopic, "c").size(), 1u);
            EXPECT_EQ(seen.back().payload, kDayBytes);
            EXPECT_EQ(count("tarvik/s1/00AB/history"), 0);
        } else {
            // The day's log was asked for last and has arrived, so a card answer sent to the
            // refused topic would have been seen by now.
            EXPECT_EQ(count(c.responseTopic), 0);
            EXPECT_EQ(seen.back().payload, kDayBytes);
        }
    }
    EXPECT_EQ(drops, 0) << "the broker dropped the logger";
}

TEST_F(CommandHandlerTest, ARetainedDayLogRequestIsRefusedNotAnsweredAtEachStart) {
    // Sent before the logger exists. The broker keeps it and hands it over when the handler
    // subscribes, as it would at each later start.
    ASSERT_EQ(send("tarvik/s1/00AB/history/get", R"({"date": "20250314", "id": "old"})", {"-r"}),
              0);
    startLogger();
    ASSERT_TRUE(answered("old"));
    const auto got = replies("tarvik/s1/00AB/reply", "old");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value("reason"), "a retained command is not carried out");
    EXPECT_EQ(count("tarvik/s1/00AB/history"), 0);
}

// A day that is not understood is refused, never answered with another day's lines; the lines
// come in UTF-8 whatever the file holds.
TEST_F(CommandHandlerTest, ADayIsAskedForAsYyyymmddOrYyyyMmDdAndAnsweredInUtf8) {
    // The file holds Windows-1252, where 0xFC is ü and 0x80 is the euro sign. The expected answer
    // below has them as C3 BC and E2 82 AC.
    ASSERT_TRUE(WriteLog(dir.path(), "00AB", "20250313", {"2025/03/13 07:00:00-J\xFCrgen \x80"}));
    const QByteArray day13 = "2025/03/13 07:00:00-J\xC3\xBCrgen \xE2\x82\xAC\r\n";
    startLogger();
    // A missing date and an empty payload both mean the clock's day, but an empty text as date is
    // refused. A valid day without a log, 2026-12-15, is answered with an empty payload, not
    // refused. 2025-0314 mixes the two forms and 20250230 does not exist in the calendar. The
    // reasons are compared as parts of the full text.
    const struct {
        QByteArray payload;
        const char* answer; // the day's bytes; nullptr: refused with this reason instead
        const char* reason;
    } cases[] = {
        {R"({"date": "20250314"})", kDayBytes.constData(), nullptr},
        {R"({"date": "2025-03-14"})", kDayBytes.constData(), nullptr},
        {R"({})", kDayBytes.constData(), nullptr},
        {"", kDayBytes.constData(), nullptr},
        {R"({"date": "2025-03-13"})", day13.constData(), nullptr},
        {R"({"date": "2026-12-15"})", "", nullptr},
        {R"({"date": "2025/03/14"})", nullptr, "'date' 2025/03/14 is not a day as yyyymmdd"},
        {R"({"date": "14.03.2025"})", nullptr, "'date' 14.03.2025 is not a day"},
        {R"({"date": "2025-0314"})", nullptr, "'date' 2025-0314 is not a day"},
        {R"({"date": "20250230"})", nullptr, "'date' 20250230 is not a day"},
        {R"({"date": "2025-03-14T10:00"})", nullptr, "is not a day"},
        {R"({"date": ""})", nullptr, "'date'  is not a day"},
        {R"({"date": 20250314})", nullptr, "'date' must be a text"},
        {R"({"day": "20250314"})", nullptr, "unknown field 'day'"},
        {"today", nullptr, "bad JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        seen.clear();
        ASSERT_EQ(send("tarvik/s1/00AB/history/get", c.payload), 0);
        if (c.answer != nullptr) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return count("tarvik/s1/00AB/history") == 1; }, 5000));
            // The list also holds the request, which the broker passed on before the answer
            // existed, so the answer is the last entry.
            EXPECT_EQ(seen.back().payload, QByteArray(c.answer));
            EXPECT_EQ(count("tarvik/s1/00AB/reply"), 0);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return count("tarvik/s1/00AB/reply") == 1; }, 5000));
            const QJsonObject o = QJsonDocument::fromJson(seen.back().payload).object();
            EXPECT_EQ(o.value("command"), "history/get");
            EXPECT_EQ(o.value("state"), "refused");
            EXPECT_TRUE(o.value("reason").toString().contains(c.reason))
                << o.value("reason").toString().toStdString();
            EXPECT_EQ(count("tarvik/s1/00AB/history"), 0);
        }
    }
}

// An ACL names 00AB; no other spelling of it may reach the controller past that rule.
TEST_F(CommandHandlerTest, OnlyTheCanonicalSerialAddressesAController) {
    startLogger();
    seen.clear();
    // Read leniently as hexadecimal, with spaces, prefix or zeros ignored, these would all give
    // 0x00AB.
    const char* const spellings[] = {"00ab", "00Ab",  "0xAB",  " 0AB", "0AB ",
                                     "0AB",  "000AB", "00AB ", "AB"};
    for (const char* s : spellings) {
        const QString at = QStringLiteral("tarvik/s1/%1/").arg(s);
        ASSERT_EQ(send(at + "set/card", R"({"position": 3, "card": "AB:00001", "id": "alias"})"),
                  0);
        ASSERT_EQ(send(at + "history/get", R"({"date": "20250314"})"), 0);
    }
    // Sent last as a marker: once it is answered, the handler has been through the spellings
    // before it, so their silence is proven and not just a matter of waiting too briefly.
    ASSERT_EQ(send("tarvik/s1/00AB/set/card", R"({"position": 7, "card": "AB:00002", "id": "f"})"),
              0);
    ASSERT_TRUE(answered("f", "tarvik/s1/00AB/reply"));
    // Allowed are the observer's copies of the commands and the marker's reply; an answer under a
    // misspelt serial, or a day's log, fails here.
    for (const Message& m : seen)
        EXPECT_TRUE(m.topic.endsWith("/set/card") || m.topic.endsWith("/history/get") ||
                    m.topic == "tarvik/s1/00AB/reply")
            << "answered: " << m.topic.toStdString() << " " << m.payload.toStdString();
    EXPECT_EQ(replies("tarvik/s1/00AB/reply", "alias").size(), 0u);
    EXPECT_EQ(cardAt(3), 0u);
    EXPECT_EQ(cardAt(7), CardFromText("AB:00002", CardTextMode::Strict));
}

// Refused before they are parsed, and echoed neither whole nor by their id.
TEST_F(CommandHandlerTest, OversizedCommandsAndLongIdsAreRefusedWithoutAnEcho) {
    startLogger();
    // Fills up with spaces before the closing brace, so the result is valid JSON of exactly the
    // given size: head, then size - head - 1 spaces, then 1 brace. Size is then the one thing
    // wrong with the command.
    const auto padded = [](const QByteArray& head, qsizetype size) {
        return head + QByteArray(size - head.size() - 1, ' ') + '}';
    };
    const QByteArray longId(kMaxRequestId + 1, 'i');
    // The limit depends on the verb. 16385 and 1048577 are one byte over theirs, and the long id
    // is one character over its own.
    const struct {
        const char* verb;
        QByteArray payload;
        QString reason;
    } cases[] = {
        {"set/card", padded(R"({"position": 3, "card": "AB:00001", "id": "big")", 16385),
         "the payload is over 16384 bytes"},
        {"set/users",
         padded(R"({"positions": [{"position": 3, "card": "AB:00001"}], "id": "big")", 1048577),
         "the payload is over 1048576 bytes"},
        {"set/card", R"({"position": 3, "card": "AB:00001", "id": ")" + longId + R"("})",
         "'id' is longer than 128 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        seen.clear();
        ASSERT_EQ(send(QStringLiteral("tarvik/s1/00AB/") + c.verb, c.payload), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return count("tarvik/s1/00AB/reply") > 0; }, 5000));
        const auto reply = std::find_if(seen.begin(), seen.end(), [](const Message& m) {
            return m.topic == "tarvik/s1/00AB/reply";
        });
        // The whole object is compared, so a "request" field echoing the id, or any other extra,
        // fails the test.
        EXPECT_EQ(QJsonDocument::fromJson(reply->payload).object(),
                  (QJsonObject{{"command", c.verb}, {"state", "refused"}, {"reason", c.reason}}));
        EXPECT_EQ(cardAt(3), 0u);
    }
}

// A burst of day-log requests: one answer on its way, a few waiting, the rest refused.
TEST_F(CommandHandlerTest, DayLogRequestsBeyondTheQueueAreRefusedBusy) {
    startLogger();
    seen.clear();
    // One answer under way, a full queue, and three too many. Requests are numbered from h0 in
    // sending order, so the last three are the ones to be refused.
    const int burst = 1 + static_cast<int>(TCommandHandler::kMaxHistoryQueued) + 3;
    QByteArray lines;
    for (int i = 0; i < burst; ++i)
        lines += QStringLiteral(R"({"date": "20250314", "id": "h%1"})").arg(i).toUtf8() + '\n';
    // One mosquitto_pub, while the logger's event loop waits: the whole burst is at the logger
    // before the broker can acknowledge the first answer.
    writeFile(QStringLiteral("burst"), lines);
    QProcess pub;
    pub.setStandardInputFile(path(QStringLiteral("burst")));
    // With -l each line of the input becomes a message of its own, all over one connection, which
    // keeps them in order and close together. send() would start a process for each.
    pub.start("mosquitto_pub", {"-p", QString::number(broker.port()), "-h", "127.0.0.1", "-q", "1",
                                "-t", "tarvik/s1/00AB/history/get", "-l"});
    ASSERT_TRUE(pub.waitForFinished(10000));
    ASSERT_EQ(pub.exitCode(), 0);

    const int answers = 1 + static_cast<int>(TCommandHandler::kMaxHistoryQueued);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return count("tarvik/s1/00AB/history") == answers && count("tarvik/s1/00AB/reply") == 3;
        },
        10000))
        << count("tarvik/s1/00AB/history") << " " << count("tarvik/s1/00AB/reply");
    for (int i = answers; i < burst; ++i) {
        const auto got = replies("tarvik/s1/00AB/reply", QStringLiteral("h%1").arg(i));
        ASSERT_EQ(got.size(), 1u) << i;
        EXPECT_EQ(got[0].value("reason"), "busy");
    }
    // An accepted request gets the complete day, also when it had to wait in the queue.
    for (const Message& m : seen) {
        if (m.topic == "tarvik/s1/00AB/history") {
            EXPECT_EQ(m.payload, kDayBytes);
        }
    }

    // Once the burst is through, the next one is answered again.
    seen.clear();
    ASSERT_EQ(send("tarvik/s1/00AB/history/get", R"({"date": "20250314"})"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return count("tarvik/s1/00AB/history") == 1; }, 5000));
}

// A command someone leaves on the broker is refused also when it comes while the logger is
// there; clearing it (an empty retained message) is nobody's command.
TEST_F(CommandHandlerTest, ARetainedCommandWhileConnectedIsRefusedAndItsClearingIgnored) {
    startLogger();
    QSignalSpy errors(handler.get(), &TCommandHandler::commandError);
    seen.clear();
    // To a subscriber already connected a broker normally passes a retained message on without its
    // retain flag, unless MQTT 5's retain-as-published is asked for. This case is therefore
    // separate from the one where the message waits for the logger's start.
    ASSERT_EQ(send("tarvik/s1/00AB/set/card", R"({"position": 3, "card": "AB:00001", "id": "r"})",
                   {"-r"}),
              0);
    ASSERT_TRUE(answered("r", "tarvik/s1/00AB/reply"));
    EXPECT_EQ(replies("tarvik/s1/00AB/reply", "r")[0].value("reason"),
              "a retained command is not carried out");
    EXPECT_EQ(cardAt(3), 0u);
    ASSERT_EQ(errors.size(), 1);

    seen.clear();
    ASSERT_EQ(send("tarvik/s1/00AB/set/card", "", {"-r"}), 0);
    // A marker behind the clearing: when it is answered, the clearing has been handled, and a
    // reply to it would have been seen.
    ASSERT_EQ(send("tarvik/s1/00AC/resend", R"({"id": "after"})"), 0);
    ASSERT_TRUE(answered("after"));
    EXPECT_EQ(count("tarvik/s1/00AB/reply"), 0);
    // The first error is the refusal above. The marker may raise one of its own, so the rest are
    // checked for set/card and not for being absent.
    for (const auto& told : errors.mid(1))
        EXPECT_FALSE(told.first().toString().contains("set/card"))
            << told.first().toString().toStdString();
}

// Whatever a sender puts in an id, a field name or a correlation, each trail gets one line of
// bounded length: no forged journal entry, no escape for a terminal, no line of 100 KB.
TEST_F(CommandHandlerTest, ASendersTextsReachTheTrailsAsOneBoundedLine) {
    startLogger();
    QSignalSpy errors(handler.get(), &TCommandHandler::commandError);
    // Long, yet within the 65535 bytes MQTT allows for correlation data, so the broker passes it
    // on.
    const QString longCorrelation(60000, 'c');
    // The raw strings hold JSON escapes, so the line feed and the escape character come into being
    // when the handler parses the command, in a field name and in an id. The other rows carry a
    // malformed card and put the length into the correlation, with and without an id beside it.
    const struct {
        QByteArray payload;
        QString correlation;
    } cases[] = {
        {R"({"position": 3, "bogus\n<3>x\u001b[2J": 1, "id": "a\n<3>forged\u001b[2J"})", "c1"},
        {R"({"position": 3, "card": "AB:1"})", QString(100, 'k')},
        {R"({"position": 3, "card": "AB:1"})", longCorrelation},
        {R"({"position": 3, "card": "AB:1", "id": "x"})", longCorrelation},
    };
    // Rejects the control characters below 0x20, DELETE and the range 0x80 to 0x9F, which some
    // terminals also obey.
    const auto oneShortLine = [](const QString& text) {
        for (const QChar c : text)
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                return false;
        return text.size() < 600;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        seen.clear();
        errors.clear();
        ASSERT_EQ(send("tarvik/s1/00AB/set/card", c.payload,
                       {"-D", "publish", "response-topic", "tarvik/s1/answers/alice", "-D",
                        "publish", "correlation-data", c.correlation}),
                  0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return count("tarvik/s1/00AB/system") > 0; }, 5000));
        ASSERT_EQ(errors.size(), 1);
        const QString told = errors.first().first().toString();
        EXPECT_TRUE(oneShortLine(told)) << told.toStdString();
        for (const Message& m : seen)
            if (m.topic == "tarvik/s1/00AB/system") {
                EXPECT_TRUE(oneShortLine(QString::fromUtf8(m.payload))) << m.payload.size();
            }
        const QList<QByteArray> logged = readFile("Logs/00AB/20250314.log").split('\n');
        ASSERT_GE(logged.size(), 2);
        // The file ends in a line feed, so split leaves an empty last piece and the newest line is
        // the one before it.
        const QByteArray last = logged[logged.size() - 2];
        EXPECT_TRUE(last.contains("Broker command set/card")) << last.toStdString();
        // The carriage return is cut off first, as it would count as a control character. Latin-1
        // maps each byte to one character, so the size is that of the line in bytes.
        EXPECT_TRUE(oneShortLine(QString::fromLatin1(last.chopped(1)))) << last.size();
    }
}

// A delta of thousands of rows is read and compared in one go, well within the logger's
// keep-alive: the broker never drops it, and what comes next is answered.
TEST_F(CommandHandlerTest, AnAclDeltaOfThousandsOfRowsKeepsTheLoggerOnTheBroker) {
    // With 5 seconds of keep-alive the broker gives up after 7.5 seconds of silence, so a handler
    // that blocks the event loop for longer shows up in drops.
    startLogger(5);
    seen.clear();
    QByteArray rows;
    constexpr int kRows = 16000;
    // Each row gets its own card: row 0 is 01:00000, row 9999 is 01:09999, row 10000 is 02:00000
    // and the last, 15999, is 02:05999. At 46 bytes a row this makes about 736 KB.
    for (int i = 0; i < kRows; ++i)
        rows += QStringLiteral(R"(%1{"card": "%2:%3", "doors": {"00AB": true}})")
                    .arg(i == 0 ? "" : ",")
                    .arg(1 + i / 10000, 2, 16, QLatin1Char('0'))
                    .arg(i % 10000, 5, 10, QLatin1Char('0'))
                    .toUtf8();
    ASSERT_EQ(send("tarvik/s1/acl/set", R"({"id": "many", "dry": true, "add": [)" + rows + "]}"),
              0);
    // Queued behind the delta, so its reply shows that the connection still serves commands
    // afterwards.
    ASSERT_EQ(send("tarvik/s1/00AC/resend", R"({"id": "next"})"), 0);
    ASSERT_TRUE(answered("many", "tarvik/s1/acl/reply", 30000));
    ASSERT_TRUE(answered("next", "tarvik/s1/00AC/reply"));
    const auto reply = std::find_if(seen.begin(), seen.end(), [](const Message& m) {
        return m.topic == "tarvik/s1/acl/reply";
    });
    const QJsonObject o = QJsonDocument::fromJson(reply->payload).object();
    EXPECT_EQ(o.value("state"), "compared") << reply->payload.left(300).toStdString();
    EXPECT_EQ(drops, 0) << "the broker dropped the logger";
}

// An answer the broker refuses to take from the logger is no longer on its way: the day logs
// and the searches asked after it are answered.
TEST_F(CommandHandlerTest, AnswersTheBrokerRefusesDoNotHoldUpTheOthers) {
    startLogger();
    const QStringList denied{"-D", "publish", "response-topic",   "tarvik/s1/answers/denied/w",
                             "-D", "publish", "correlation-data", "c"};
    // Twelve answers go to a topic the broker will not take from the logger. If they stayed
    // counted as under way, they would use up the room for later ones.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(send("tarvik/s1/00AB/history/get", R"({"date": "20250314"})", denied), 0);
        ASSERT_EQ(send("tarvik/s1/history/search", R"({"size": 1})", denied), 0);
    }
    seen.clear();
    // The condition sends as well as checks: a request that comes while earlier ones still fill
    // the queue may be refused as busy, so it is repeated until a log arrives. It names no
    // response topic, so the log comes on the shared one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (count("tarvik/s1/00AB/history") == 0)
                send("tarvik/s1/00AB/history/get", R"({"date": "20250314"})");
            return count("tarvik/s1/00AB/history") > 0;
        },
        10000));
    // The same for searches, whose results arrive on a topic of their own.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (count("tarvik/s1/history/found") == 0)
                send("tarvik/s1/history/search", R"({"size": 1})");
            return count("tarvik/s1/history/found") > 0;
        },
        10000));
    EXPECT_EQ(drops, 0);
}

} // namespace
