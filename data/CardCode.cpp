#include "data/CardCode.h"

#include "data/IntText.h"

#include <cstdio>

namespace {

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

bool BlankAfterTrim(std::string_view text) {
    for (char c : text)
        if (!IsBlankOrControl(c))
            return false;
    return true;
}

[[noreturn]] void Refuse(std::string_view text, const char* what) {
    throw ConvertError("'" + std::string(text) + "' is not a valid " + what);
}

} // namespace

std::string CardToText(std::uint32_t card) {
    if ((card & 1u) == 0)
        return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X:%05u", static_cast<unsigned>(card >> 24),
                  static_cast<unsigned>((card >> 8) & 0xFFFFu));
    return buf;
}

std::uint32_t CardFromText(std::string_view text, CardTextMode) {
    // The separator at index 2 is not examined.
    const std::string_view facility = text.substr(0, 2);
    const std::string_view numberPart = text.size() > 3 ? text.substr(3, 5) : std::string_view{};

    const auto number = ReadIntText(numberPart);
    if (!number)
        Refuse(numberPart, "integer value");
    // A wider number would shift into the facility code or the flags.
    if (*number < 0 || *number > 0xFFFF)
        Refuse(numberPart, "card number");

    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(*number));
    const std::string hex = "$" + std::string(facility) + digits + "01";
    const auto value = ReadIntText(hex);
    if (!value)
        Refuse(hex, "integer value");
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint32_t> CardFromField(std::string_view field) {
    if (BlankAfterTrim(field))
        return 0;
    try {
        return CardFromText(field, CardTextMode::Strict);
    } catch (const ConvertError&) {
        return std::nullopt;
    }
}
