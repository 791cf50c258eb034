#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

// What a daily log line tells, by the event table's groups. Pc is a stamped message of the PC;
// Text is a line without a time stamp of either form.
enum class EventKind : std::uint8_t {
    Granted,
    Denied,
    Alarm,
    Door,
    Rex,
    Enroll,
    Delete,
    Unit,
    Other,
    Pc,
    Text,
};

inline constexpr EventKind kAllKinds[] = {EventKind::Granted, EventKind::Denied, EventKind::Alarm,
                                          EventKind::Door,    EventKind::Rex,    EventKind::Enroll,
                                          EventKind::Delete,  EventKind::Unit,   EventKind::Other,
                                          EventKind::Pc,      EventKind::Text};

// "granted", "denied", ... as the command line and the exported files name them.
const char* KindName(EventKind kind);
// Any case; nothing for an unknown name.
std::optional<EventKind> KindFromName(QString name);

// The fields of one log line. Texts point into the line.
struct LogLine {
    std::int64_t when = 0; // yyyymmddhhnnss as a number, when timed
    bool timed = false;
    EventKind kind = EventKind::Text;
    char code = 0;           // the event table's code of a controller event, else 0
    std::string_view card;   // "FF:NNNNN" or empty
    std::string_view holder; // the card holder's name or empty
};

// Either kind of line: a controller event ("yyyy/mm/dd hh:nn:ss-<event>..., <controller>") or a
// stamped PC message ("yyyy.mm.dd hh:nn:ss <message>"). Anything else is Text. Never fails.
LogLine ParseLogLine(std::string_view line);

// The stamp of either kind of line as yyyymmddhhnnss, as ParseLogLine reads it.
std::optional<std::int64_t> LogLineStamp(std::string_view line);

// A log line as text: Windows-1252, or UTF-8 when the bytes are UTF-8 with non-ASCII
// characters (a line written by another editor); Windows-1252 bytes almost never are.
QString LogLineText(std::string_view line);
// True when every byte is below 0x80: the same text in every encoding a log or terminal uses.
bool IsAsciiLine(std::string_view line);
