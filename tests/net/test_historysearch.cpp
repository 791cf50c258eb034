#include "engine/EngineFixture.h"

#include "engine/LineSession.h"
#include "events/HistoryScan.h"
#include "net/logger/CommandHandler.h"
#include "net/logger/HistorySearches.h"
#include "net/site/HistoryPage.h"
#include "support/BrokerClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct Message {
    QByteArray topic, payload;
    MqttDelivery delivery;
};

// "yyyy/mm/dd hh:nn:ss" of a day and a second of it.
QByteArray Stamp(const char* day, int second) {
    const QByteArray d(day);
    return d.left(4) + '/' + d.mid(4, 2) + '/' + d.mid(6, 2) + ' ' +
           QTime(8, 0).addSecs(second).toString(QStringLiteral("hh:mm:ss")).toLatin1();
}

// The logger's command handler on a folder of logs of 00AB and 00AC over two days, and a window's
// client that asks as an MQTT 5 request and sees every message of the site.
class HistorySearchTest : public WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        for (const char* day : {"20250313", "20250314"}) {
            for (int i = 0; i < 14; ++i) {
                // Both controllers log in the same seconds: pages end inside a second.
                const char* serial = i % 2 == 0 ? "00AB" : "00AC";
                const bool denied = i % 5 == 0;
                // Holders in Windows-1252, as the drain writes them: "Zoë" is 5A 6F EB.
                const QByteArray holder = i % 3 == 0 ? "Ann Lee" : "Zo\xEB";
                appendLog(serial, day,
                          Stamp(day, i / 2) +
                              (denied ? "-Access deny on entry, card 0C:1234" +
                                            QByteArray::number(i % 3) + " unknow, Door " + serial
                                      : "-Access granted on entry, card 0C:1234" +
                                            QByteArray::number(i % 3) + ", " + holder + ", Door " +
                                            serial));
            }
            // A line without a stamp keeps the place of the line before it.
            appendLog("00AB", day, "a note without a stamp");
        }
        session = std::make_unique<TLineSession>(clock, dir.path(), kDefaultDailyClockTime);
        handler = std::make_unique<TCommandHandler>(logger, *session, QStringLiteral("s1"));
        window.Subscribe("tarvik/s1/#");
        QObject::connect(&window, &TMqttClient::message, &window,
                         [this](const QByteArray& t, const QByteArray& p, const MqttDelivery& d) {
                             seen.push_back({t, p, d});
                         });
        logger.Start();
        window.Start();
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return logger.Connected() && window.Connected(); }, 5000));
        // The logger's subscriptions stand once it answers.
        const auto ready = [this] {
            return std::any_of(seen.begin(), seen.end(), [](const Message& m) {
                return m.topic == "tarvik/s1/history/found";
            });
        };
        for (int i = 0; i < 50 && !QTest::qWaitFor(ready, 200); ++i)
            window.Publish("tarvik/s1/history/search", R"({"size": 1})", 1, false);
        ASSERT_TRUE(ready());
        seen.clear();
    }

    void appendLog(const char* serial, const char* day, const QByteArray& line) {
        QDir().mkpath(path(QStringLiteral("Logs/") + serial));
        QFile f(path(QStringLiteral("Logs/%1/%2.log").arg(serial, day)));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(line + "\r\n");
    }

    // One request as the attached window sends it; its answer on the window's topic.
    std::optional<Message> ask(const QByteArray& topic, const QJsonObject& request) {
        MqttResponseTo to{kAnswers, "search-" + QByteArray::number(++asked)};
        to.request = true;
        const QByteArray correlation = to.correlation;
        window.Publish(topic, QJsonDocument(request).toJson(QJsonDocument::Compact), 1, false, &to);
        std::optional<Message> answer;
        (void)QTest::qWaitFor(
            [&] {
                for (const Message& m : seen)
                    if (m.topic == kAnswers && m.delivery.responseTo.correlation == correlation)
                        answer = m;
                return answer.has_value();
            },
            5000);
        return answer;
    }

    // Every page of a search, walked by its cursor; the lines as the answers give them.
    QStringList walk(const QByteArray& topic, QJsonObject request, int* pages = nullptr) {
        QStringList lines;
        QString next;
        for (int page = 0; page < 100; ++page) {
            if (!next.isEmpty())
                request.insert("after", next);
            const auto answer = ask(topic, request);
            if (!answer) {
                ADD_FAILURE() << "no answer to page " << page;
                break;
            }
            EXPECT_EQ(answer->delivery.contentType, "application/json; charset=utf-8");
            const QJsonObject o = QJsonDocument::fromJson(answer->payload).object();
            EXPECT_EQ(o.value("state"), "answered") << answer->payload.toStdString();
            const QJsonArray rows = o.value("rows").toArray();
            EXPECT_LE(rows.size(), request.value("size").toInt(kDefaultPageRows));
            for (const QJsonValue row : rows)
                lines << row.toObject().value("line").toString();
            if (pages != nullptr)
                *pages = page + 1;
            if (!o.value("more").toBool())
                break;
            next = o.value("next").toString();
        }
        return lines;
    }

    // What the local history window finds for the same filters.
    QStringList local(const HistoryQueryTexts& texts) const {
        const ParsedHistoryQuery parsed = ParseHistoryQuery(texts);
        EXPECT_FALSE(parsed.error);
        QStringList lines;
        SearchHistory(dir.path(), parsed.query,
                      [&](const HistoryRow& row) { lines << LogLineText(row.line); });
        return lines;
    }

    const QByteArray kAnswers = "tarvik/s1/answers/alice/w1/history";
    BrokerProcess broker;
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    std::unique_ptr<TLineSession> session;
    TMqttClient logger{ClientOf(broker)};
    TMqttClient window{ClientOf(broker)};
    std::unique_ptr<TCommandHandler> handler;
    std::vector<Message> seen;
    int asked = 0;
};

