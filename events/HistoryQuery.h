#pragma once

#include "events/LogLine.h"

#include <QString>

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

// "yyyy-mm-dd" or "yyyy-mm-ddThh:mm[:ss]" (a blank may stand for the "T") as yyyymmddhhnnss.
// A date alone is its first second, or its last one with endOfDay.
std::optional<std::int64_t> WhenFromText(const QString& text, bool endOfDay);
// One to four hexadecimal digits.
std::optional<std::uint16_t> SerialFromText(const QString& text);
// "FF:NNNNN" in either case, with up to 5 digits of at most 65535: the card text as logged.
std::optional<std::string> CardTextFromText(const QString& text);
