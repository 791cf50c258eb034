#pragma once

#include <string_view>

// Words of the engine's own event-list messages that the history reads back: a card that was
// programmed and a holder whose card could not be read.
inline constexpr std::string_view kProgramCardText = "Program card #";
inline constexpr std::string_view kOnCtrlText = " on ctrl ";
inline constexpr std::string_view kReadUserText = "Read user ";
inline constexpr std::string_view kReadFailedText = " FAILED";
