/*
 * Checks how a log line becomes the JSON of an event, how the event's time leads back to the
 * line's stamp, and when an event counts as backlog. Lines carry local time without an offset, so
 * the results depend on the time zone; the fixture therefore sets one with summer time for each
 * test and puts the old one back. The tests feed literal lines through EventJson and compare the
 * parsed objects, so spacing and key order do not matter.
 */
#include "net/site/EventJson.h"

#include "events/HistoryQuery.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Central European time, with summer time, whatever zone the machine is in.
class EventJsonTest : public ::testing::Test {
protected:
    // In a POSIX zone text the offset is what is added to reach UTC, so CET-1 is one hour ahead of
    // it. Summer time runs from the last Sunday in March, at 02:00 by default, to the last Sunday
    // in October at 03:00. The C library takes the new value over with tzset.
    void SetUp() override {
        // The text is copied, because the pointer from getenv may no longer be valid after setenv.
        if (const char* tz = std::getenv("TZ"))
            m_saved = tz;
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    void TearDown() override {
        if (m_saved)
            ::setenv("TZ", m_saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from set to an empty text: TearDown then
    // removes the variable instead of writing one.
    std::optional<std::string> m_saved;
};

TEST_F(EventJsonTest, EveryFormOfLine) {
    // What follows the last comma stays in "line" alone, so a holder may contain commas, as in
    // "Grüß, Jürgen €". An unknown card gives no holder. The offset follows the date, +01:00 in
    // December and +02:00 in July. February 30 has no "time", but the kind and the door alarm are
    // still read from the line.
    const struct {
        const char* line; // Windows-1252, as logged
        const char* json; // UTF-8
    } cases[] = {
        {"2026/12/16 09:54:09-Access granted on entry, card 0C:12345, Master user, Front door",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"granted",
             "time":"2026-12-16T09:54:09+01:00","card":"0C:12345","holder":"Master user",
             "door":"entry",
             "line":"2026/12/16 09:54:09-Access granted on entry, card 0C:12345, Master user, Front door"})"},
        {"2026/07/01 18:00:00-Access deny on exit, card 0D:00042 unknow, Front",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"denied",
             "time":"2026-07-01T18:00:00+02:00","card":"0D:00042","door":"exit",
             "line":"2026/07/01 18:00:00-Access deny on exit, card 0D:00042 unknow, Front"})"},
        {"2026/07/01 18:00:01-Access granted on opened exit, card 0D:00042, Gr\xFC\xDF, J\xFCrgen "
         "\x80, Front",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"granted",
             "time":"2026-07-01T18:00:01+02:00","card":"0D:00042","holder":"Grüß, Jürgen €",
             "door":"exit",
             "line":"2026/07/01 18:00:01-Access granted on opened exit, card 0D:00042, Grüß, Jürgen €, Front"})"},
        {"2026/12/16 09:55:00-Door forced open, Front",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"door",
             "time":"2026-12-16T09:55:00+01:00","door_alarm":"on",
             "line":"2026/12/16 09:55:00-Door forced open, Front"})"},
        {"2026/12/16 09:56:00-Alarm reset by card, card 0C:00001, Front",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"alarm",
             "time":"2026-12-16T09:56:00+01:00","card":"0C:00001","door_alarm":"off",
             "line":"2026/12/16 09:56:00-Alarm reset by card, card 0C:00001, Front"})"},
        {"2026.12.16 10:00:00 Controller communication faild:Controller #00AB",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"pc",
             "time":"2026-12-16T10:00:00+01:00",
             "line":"2026.12.16 10:00:00 Controller communication faild:Controller #00AB"})"},
        {"Starting...",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"text",
             "line":"Starting..."})"},
        {"Note:\tdone \\ \"ok\"",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"text",
             "line":"Note:\tdone \\ \"ok\""})"},
        {"2026/02/30 10:00:00-Door left open, Front",
         R"({"id":"X","serial":"00AB","controller":"Front \"A\"","kind":"door",
             "door_alarm":"on","line":"2026/02/30 10:00:00-Door left open, Front"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const QByteArray payload =
            EventJson(c.line, 0x00AB, QStringLiteral("Front \"A\""), QStringLiteral("X"));
        // The expected texts are wrapped for reading, but the payload itself has to be a single
        // line.
        EXPECT_FALSE(payload.contains('\n'));
        QJsonParseError error{};
        const QJsonObject expected = QJsonDocument::fromJson(c.json, &error).object();
        // A slip in the expected text would otherwise parse to an empty object and look like a
        // fault of EventJson.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(payload).object(), expected) << payload.toStdString();
    }
}