// Pages end anywhere, inside a second shared by two controllers too: walked by "next", they give
// the local window's rows once each and in its order, with the holders in UTF-8.
TEST_F(HistorySearchTest, PagesWalkedByTheirCursorGiveTheLocalSearchOnceInOrder) {
    const struct {
        QJsonObject request;
        HistoryQueryTexts texts;
        int expected;
    } cases[] = {
        {{{"size", 3}}, {}, 30},
        {{{"size", 1}, {"from", "2025-03-14T08:00:03"}},
         {"2025-03-14T08:00:03", {}, {}, {}, {}, {}, {}},
         9},
        {{{"size", 2}, {"holder", "zoë"}}, {{}, {}, {}, {}, "zoë", {}, {}}, 14},
        {{{"size", 4}, {"kind", "denied"}, {"to", "2025-03-13"}},
         {{}, "2025-03-13", {}, {}, {}, "denied", {}},
         3},
        {{{"size", 5}, {"controllers", "00ac"}, {"card", "0c:12341"}},
         {{}, {}, {"00AC"}, "0C:12341", {}, {}, {}},
         6},
        {{{"size", 5}, {"controllers", QJsonArray{"00AB", "00AC"}}, {"text", "NOTE"}},
         {{}, {}, {}, {}, {}, {}, "note"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.request).toJson().toStdString());
        const QStringList expected = local(c.texts);
        EXPECT_EQ(expected.size(), c.expected);
        int pages = 0;
        EXPECT_EQ(walk("tarvik/s1/history/search", c.request, &pages), expected);
        const int size = c.request.value("size").toInt();
        EXPECT_EQ(pages, std::max(1, static_cast<int>((expected.size() + size - 1) / size)));
    }
}

