/*
 * Checks how ReadSiteRequest turns one MQTT message into a request, with no broker or event loop
 * involved. There are three outcomes: no value when the message is no request at all, a request
 * with a refusal text, and a request with an empty refusal whose body and id can be used. The wish
 * for an answer topic is judged apart from these: one that is out of bounds is dropped while the
 * request itself stands. The tests are mostly tables that place a value at a bound beside one just
 * past it.
 */
#include "net/logger/SiteRequest.h"

#include "net/site/SiteTopics.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <string>
#include <vector>

namespace {

// Fixes the site to s1, so topics under s2 count as another site's. The default delivery is not
// retained and asks for no answer topic.
std::optional<SiteRequest> Read(const QByteArray& topic, const QByteArray& payload,
                                const MqttDelivery& delivery = {}) {
    return ReadSiteRequest(QStringLiteral("s1"), topic, payload, delivery);
}

// The door refuses what is out of bounds before a handler sees it, echoing neither the payload
// nor an id beyond its bound; what is within them comes with its body and id read.
TEST(SiteRequest, OutOfBoundsIsRefusedWithoutEchoingThePayloadOrTheId) {
    // A valid request padded to `size` bytes.
    const auto padded = [](const char* head, qsizetype size) {
        // `head` is an object without its closing brace, and the gap is filled with spaces, which
        // JSON ignores. For a size of 16384 and the 14 bytes of {"position": 7 that makes 16369
        // spaces and the brace. `size` must be larger than the head.
        QByteArray json = head;
        return json + QByteArray(size - json.size() - 1, ' ') + '}';
    };
    // One character past the bound, which the refusal text gives as 128.
    const QByteArray longId(kMaxRequestId + 1, 'x');
    struct Case {
        const char* topic;
        QByteArray json;
        const char* refusal; // none: carried on
    };
    // Rows at a bound are carried on and their neighbours one byte over are refused. The large
    // bound holds for set/users and acl/set; set/card, history/get, acl/get and history/search
    // have the small one. An id may be a text or a number, even one too big for a signed 64-bit
    // integer, but not null or an array. An empty payload that is not retained is carried on as
    // well.
    const std::vector<Case> table = {
        {"tarvik/s1/00AB/set/card", padded(R"({"position": 7)", kMaxCommandPayload), nullptr},
        {"tarvik/s1/00AB/set/card",
         padded(R"({"position": 7, "id": "big")", kMaxCommandPayload + 1),
         "the payload is over 16384 bytes"},
        {"tarvik/s1/00AB/history/get", padded("{", kMaxCommandPayload + 1),
         "the payload is over 16384 bytes"},
        {"tarvik/s1/00AB/set/users", padded(R"({"positions": [])", kMaxLargePayload), nullptr},
        {"tarvik/s1/00AB/set/users",
         padded(R"({"positions": [], "id": "big")", kMaxLargePayload + 1),
         "the payload is over 1048576 bytes"},
        {"tarvik/s1/acl/set", padded(R"({"add": [])", kMaxLargePayload), nullptr},
        {"tarvik/s1/acl/set", padded(R"({"add": [], "id": "big")", kMaxLargePayload + 1),
         "the payload is over 1048576 bytes"},
        {"tarvik/s1/acl/get", padded(R"({"from": 0, "id": "big")", kMaxCommandPayload + 1),
         "the payload is over 16384 bytes"},
        {"tarvik/s1/history/search", padded(R"({"id": "big")", kMaxCommandPayload + 1),
         "the payload is over 16384 bytes"},
        {"tarvik/s1/00AB/reload", R"({"id": ")" + QByteArray(kMaxRequestId, 'x') + R"("})",
         nullptr},
        {"tarvik/s1/00AB/reload", R"({"id": 12345678901234567890})", nullptr},
        {"tarvik/s1/00AB/reload", R"({"id": ")" + longId + R"("})",
         "'id' is longer than 128 characters"},
        {"tarvik/s1/acl/revoke", R"({"id": ")" + longId + R"("})",
         "'id' is longer than 128 characters"},
        {"tarvik/s1/00AB/reload", R"({"id": [")" + longId + R"("]})",
         "'id' must be a text or a number"},
        {"tarvik/s1/00AB/reload", R"({"id": null})", "'id' must be a text or a number"},
        {"tarvik/s1/00AB/reload", "today", "bad JSON: "},
        {"tarvik/s1/00AB/reload", "[1]", "bad JSON: the payload is not an object"},
        {"tarvik/s1/00AB/reload", "", nullptr},
    };
    for (const Case& c : table) {
        // Cut to 60 bytes, because a padded payload can run to a megabyte.
        SCOPED_TRACE(std::string(c.topic) + " " + c.json.left(60).toStdString());
        const auto r = Read(c.topic, c.json);
        ASSERT_TRUE(r);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(r->refusal.isEmpty()) << r->refusal.toStdString();
            // Holds for requests without an id too: a missing key reads as undefined, and so must
            // the id.
            EXPECT_EQ(r->id, r->body.value("id"));
            continue;
        }
        // Only the start is compared, because for "bad JSON: " the parser's own words follow.
        EXPECT_TRUE(r->refusal.startsWith(QLatin1String(c.refusal))) << r->refusal.toStdString();
        // The oversized rows carry the id "big", so this also shows that no id is taken from a
        // payload over its bound.
        EXPECT_TRUE(r->id.isUndefined());
    }
}

