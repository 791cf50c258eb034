#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// What a hub or dashboard that starts now should see of a door, as the events published so far
// tell it: whether it is in alarm (forced or left open, until a reset or a restore) and who came
// last. Retained on tarvik/<site>/<SSSS>/door, one small message per door whatever the log
// holds: the event topic is not retained.
struct DoorState {
    bool alarm = false; // off until an event says the door is forced or left open
    QString alarmTime;  // of the event that last set or ended it; empty: none yet
    // The last granted or denied access; an empty time: none yet.
    bool granted = false;
    QString holder, card, door, accessTime;
    bool operator==(const DoorState&) const = default;
};

// Takes one published event (its EventJson) into the state; true when the state changed. An
// event older than what the state holds of its kind changes nothing, so an event sent again
// (after a lost connection, a restart) never turns the state back.
bool FoldEvent(DoorState& state, const QByteArray& event);

// The retained message: {"alarm": "on", "alarm_time": ..., "access": {"kind": "granted",
// "holder", "card", "door", "time"}}; names false leaves the holder and the card out. The
// names are also in the state's file, whatever names says.
QByteArray DoorStateJson(const DoorState& state, bool names);
// The state from that message (written with names); nothing when it does not read as one.
std::optional<DoorState> ParseDoorState(const QByteArray& json);

// Logs/<SSSS>/mqtt.door: the state beside the outbox's cursor, for the next start.
QString DoorStateFileName(const QString& workDir, std::uint16_t serial);
