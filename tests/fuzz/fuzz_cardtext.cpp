// Card text, strictly and as a file's field: a read card is never shifted, no card is made
// out of a text that is not one, and a card's text reads back.
#include "FuzzCheck.h"
#include "data/CardCode.h"

#include <cstring>
#include <optional>

namespace {

std::optional<std::uint32_t> Strict(std::string_view text) {
    try {
        return CardFromText(text, CardTextMode::Strict);
    } catch (const ConvertError& e) {
        // The message quotes the text, which ends it early at a NUL byte.
        FUZZ_CHECK(text.find('\0') != std::string_view::npos ||
                   std::strstr(e.what(), "is not a valid") != nullptr);
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = AsText(data, size);
    const auto strict = Strict(text);
    const auto field = CardFromField(text);
    if (strict) {
        FUZZ_CHECK((*strict & 0xFFu) == 0x01);
        FUZZ_CHECK(field == strict);
    }
    // A field gives a card only where the strict reading does: none out of nothing.
    FUZZ_CHECK(!field || *field == 0 || field == strict);

    if (size >= 4) {
        std::uint32_t card;
        std::memcpy(&card, data, 4);
        card |= 1u;
        const std::string shown = CardToText(card);
        FUZZ_CHECK(shown.size() == 8);
        FUZZ_CHECK(Strict(shown) == ((card & 0xFFFFFF00u) | 1u));
    }
    return 0;
}