TEST(SiteRequest, TheTopicNamesTheVerbTheControllerAndTheAccountOnlyInTheirOwnSpelling) {
    // Exactly at the bound for an account; the row that adds one more "b" is no request.
    const QByteArray longest(kMaxAccount, 'b');
    const struct {
        // Bytes and not text, so that rows can hold what a proper name cannot: an escape character
        // (1B) and FF, which never occurs in UTF-8. Both make the topic no request, while the
        // two-byte é is accepted.
        QByteArray topic;
        bool request;
        int serial; // -1: the site's own
        const char* verb;
        QByteArray account;
    } cases[] = {
        {"tarvik/s1/00AB/set/card", true, 0x00AB, "set/card", ""},
        {"tarvik/s1/1A2B/history/get", true, 0x1A2B, "history/get", ""},
        {"tarvik/s1/history/search", true, -1, "history/search", ""},
        {"tarvik/s1/acl/set", true, -1, "acl/set", ""},
        {"tarvik/s1/by/bob/00AB/set/card", true, 0x00AB, "set/card", "bob"},
        {"tarvik/s1/by/bob/acl/set", true, -1, "acl/set", "bob"},
        {"tarvik/s1/by/bob/history/search", true, -1, "history/search", "bob"},
        {"tarvik/s1/by/\xC3\xA9mile/00AB/reload", true, 0x00AB, "reload", "\xC3\xA9mile"},
        {"tarvik/s1/by/" + longest + "/00AB/reload", true, 0x00AB, "reload", longest},
        {"tarvik/s1/by/" + longest + "b/00AB/reload", false, 0, "", ""},
        {"tarvik/s1/by/b\x1bob/00AB/reload", false, 0, "", ""},
        {"tarvik/s1/by/b\xFFob/00AB/reload", false, 0, "", ""},
        {"tarvik/s1/by//00AB/reload", false, 0, "", ""},
        {"tarvik/s1/by/bob", false, 0, "", ""},
        {"tarvik/s1/by/bob/by/alice/00AB/set/card", false, 0, "", ""},
        {"tarvik/s1/by/bob/00ab/set/card", false, 0, "", ""},
        {"tarvik/s2/by/bob/00AB/set/card", false, 0, "", ""},
        {"tarvik/s1/00ab/set/card", false, 0, "", ""},
        {"tarvik/s2/00AB/set/card", false, 0, "", ""},
        {"tarvik/s1/acl/other", false, 0, "", ""},
        {"tarvik/s1/00AB", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic.toStdString());
        const auto r = Read(c.topic, "{}");
        // Asserted, since the checks below would otherwise read an empty optional. Where no
        // request is expected the row ends here.
        ASSERT_EQ(r.has_value(), c.request);
        if (!r)
            continue;
        EXPECT_EQ(r->serial ? int{*r->serial} : -1, c.serial);
        EXPECT_EQ(r->verb, c.verb);
        EXPECT_EQ(r->account, QString::fromUtf8(c.account));
        // The shape a sender builds is the one read.
        EXPECT_EQ(RequestTopicOf(QStringLiteral("s1"), r->account, r->serial, c.verb), c.topic);
    }
}

