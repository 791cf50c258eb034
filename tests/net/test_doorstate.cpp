#include "net/logger/DoorState.h"
#include "net/site/EventJson.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QByteArray Event(const char* line) {
    return EventJson(line, 0x00AB, "Front door", "00AB-20261216-0");
}

QJsonObject Json(const DoorState& s, bool names = true) {
    return QJsonDocument::fromJson(DoorStateJson(s, names)).object();
}

// Events in the order the outbox hands them out, and what the door's state says after each.
TEST(DoorState, TheLatestAlarmAndAccessOfTheEventsMakeTheState) {
    struct Step {
        const char* line;
        bool changed;
        const char* alarm;
        const char* access; // kind/holder or card, "" when none yet
    };
    const Step steps[] = {
        {"2026/12/16 09:00:00-Unit Power Up!, Front door", false, "off", ""},
        {"2026/12/16 09:01:00-Door forced open, Front door", true, "on", ""},
        {"2026/12/16 09:02:00-Access granted on entry, card 0C:12345, Ann Lee, Front door", true,
         "on", "granted/Ann Lee"},
        {"2026/12/16 09:03:00-Access deny on exit, card 0C:00007 unknow, Front door", true, "on",
         "denied/0C:00007"},
        // Sent again after a lost connection: older than what the state holds.
        {"2026/12/16 09:02:00-Access granted on entry, card 0C:12345, Ann Lee, Front door", false,
         "on", "denied/0C:00007"},
        {"2026/12/16 09:04:00-Alarm reset by REX, Front door", true, "off", "denied/0C:00007"},
        {"2026/12/16 09:01:00-Door forced open, Front door", false, "off", "denied/0C:00007"},
        {"2026/12/16 09:05:00-Door left open, Front door", true, "on", "denied/0C:00007"},
    };
    DoorState s;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        EXPECT_EQ(FoldEvent(s, Event(step.line)), step.changed);
        const QJsonObject o = Json(s);
        EXPECT_EQ(o["alarm"], step.alarm);
        const QJsonObject access = o["access"].toObject();
        const QString who =
            access.contains("holder") ? access["holder"].toString() : access["card"].toString();
        EXPECT_EQ(access.isEmpty() ? QString() : access["kind"].toString() + '/' + who,
                  QString::fromLatin1(step.access));
    }
    EXPECT_EQ(Json(s)["alarm_time"].toString().left(19), "2026-12-16T09:05:00");
}

// The retained message without names keeps when and where, not who; the file keeps everything
// and reads back as it was.
TEST(DoorState, WithoutNamesTheMessageHoldsNoHolderOrCard) {
    DoorState s;
    FoldEvent(s, Event("2026/12/16 09:02:00-Access granted on entry, card 0C:12345, Ann Lee, "
                       "Front door"));
    const QJsonObject access = Json(s, false)["access"].toObject();
    EXPECT_EQ(access["kind"], "granted");
    EXPECT_EQ(access["door"], "entry");
    EXPECT_FALSE(access.contains("holder") || access.contains("card"));
    EXPECT_FALSE(DoorStateJson(s, false).contains("0C:12345"));
    EXPECT_EQ(ParseDoorState(DoorStateJson(s, true)), s);
    EXPECT_EQ(ParseDoorState("{\"alarm\": \"maybe\"}"), std::nullopt);
    EXPECT_EQ(ParseDoorState("not json"), std::nullopt);
}

} // namespace
