#pragma once

#include "events/LogLine.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// What a history search asks for; every filter that is set must hold.
struct HistoryQuery {
    std::int64_t from = std::numeric_limits<std::int64_t>::min(); // yyyymmddhhnnss, inclusive
    std::int64_t to = std::numeric_limits<std::int64_t>::max();   // yyyymmddhhnnss, inclusive
    std::vector<std::uint16_t> controllers; // serials; empty: every controller
    std::string card;                       // "FF:NNNNN"; empty: any
    QString holder;                         // part of the holder's name, any case
    std::optional<EventKind> kind;
    QString text; // part of the line, any case
};

// The filters as the operator types them, on the command line or in the window. A blank text
// sets no filter.
struct HistoryQueryTexts {
    QString from, to;
    QStringList controllers; // each one or more serials, apart by blanks, commas or semicolons
    QString card, holder, kind, text;
};

enum class HistoryFilter { From, To, Controllers, Card, Kind };

struct HistoryQueryError {
    HistoryFilter filter;
    QString value;
    QString cause;
    // "<name> '<value>': <cause>", with the front's name of the filter.
    QString Text(const QString& name) const;
};

struct ParsedHistoryQuery {
    HistoryQuery query;
    std::optional<HistoryQueryError> error; // the first filter that is not understood
};

// The one reading of the filters: the holder is trimmed, the text is taken as typed.
ParsedHistoryQuery ParseHistoryQuery(const HistoryQueryTexts& texts);

// "yyyy-mm-dd" or "yyyy-mm-ddThh:mm[:ss]" (a blank may stand for the "T") as yyyymmddhhnnss,
// the PC's local time as the logs hold it. A time may end in a UTC offset ("+01:00", "-0500",
// "Z"), as the site's MQTT events give it: that moment in the PC's time. A date alone is its
// first second, or its last one with endOfDay.
std::optional<std::int64_t> WhenFromText(const QString& text, bool endOfDay);
// One to four hexadecimal digits.
std::optional<std::uint16_t> SerialFromText(const QString& text);
// "FF:NNNNN" in either case, with up to 5 digits of at most 65535: the card text as logged.
std::optional<std::string> CardTextFromText(const QString& text);
// The kind names, "granted, denied, ...".
QString KindNameList();
