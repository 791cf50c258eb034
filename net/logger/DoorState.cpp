/*
 * Folds published events into a door's state and turns that state into JSON and back. FoldEvent
 * parses an event and updates the alarm part and the access part separately, each guarded by its
 * own time through NotOlder. DoorStateJson writes the parts that hold something, and
 * ParseDoorState reads the same keys back, so a change to a key must be made in both.
 */
#include "net/logger/DoorState.h"

#include "events/LogFile.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Whether an event of that time is not older than what the state holds.
bool NotOlder(const QString& time, const QString& held) {
    // Nothing held yet: the first event is taken whatever its time.
    if (held.isEmpty())
        return true;
    const QDateTime t = QDateTime::fromString(time, Qt::ISODate);
    const QDateTime h = QDateTime::fromString(held, Qt::ISODate);
    // Equal times pass, so of two events in the same second the later one handed in wins: with
    // 10:00:05 held, 10:00:05 is taken and 10:00:04 is not. A time that cannot be read does not
    // block the event.
    return !t.isValid() || !h.isValid() || t >= h;
}

} // namespace

bool FoldEvent(DoorState& state, const QByteArray& event) {
    // A payload that is not a JSON object gives an empty one: no branch below applies and the
    // result is false.
    const QJsonObject e = QJsonDocument::fromJson(event).object();
    const QString time = e.value(QStringLiteral("time")).toString();
    const QString kind = e.value(QStringLiteral("kind")).toString();
    const DoorState before = state;
    const QJsonValue alarm = e.value(QStringLiteral("door_alarm"));
    if (alarm.isString() && NotOlder(time, state.alarmTime)) {
        state.alarm = alarm.toString() == QLatin1String("on");
        state.alarmTime = time;
    }
    if ((kind == QLatin1String("granted") || kind == QLatin1String("denied")) &&
        NotOlder(time, state.accessTime)) {
        state.granted = kind == QLatin1String("granted");
        state.holder = e.value(QStringLiteral("holder")).toString();
        state.card = e.value(QStringLiteral("card")).toString();
        state.door = e.value(QStringLiteral("door")).toString();
        state.accessTime = time;
    }
    // Compared by value, so the same event folded twice in a row reports a change only once.
    return !(state == before);
}

QByteArray DoorStateJson(const DoorState& s, bool names) {
    QJsonObject o{{"alarm", s.alarm ? "on" : "off"}};
    if (!s.alarmTime.isEmpty())
        o.insert("alarm_time", s.alarmTime);
    // The access time decides whether there is an access to tell; without it the whole object is
    // left out.
    if (!s.accessTime.isEmpty()) {
        QJsonObject access{{"kind", s.granted ? "granted" : "denied"}, {"time", s.accessTime}};
        if (!s.door.isEmpty())
            access.insert("door", s.door);
        if (names && !s.holder.isEmpty())
            access.insert("holder", s.holder);
        if (names && !s.card.isEmpty())
            access.insert("card", s.card);
        o.insert("access", access);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<DoorState> ParseDoorState(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QString alarm = o.value(QStringLiteral("alarm")).toString();
    // The alarm is the one required key: missing or of another type it reads as an empty string
    // and the message is rejected.
    if (alarm != QLatin1String("on") && alarm != QLatin1String("off"))
        return std::nullopt;
    DoorState s;
    s.alarm = alarm == QLatin1String("on");
    s.alarmTime = o.value(QStringLiteral("alarm_time")).toString();
    const QJsonObject access = o.value(QStringLiteral("access")).toObject();
    // Without an access the defaults stay, and the empty time lets the next access event in.
    if (!access.isEmpty()) {
        s.granted = access.value(QStringLiteral("kind")).toString() == QLatin1String("granted");
        s.holder = access.value(QStringLiteral("holder")).toString();
        s.card = access.value(QStringLiteral("card")).toString();
        s.door = access.value(QStringLiteral("door")).toString();
        s.accessTime = access.value(QStringLiteral("time")).toString();
    }
    return s;
}

QString DoorStateFileName(const QString& workDir, std::uint16_t serial) {
    return LogFolderName(workDir, serial) + QStringLiteral("/mqtt.door");
}