// The history takes the time an event was published with and finds the line's own stamp,
// across both changes of summer time and from a moment given in another zone.
TEST_F(EventJsonTest, TheTimeOfAnEventFindsItsLineInTheHistory) {
    // On 2026/03/29 the clock jumps from 01:59:59 to 03:00:00, so these two are neighbouring
    // seconds. On 2026/10/25 02:30:00 happens twice; whichever offset the event carries, the same
    // stamp must come back.
    for (const char* line : {"2026/12/16 09:54:09-Door forced open, Front",
                             "2026/07/01 18:00:01-Door forced open, Front",
                             "2026/03/29 01:59:59-Door forced open, Front",
                             "2026/03/29 03:00:00-Door forced open, Front",
                             "2026/10/25 02:30:00-Door forced open, Front"}) {
        SCOPED_TRACE(line);
        const QJsonObject o = QJsonDocument::fromJson(EventJson(line, 0x00AB, {}, {})).object();
        EXPECT_FALSE(o.contains("id")) << "a line of the files is no message of the outbox";
        const auto when = WhenFromText(o.value("time").toString(), false);
        ASSERT_TRUE(when.has_value()) << o.value("time").toString().toStdString();
        // The first 19 characters are the stamp; without separators 2026/03/29 01:59:59 becomes
        // the number 20260329015959.
        QString stamp = QString::fromLatin1(line).left(19);
        EXPECT_EQ(*when, stamp.remove(QRegularExpression("[/ :]")).toLongLong());
    }
    // 16:00:01 UTC is 18:00:01 in summer. Below, 03:54:09 at -05:00 is 08:54:09 UTC and so
    // 09:54:09 in winter.
    EXPECT_EQ(WhenFromText(QStringLiteral("2026-07-01T16:00:01Z"), false), 20260701180001);
    EXPECT_EQ(WhenFromText(QStringLiteral("2026-12-16T03:54:09-05:00"), false), 20261216095409);
}

} // namespace

namespace {

// Old events, fetched or published late, are marked as the backlog; the hub's template then
// ignores them. Counted in real seconds, also across a change of summer time.
TEST_F(EventJsonTest, EventsOlderThanHalfAMinuteAreTheBacklog) {
    // Exactly 30 seconds is still fresh and 31 is not. Midnight does not matter: 23:59:59 to
    // 00:00:40 is 41 seconds. An event from the future has a negative age and is never backlog. In
    // the last row the clock readings differ by 2 hours and 5 seconds, of which 1 hour and 5
    // seconds really passed.
    const struct {
        const char* name;
        std::int64_t event;
        QDateTime now;
        bool backlog;
    } cases[] = {
        {"at once", 20261217101500, QDateTime({2026, 12, 17}, {10, 15, 0}), false},
        {"30 s", 20261217101500, QDateTime({2026, 12, 17}, {10, 15, 30}), false},
        {"31 s", 20261217101500, QDateTime({2026, 12, 17}, {10, 15, 31}), true},
        {"the day before", 20261216235959, QDateTime({2026, 12, 17}, {0, 0, 40}), true},
        {"a year before", 20251217101500, QDateTime({2026, 12, 17}, {10, 15, 0}), true},
        {"the controller's clock ahead", 20261217102000, QDateTime({2026, 12, 17}, {10, 15, 0}),
         false},
        // 01:59:50 and 03:00:05 on the night the clocks go forward are 15 s apart.
        {"over the spring change", 20260329015950, QDateTime({2026, 3, 29}, {3, 0, 5}), false},
        {"an hour before the spring change", 20260329010000, QDateTime({2026, 3, 29}, {3, 0, 5}),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsBacklog(c.event, c.now), c.backlog);
    }
    const std::string line =
        "2026/12/17 10:15:00-Access granted on entry, card 0C:12345, Master user, Front door";
    // A key that is absent reads as undefined, which is not the same as false, so the checks below
    // prove that a fresh event carries no flag at all.
    const auto flag = [&line](const QDateTime& now) {
        return QJsonDocument::fromJson(EventJson(line, 0x00AB, "Front", "id", now))
            .object()
            .value("backlog");
    };
    EXPECT_EQ(flag(QDateTime({2026, 12, 17}, {10, 20, 0})), QJsonValue(true));
    EXPECT_TRUE(flag(QDateTime({2026, 12, 17}, {10, 15, 2})).isUndefined());
    EXPECT_TRUE(flag(QDateTime()).isUndefined()) << "the history command's JSON has no flag";
}

} // namespace
