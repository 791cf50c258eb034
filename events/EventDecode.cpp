#include "events/EventDecode.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "link/FrameLink.h"

#include <cstdio>
#include <utility>

namespace {

std::uint8_t At(const ByteString& reply, std::size_t i) {
    return i < reply.size() ? static_cast<std::uint8_t>(reply[i]) : 0;
}

// Word for word, spelling included: existing log files hold these texts.
constexpr EventText kEvents[] = {
    {'P', "-Access granted on entry, card ", true, ""},
    {'Q', "-Access granted on exit, card ", true, ""},
    {'R', "-Access deny on entry, card ", true, " unknow"},
    {'S', "-Access deny on exit, card ", true, " unknow"},
    {'T', "-Access granted on unlocked entry,card ", true, ""},
    {'U', "-Access granted on unlocked exit, card ", true, ""},
    {'V', "-Access granted on opened entry, card ", true, ""},
    {'W', "-Access granted on opened exit, card ", true, ""},
    {'`', "-Alarm reset by card, card ", true, ""},
    {'a', "-Alarm reset by REX", false, ""},
    {'b', "-Door forced open", false, ""},
    {'c', "-Door left open", false, ""},
    {'d', "-REX granted", false, ""},
    {'e', "-Alarm restored", false, ""},
    {'p', "-Buffer overrun - event(s) lost!", false, ""},
    {'q', "-Internal EEPROM read error!", false, ""},
    {'r', "-Unit Power Up!", false, ""},
    {'s', "-All cards erased!", false, ""},
    {'t', "-Enter programming mode!", false, ""},
    {'u', "-Stand alone enroll card :", true, ""},
    {'v', "-Stand alone delete card :", true, ""},
    {'w', "-Stand alone enroll card :", true, " already enrolled"},
    {'x', "-Stand alone enroll - Memory full!!!", false, ""},
    {'y', "-Stand alone delete card :", true, " card not enrolled"},
    {'z', "-Stand alone delete card - No cards to delete!!!", false, ""},
};

} // namespace

std::span<const EventText> EventTexts() {
    return kEvents;
}

std::optional<bool> DoorAlarmOf(char code) {
    switch (code) {
    case 'b':
    case 'c':
        return true;
    case '`':
    case 'a':
    case 'e':
        return false;
    default:
        return std::nullopt;
    }
}

namespace {

std::string OtherLogFunction(const std::string& time, std::uint8_t function) {
    return time + " Other log function:" + HexByteText(function);
}

} // namespace

std::string EventTimeText(std::uint8_t a, std::uint8_t b, std::uint8_t minute, std::uint8_t second,
                          int currentYear) {
    const int day = a & 0x1F;
    const int month = (b >> 5) * 2 + ((a >> 5) & 1);
    const int cycle = a >> 6;
    const int hour = b & 0x1F;
    // The controller keeps only the year modulo 4; an event is never in the future.
    const int year = currentYear - (((currentYear - cycle) % 4) + 4) % 4;

    char buf[80];
    std::snprintf(buf, sizeof buf, "%d/%02d/%02d %02d:%02d:%02d", year, month, day, hour,
                  minute & 0x3F, second & 0x3F);
    return buf;
}

std::string LineSafe(std::string text) {
    return ControlsToSpaces(std::move(text));
}

std::string CardLabel(const TSystemRec& rec, std::uint8_t facility, std::uint8_t numberHigh,
                      std::uint8_t numberLow) {
    // Made by CardToText so that the comparison below sees the same text for the same card.
    const std::string text =
        CardToText(std::uint32_t{facility} << 24 | std::uint32_t{numberHigh} << 16 |
                   std::uint32_t{numberLow} << 8 | 1u);
    // Empty positions have an empty card text, so they never match.
    for (const TUserRec& user : rec.Users)
        if (CardToText(user.Card) == text)
            return text + ", " + LineSafe(user.Name.str());
    return text;
}

std::string DecodeEvent(const ByteString& reply, const TSystemRec& rec, int currentYear) {
    const std::string time =
        EventTimeText(At(reply, 5), At(reply, 6), At(reply, 7), At(reply, 8), currentYear);
    const std::uint8_t function = At(reply, 3);
    if (At(reply, 2) != 5 || function != 2)
        return OtherLogFunction(time, function);

    const char code = static_cast<char>(At(reply, 12));
    for (const EventText& e : kEvents) {
        if (e.code != code)
            continue;
        std::string text = time + e.before;
        if (e.card)
            text += CardLabel(rec, At(reply, 9), At(reply, 10), At(reply, 11));
        return text + e.after;
    }
    return OtherLogFunction(time, function);
}
