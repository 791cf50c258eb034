#pragma once

#include "data/SystemRec.h"

#include <cstdint>
#include <string_view>

// The controller dialog's door bytes and option bits by the names that set/settings uses.
struct DoorByte {
    std::string_view key;
    std::uint8_t TSystemRec::*field;
};
inline constexpr DoorByte kDoorBytes[] = {
    {"unlock", &TSystemRec::DUT},
    {"open", &TSystemRec::DOT},
    {"alarm", &TSystemRec::AT},
    {"inv-card", &TSystemRec::ICS},
};
// Bit 0 first, as the controller dialog's check boxes.
inline constexpr std::string_view kOptionBits[] = {
    "relock-door", "relock-on-opening", "inverted-alarm", "inverted-lock", "cm-no",
    "rex-no",      "unlock-reading",    "open-reading",
};
