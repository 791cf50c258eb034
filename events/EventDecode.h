#pragma once

#include "data/ByteString.h"
#include "data/SystemRec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// "YYYY/MM/DD hh:mm:ss" from the packed time bytes; the year is the latest year not after
// currentYear whose remainder modulo 4 is the event's year in cycle.
std::string EventTimeText(std::uint8_t a, std::uint8_t b, std::uint8_t minute, std::uint8_t second,
                          int currentYear);

// The card text, plus ", " and the holder's name when a position of rec holds that card.
std::string CardLabel(const TSystemRec& rec, std::uint8_t facility, std::uint8_t numberHigh,
                      std::uint8_t numberLow);

// A name as it goes into an event or log line: a line break in a stored name would split the
// line in the log file and another control character would reach a terminal raw, so every
// control byte (IsControlByte) becomes a space.
std::string LineSafe(std::string text);

// One line of text for a 14-byte GetLogEvents reply; never fails.
std::string DecodeEvent(const ByteString& reply, const TSystemRec& rec, int currentYear);

// One row of the event table: the text of an event code after the time.
struct EventText {
    char code;
    const char* before;
    bool card; // the card label follows `before`
    const char* after;
};

// The event codes that DecodeEvent names, in code order; log readers take the texts from here.
std::span<const EventText> EventTexts();

// Whether an event code sets the door's alarm (forced or left open: true) or ends it (a reset or
// a restore: false); nothing for any other code.
std::optional<bool> DoorAlarmOf(char code);
