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

std::uint32_t CardFromText(std::string_view text, CardTextMode mode) {
    const bool strict = mode == CardTextMode::Strict;
    if (!strict && BlankAfterTrim(text))
        return 0;

    // The separator at index 2 is not examined.
    const std::string_view facility = text.substr(0, 2);
    const std::string_view numberPart = text.size() > 3 ? text.substr(3, 5) : std::string_view{};

    std::int32_t number = 0;
    if (const auto read = ReadIntText(numberPart)) {
        number = *read;
    } else if (strict) {
        Refuse(numberPart, "integer value");
    }
    // A wider number would shift into the facility code or the flags.
    if (number < 0 || number > 0xFFFF) {
        if (strict)
            Refuse(numberPart, "card number");
        return 0;
    }

    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(number));
    const std::string hex = "$" + std::string(facility) + digits + "01";
    if (const auto value = ReadIntText(hex))
        return static_cast<std::uint32_t>(*value);
    if (strict)
        Refuse(hex, "integer value");
    return 0;
}
