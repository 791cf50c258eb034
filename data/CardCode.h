#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A text that does not convert; what() is the message the operator sees.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "FF:NNNNN", or empty when bit 0 (valid card) is clear.
std::string CardToText(std::uint32_t card);

enum class CardTextMode { Strict, Lenient };
// Strict raises ConvertError; lenient never fails (0 for an unreadable card).
std::uint32_t CardFromText(std::string_view text, CardTextMode mode);