// A page holds only its rows in memory, also of a day of thousands; a line stamped earlier than
// the lines before it (a controller's clock set back) still comes in time order.
TEST_F(HistorySearchTest, APageOfAHugeDayComesInTimeOrderAlsoPastALineStampedEarlier) {
    for (int i = 0; i < 3000; ++i)
        appendLog("00AB", "20250315",
                  Stamp("20250315", 100 + i / 10) +
                      "-Access granted on entry, card 0C:12340, Ann Lee, Door 00AB");
    appendLog("00AB", "20250315",
              Stamp("20250315", 1) + "-Access granted on entry, card 0C:12349, Early, Door 00AB");
    const QStringList expected = local({"2025-03-15", {}, {}, {}, {}, {}, {}});
    ASSERT_EQ(expected.size(), 3001);
    EXPECT_TRUE(expected.first().contains("Early"));
    EXPECT_EQ(walk("tarvik/s1/history/search", {{"size", 1000}, {"from", "2025-03-15"}}), expected);
    // Pages that end inside a second of ten lines.
    const QStringList later = local({"2025-03-15T08:04:50", {}, {}, {}, {}, {}, {}});
    ASSERT_EQ(later.size(), 1100);
    EXPECT_EQ(walk("tarvik/s1/history/search", {{"size", 97}, {"from", "2025-03-15T08:04:50"}}),
              later);
}

// A controller's topic searches that controller; its answers go there when no MQTT 5 response
// topic under the answers prefix is named. The request's id comes back.
TEST_F(HistorySearchTest, AControllersTopicSearchesItAndAnswersOnItsFoundTopic) {
    const QStringList lines = walk("tarvik/s1/00AC/history/search", {{"size", 1000}});
    EXPECT_EQ(lines, local({{}, {}, {"00AC"}, {}, {}, {}, {}}));
    window.Publish("tarvik/s1/00AB/history/search", R"({"id": "q7", "kind": "text"})", 1, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(seen.begin(), seen.end(), [](const Message& m) {
                return m.topic == "tarvik/s1/00AB/history/found";
            });
        },
        5000));
    const auto found = std::find_if(seen.begin(), seen.end(), [](const Message& m) {
        return m.topic == "tarvik/s1/00AB/history/found";
    });
    const QJsonObject o = QJsonDocument::fromJson(found->payload).object();
    EXPECT_EQ(o.value("request"), "q7");
    EXPECT_EQ(o.value("rows").toArray().size(), 2);
    EXPECT_EQ(found->delivery.contentType, "application/json; charset=utf-8");
}

TEST_F(HistorySearchTest, BadFiltersAreRefusedNamingTheField) {
    const struct {
        const char* topic;
        const char* payload;
        const char* reason;
    } cases[] = {
        {"tarvik/s1/history/search", R"({"from": "2025/03/14"})", "'from' '2025/03/14': "},
        {"tarvik/s1/history/search", R"({"kind": "opened"})", "'kind' 'opened': "},
        {"tarvik/s1/history/search", R"({"controllers": "00AB xyz"})", "'controllers' "},
        {"tarvik/s1/history/search", R"({"size": 0})", "size 0 out of range 1..1000"},
        {"tarvik/s1/history/search", R"({"size": 1001})", "size 1001 out of range 1..1000"},
        {"tarvik/s1/history/search", R"({"after": "yesterday"})",
         "'after' yesterday is not the 'next' of an answer"},
        {"tarvik/s1/history/search", R"({"holder": 7})", "'holder' must be a text"},
        {"tarvik/s1/history/search", R"({"date": "20250314"})", "unknown field 'date'"},
        {"tarvik/s1/history/search", "[1]", "bad JSON: the payload is not an object"},
        {"tarvik/s1/00AB/history/search", R"({"controllers": "00AC"})",
         "unknown field 'controllers'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        MqttResponseTo to{kAnswers, "refused"};
        to.request = true;
        seen.clear();
        window.Publish(c.topic, c.payload, 1, false, &to);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !seen.empty() && seen.back().topic == kAnswers; }, 5000));
        const QJsonObject o = QJsonDocument::fromJson(seen.back().payload).object();
        EXPECT_EQ(o.value("command"), "history/search");
        EXPECT_EQ(o.value("state"), "refused");
        EXPECT_TRUE(o.value("reason").toString().startsWith(QString::fromUtf8(c.reason)))
            << o.value("reason").toString().toStdString();
        EXPECT_FALSE(o.contains("rows"));
    }
}

