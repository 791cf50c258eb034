/*
 * Checks the conversion between a 32-bit card value and its text, in both directions. The top byte
 * is the facility code, the two middle bytes are the card number and the low byte holds flags, so
 * 0x0C303901 is facility 0C, number 0x3039 = 12345. One table drives the strict reader and the
 * field reader over the same texts, and a last test feeds the output of CardToText back into both.
 */
#include "data/CardCode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Bit 0 of the flags decides whether there is a card to show: flags 01, 03 and FF give text, 00
// and FE give none. The facility is printed as two hex digits and the number as five decimal ones.
TEST(CardCode, CardToTextShowsFacilityAndNumberOfValidCards) {
    const struct {
        std::uint32_t card;
        const char* text;
    } cases[] = {
        {0x0C303901, "0C:12345"}, {0x0C303900, ""},         {0x00000000, ""},
        {0xFFFFFFFF, "FF:65535"}, {0x00000001, "00:00000"}, {0xAB000103, "AB:00001"},
        {0x00FFFFFE, ""},         {0x0A271001, "0A:10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "card 0x" << c.card);
        EXPECT_EQ(CardToText(c.card), c.text);
    }
}

struct FromTextCase {
    std::string text;
    std::uint32_t strictValue;
    const char* strictError;            // nullptr: strict converts to strictValue
    std::optional<std::uint32_t> field; // CardFromField: nothing when it is no card
};

// The trailing blank in '0C:12345 ' is the ninth character and is not looked at, whereas in
// '0C:1234 ' it is the eighth and spoils the number.
const FromTextCase kFromText[] = {
    {"0C:12345", 0x0C303901, nullptr, 0x0C303901},
    {"AB:00001", 0xAB000101, nullptr, 0xAB000101},
    {"00:00000", 0x00000001, nullptr, 0x00000001},
    {"ff:65535", 0xFFFFFF01, nullptr, 0xFFFFFF01},
    {"0c:00010", 0x0C000A01, nullptr, 0x0C000A01},
    {"0C-12345", 0x0C303901, nullptr, 0x0C303901},
    {"0C:7", 0x0C000701, nullptr, 0x0C000701},
    {"0C:$FFFF", 0x0CFFFF01, nullptr, 0x0CFFFF01},
    // blanks: the number part is characters 4 to 8, read as integer text
    {"0C: 1234", 0x0C04D201, nullptr, 0x0C04D201},
    {"0C:12345 ", 0x0C303901, nullptr, 0x0C303901},
    {"0C:1234 ", 0, "'1234 ' is not a valid integer value", std::nullopt},
    // an unreadable number part is no card 0C:00000
    {"0C:12a45", 0, "'12a45' is not a valid integer value", std::nullopt},
    {"0C:", 0, "'' is not a valid integer value", std::nullopt},
    {"00:00:01", 0, "'00:01' is not a valid integer value", std::nullopt}, // a spreadsheet's time
    // an unreadable facility code
    {"G1:00001", 0, "'$G1000101' is not a valid integer value", std::nullopt},
    {" C:00001", 0, "'$ C000101' is not a valid integer value", std::nullopt},
    // numbers a card cannot hold never shift into the facility code
    {"0C:65536", 0, "'65536' is not a valid card number", std::nullopt},
    {"00:99999", 0, "'99999' is not a valid card number", std::nullopt},
    {"0C:-1", 0, "'-1' is not a valid card number", std::nullopt},
    {"FF:-0", 0xFF000001, nullptr, 0xFF000001},
    // nothing there: no card in a file's field
    {"", 0, "'' is not a valid integer value", 0},
    {"   ", 0, "'' is not a valid integer value", 0},
    {" \t\r", 0, "'' is not a valid integer value", 0},
};

TEST(CardCode, CardFromTextAndFromAFilesField) {
    for (const FromTextCase& c : kFromText) {
        SCOPED_TRACE("text '" + c.text + "'");
        // The field reader reports through its result instead of throwing: a blank field is card 0
        // and text that is no card is nullopt, so a caller can tell the two apart.
        EXPECT_EQ(CardFromField(c.text), c.field);
        if (c.strictError == nullptr) {
            EXPECT_EQ(CardFromText(c.text, CardTextMode::Strict), c.strictValue);
            continue;
        }
        try {
            const std::uint32_t v = CardFromText(c.text, CardTextMode::Strict);
            ADD_FAILURE() << "strict gave 0x" << std::hex << v << " instead of an error";
        } catch (const ConvertError& e) {
            EXPECT_STREQ(e.what(), c.strictError);
        }
    }
}

TEST(CardCode, TextOfAValidCardReadsBackWithFlagsOne) {
    for (std::uint32_t facility : {0x00u, 0x0Cu, 0xA0u, 0xFFu}) {
        for (std::uint32_t number : {0u, 1u, 9999u, 10000u, 65535u}) {
            // The text has no room for the flags, so 0x83 comes back as 01: 0C with 9999 is stored
            // as 0x0C270F83, shown as 0C:09999 and read as 0x0C270F01.
            const std::uint32_t stored = facility << 24 | number << 8 | 0x83u;
            const std::string text = CardToText(stored);
            SCOPED_TRACE(text);
            const std::uint32_t expected = (stored & 0xFFFFFF00u) | 0x01u;
            EXPECT_EQ(CardFromText(text, CardTextMode::Strict), expected);
            EXPECT_EQ(CardFromField(text), expected);
        }
    }
}

} // namespace