// Under an account, the answers go where only that account reads; elsewhere to the shared topics.
TEST(SiteRequest, ARequestUnderAnAccountIsAnsweredOnlyBelowThatAccountsAnswersLevel) {
    // The bobby row shows that the account must match a whole level: "answers/bob" is a prefix of
    // "answers/bobby" as text but another account. In the last row the request names no account,
    // so the answers level of any account will do.
    const struct {
        const char* topic;
        const char* responseTopic;
        bool taken;
    } cases[] = {
        {"tarvik/s1/by/bob/00AB/reload", "tarvik/s1/answers/bob/w1/history", true},
        {"tarvik/s1/by/bob/00AB/reload", "tarvik/s1/answers/bob", true},
        {"tarvik/s1/by/bob/acl/get", "tarvik/s1/answers/bob/w1/acl", true},
        {"tarvik/s1/by/bob/00AB/reload", "tarvik/s1/answers/alice/w2/history", false},
        {"tarvik/s1/by/bob/00AB/reload", "tarvik/s1/answers/bobby/w2", false},
        {"tarvik/s1/by/bob/history/search", "tarvik/s1/answers/alice", false},
        {"tarvik/s1/by/bob/00AB/reload", "tarvik/s1/00AB/reload", false},
        {"tarvik/s1/00AB/reload", "tarvik/s1/answers/alice/w2/history", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " -> " + c.responseTopic);
        MqttDelivery d;
        d.responseTo = {c.responseTopic, "c", false};
        const auto r = Read(c.topic, "{}", d);
        // A refused answer topic does not take the request with it; only `answerTo` stays empty.
        ASSERT_TRUE(r);
        EXPECT_EQ(!r->answerTo.topic.isEmpty(), c.taken);
    }
}

// N7: a retained request is refused (with its id); the empty message that clears one is none.
TEST(SiteRequest, ARetainedRequestIsRefusedAndItsClearingIsNoRequest) {
    MqttDelivery retained;
    retained.retained = true;
    const auto r = Read("tarvik/s1/00AB/set/card", R"({"position": 3, "id": "r"})", retained);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->refusal, "a retained command is not carried out");
    // The id is kept here, unlike in the refusals for size or form, because this payload is within
    // its bounds and reads well.
    EXPECT_EQ(r->id, "r");
    // The same empty payload is a request or none depending on the retained flag alone, as the
    // next line shows.
    EXPECT_FALSE(Read("tarvik/s1/00AB/set/card", "", retained));
    EXPECT_TRUE(Read("tarvik/s1/00AB/history/get", ""));
}

// The answer goes where the requester wished only under the site's answers prefix, to a topic
// the broker takes from the logger, and with a correlation the logger keeps for a while.
TEST(SiteRequest, AnAnswerTopicIsTakenOnlyWhenBounded) {
    // 21 bytes and 250 times 2 more give 521 bytes in 254 levels, past the bounds on both length
    // and depth.
    QByteArray deep = "tarvik/s1/answers/bob";
    for (int i = 0; i < 250; ++i)
        deep += "/x";
    // Seven levels, as in alice/w/history/x below the prefix, are taken and eight are not. The row
    // of 240 letters has only four levels but 258 bytes, so length is bounded separately. Empty
    // levels, wildcards, control characters (01, and U+0085 written as C2 85) and broken UTF-8 are
    // turned down, as is the bare prefix with nothing below it.
    const struct {
        QByteArray topic;
        QByteArray correlation;
        bool taken;
    } cases[] = {
        {"tarvik/s1/answers/alice", "c", true},
        {"tarvik/s1/answers/alice/w/history/x", "c", true},
        {"tarvik/s1/answers/alice", QByteArray(kMaxCorrelation, 'c'), true},
        {"tarvik/s1/answers/alice", QByteArray(kMaxCorrelation + 1, 'c'), false},
        {"tarvik/s1/answers/alice/w/history/x/y", "c", false},
        {deep, "c", false},
        {"tarvik/s1/answers/" + QByteArray(240, 'a'), "c", false},
        {"tarvik/s1/answers/a//b", "c", false},
        {"tarvik/s1/answers/a/+", "c", false},
        {"tarvik/s1/answers/a\x01", "c", false},
        {"tarvik/s1/answers/a\xC2\x85", "c", false},
        {"tarvik/s1/answers/a\xFF", "c", false},
        {"tarvik/s1/answers/\xC3\xA9t\xC3\xA9", "c", true},
        {"tarvik/s1/answers", "c", false},
        {"tarvik/s1/00AB/reload", "c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic.left(60).toStdString());
        MqttDelivery d;
        d.responseTo = {c.topic, c.correlation, false};
        const auto r = Read("tarvik/s1/00AB/reload", "{}", d);
        ASSERT_TRUE(r);
        EXPECT_EQ(!r->answerTo.topic.isEmpty(), c.taken);
        // Topic and correlation are kept or dropped together: one byte too many in the correlation
        // also empties the topic.
        EXPECT_EQ(r->answerTo.correlation.isEmpty(), !c.taken);
    }
}

} // namespace
