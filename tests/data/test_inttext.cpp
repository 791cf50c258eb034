/*
 * Runs one table of texts through ReadIntText, which gives a signed 32-bit value or nullopt, so
 * that unreadable text is not mistaken for 0.
 */
#include "data/IntText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct IntCase {
    const char* text;
    std::optional<std::int32_t> value; // nullopt: unreadable
};

// A decimal number must lie within the signed range, but a hexadecimal one fills the 32 bits as a
// pattern: $80000000 is the lowest value and $FFFFFFFF is -1. Leading zeros do not count, so
// $000000000FF is 255, while $100000000 needs 33 bits and fails. A tab is not skipped as a blank
// is.
const IntCase kIntCases[] = {
    // decimal, signs and the 32-bit limits
    {"0", 0},
    {"42", 42},
    {"+42", 42},
    {"-42", -42},
    {"-0", 0},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"007", 7},
    // every hexadecimal prefix, both digit cases
    {"$1f", 31},
    {"x1F", 31},
    {"X1f", 31},
    {"0x1F", 31},
    {"0XaB", 171},
    {"$FFFFFFFF", -1},
    {"$80000000", INT32_MIN},
    {"-$1", -1},
    {"+$10", 16},
    {"$000000000FF", 255},
    {"$100000000", std::nullopt},
    {"$1G", std::nullopt},
    // blanks: leading ones are skipped, nothing may follow the digits
    {"   12", 12},
    {"  -$A", -10},
    {"12 ", std::nullopt},
    {"$C ", std::nullopt},
    {"- 1", std::nullopt},
    {"$ 1", std::nullopt},
    {"\t12", std::nullopt},
    // nothing to read
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"-X", std::nullopt},
    {"--1", std::nullopt},
    {"1.0", std::nullopt},
    {"12a45", std::nullopt},
};

TEST(IntText, ReadsTheOneIntegerSyntax) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(ReadIntText(c.text), c.value);
    }
}

} // namespace
