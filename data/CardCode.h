#pragma once

#include <cstdint>
#include <optional>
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

// The one mode, named at each call: a text that is not a card raises ConvertError. There is no
// lenient mode: no reading makes a card out of a text that is not one.
enum class CardTextMode { Strict };
std::uint32_t CardFromText(std::string_view text, CardTextMode mode);

// A card field of a file: empty or blank is no card (0); any other text must read as a card,
// and one that does not gives nothing (nullopt), for the caller to name.
std::optional<std::uint32_t> CardFromField(std::string_view field);
