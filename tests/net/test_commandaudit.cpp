/*
 * Feeds AuditText a table of command outcomes and compares each returned line as a whole, so a
 * changed word, order or separator in the audit text fails here. Each row pairs an outcome with
 * the response address of its request and a detail text, which lands right after the command's
 * name. Taken, Refused and Failed give a line; Accepted and Waiting must give an empty one.
 */
#include "net/logger/CommandAudit.h"

#include <gtest/gtest.h>

// The line names the command, its position, its outcome and what tells the sender's request;
// an answer that is not the last leaves none.
TEST(CommandAudit, TheLineOfACommandSaysWhatItDidForWhichRequest) {
    // The request has no default, so each row states it: Undefined means the sender gave no id,
    // while a string shows in quotes and a number bare. An empty position drops the "position"
    // words, and an empty sender reads as unknown.
    const auto outcome = [](const char* verb, CommandState state, std::optional<int> position,
                            QJsonValue request, const char* reason = "", const char* sender = "") {
        CommandOutcome o;
        o.Sender = QString::fromUtf8(sender);
        o.Command = verb;
        o.State = state;
        o.Position = position;
        o.Request = request;
        o.Reason = QString::fromUtf8(reason);
        return o;
    };
    const MqttResponseTo none;
    // Correlation bytes print as hex, "c1" being 0x63 0x31 and so 6331, and only when there is no
    // request id: the row with request 42 uses this address too, yet shows no correlation.
    const MqttResponseTo asked{"tarvik/s1/answers/alice", "c1", true};
    const struct {
        CommandOutcome outcome;
        MqttResponseTo responseTo;
        const char* detail;
        const char* line;
    } cases[] = {
        {outcome("set/card", CommandState::Taken, 7, "a1"), none, "",
         R"(Broker command set/card position 7 carried out, request "a1", sender unknown)"},
        {outcome("resend", CommandState::Taken, {}, 42), asked, "",
         "Broker command resend carried out, request 42, sender unknown"},
        {outcome("reload", CommandState::Taken, {}, QJsonValue::Undefined), asked, "",
         "Broker command reload carried out, correlation 6331, sender unknown"},
        {outcome("set/settings", CommandState::Taken, {}, QJsonValue::Undefined), none, "",
         "Broker command set/settings carried out, sender unknown"},
        {outcome("set/card", CommandState::Refused, {}, "a2", "card text invalid"), none, "",
         R"(Broker command set/card refused, request "a2", sender unknown: card text invalid)"},
        {outcome("set/users", CommandState::Failed, {}, QJsonValue::Undefined, "disk full"), none,
         "", "Broker command set/users failed, sender unknown: disk full"},
        {outcome("history/get", CommandState::Taken, {}, QJsonValue::Undefined), none,
         "day 20261215", "Broker command history/get day 20261215 carried out, sender unknown"},
        // The account its topic named, as one bounded line.
        {outcome("set/card", CommandState::Refused, 3, "b1", "busy", "bob"), asked, "",
         R"(Broker command set/card position 3 refused, request "b1", sender "bob": busy)"},
        {outcome("resend", CommandState::Taken, {}, QJsonValue::Undefined, "", "b\nob\x1b[2J"),
         none, "", R"(Broker command resend carried out, sender "b ob [2J")"},
        // Not the last answer: the line comes with the last.
        {outcome("set/card", CommandState::Accepted, 7, "a1"), none, "", ""},
        {outcome("set/card", CommandState::Waiting, 7, "a1", "not found yet"), none, "", ""},
    };
    for (const auto& c : cases) {
        // Names the failing row by its expected line; for the two rows that expect none, the trace
        // text is empty.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(AuditText(c.outcome, c.responseTo, QString::fromUtf8(c.detail)).toStdString(),
                  c.line);
    }
}
