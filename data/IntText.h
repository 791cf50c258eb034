#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The one syntax in which whole numbers are read from text: leading spaces, an optional sign,
// then hexadecimal after "$", "x", "X", "0x" or "0X" (at most FFFFFFFF, taken as 32 bits) or
// decimal within the int32 range. Nothing may follow the digits. nullopt when unreadable.
std::optional<std::int32_t> ReadIntText(std::string_view text);

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);