// A page holds at most 256 KiB of rows, whatever its size asks: long lines make shorter pages,
// and the cursor still walks them all.
TEST_F(HistorySearchTest, APageStaysUnderItsByteBoundAndTheRestFollows) {
    const QByteArray note(2000, 'x');
    for (int i = 0; i < 300; ++i)
        appendLog("00AD", "20250312",
                  Stamp("20250312", i) + "-Access granted on entry, card " + "0C:00001, " + note +
                      ", Door");
    QJsonObject request{{"size", 1000}, {"controllers", "00AD"}};
    const auto first = ask("tarvik/s1/history/search", request);
    ASSERT_TRUE(first);
    EXPECT_LE(first->payload.size(), kMaxPageBytes + 4096);
    const QJsonObject o = QJsonDocument::fromJson(first->payload).object();
    EXPECT_TRUE(o.value("more").toBool());
    EXPECT_GT(o.value("rows").toArray().size(), 50);
    EXPECT_LT(o.value("rows").toArray().size(), 300);
    EXPECT_EQ(walk("tarvik/s1/history/search", request).size(), 300);
}

// One search runs and four wait; one more is refused "busy" rather than held in memory, and
// every other is answered in full.
TEST_F(HistorySearchTest, SearchesBeyondTheQueueAreRefusedBusy) {
    MqttResponseTo to{kAnswers, "burst"};
    to.request = true;
    // One burst: the logger reads them all before the first search is done.
    for (int i = 0; i < 8; ++i)
        window.Publish("tarvik/s1/history/search",
                       QStringLiteral(R"({"id": %1, "size": 1000})").arg(i).toUtf8(), 1, false,
                       &to);
    const auto answers = [this] {
        std::vector<QJsonObject> out;
        for (const Message& m : seen)
            if (m.topic == kAnswers)
                out.push_back(QJsonDocument::fromJson(m.payload).object());
        return out;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers().size() == 8; }, 10000));
    QTest::qWait(300);
    int busy = 0, full = 0;
    for (const QJsonObject& o : answers()) {
        if (o.value("reason") == "busy")
            ++busy;
        else if (o.value("rows").toArray().size() == 30)
            ++full;
    }
    EXPECT_EQ(answers().size(), 8u);
    EXPECT_EQ(full, 1 + static_cast<int>(THistorySearches::kMaxQueued));
    EXPECT_EQ(busy, 8 - full);
}

// A day's log is text: its answer says so, as the JSON answers say theirs.
TEST_F(HistorySearchTest, DayLogAnswersAreMarkedUtf8Text) {
    MqttResponseTo to{kAnswers, "00AB"};
    to.request = true;
    window.Publish("tarvik/s1/00AB/history/get", R"({"date": "2025-03-14"})", 1, false, &to);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !seen.empty() && seen.back().topic == kAnswers; }, 5000));
    EXPECT_EQ(seen.back().delivery.contentType, "text/plain; charset=utf-8");
    EXPECT_TRUE(seen.back().payload.contains("Zo\xC3\xAB"));
}

// The window asks with the query it parsed; the logger reads back that same query.
TEST(HistoryPageRequest, ReadsBackAsTheQueryItWasMadeOf) {
    const HistoryQueryTexts cases[] = {
        {},
        {"2025-03-01", "2025-03-31", {"00AB, 1a2b"}, "0c:12345", " smith ", "granted", "door"},
        {"2025-03-11T18:00", "2025-03-11T23:59:30", {}, {}, "Zoë", {}, " a ; b "},
    };
    for (const auto& texts : cases) {
        const ParsedHistoryQuery parsed = ParseHistoryQuery(texts);
        ASSERT_FALSE(parsed.error);
        const QJsonObject request = HistoryPageRequest(parsed.query, 50);
        const HistoryPageAsk back = ParseHistoryPageAsk(
            QJsonDocument(request).toJson(QJsonDocument::Compact), std::nullopt);
        EXPECT_EQ(back.query.from, parsed.query.from);
        EXPECT_EQ(back.query.to, parsed.query.to);
        EXPECT_EQ(back.query.controllers, parsed.query.controllers);
        EXPECT_EQ(back.query.card, parsed.query.card);
        EXPECT_EQ(back.query.holder, parsed.query.holder);
        EXPECT_EQ(back.query.kind, parsed.query.kind);
        EXPECT_EQ(back.query.text, parsed.query.text);
        EXPECT_EQ(back.size, 50);
        EXPECT_FALSE(back.after);
    }
}

} // namespace
