/*
 * Checks that ParseCtrlList keeps entries and serials in step: blank lines take no place, while a
 * line that is no serial keeps its place with serial 0.
 */
#include "data/CtrlList.h"

#include <gtest/gtest.h>

namespace {

TEST(CtrlList, ReadsEachLinesSerial) {
    // The mark has a string literal of its own because a hex escape runs on over following hex
    // digits and would swallow 00AB.
    const struct {
        const char* name;
        std::string_view text;
        std::uint16_t first, second;
    } cases[] = {
        {"CR LF", "00AB\r\n1A2B\r\n", 0x00AB, 0x1A2B},
        {"blank lines skipped", "\r\n00AB\n \n1A2B", 0x00AB, 0x1A2B},
        // As a Windows editor saves UTF-8: the mark is no part of the first serial.
        {"byte order mark",
         "\xEF\xBB\xBF"
         "00AB\r\n1A2B\r\n",
         0x00AB, 0x1A2B},
        {"not a serial", "zz\r\n1A2B\r\n", 0, 0x1A2B},
    };
    for (const auto& c : cases) {
        const CtrlList list = ParseCtrlList(c.text);
        EXPECT_EQ(list.entries.size(), 2) << c.name;
        EXPECT_EQ(list.serials[0], c.first) << c.name;
        EXPECT_EQ(list.serials[1], c.second) << c.name;
        EXPECT_EQ(list.entries.value(0).startsWith(QChar(0xFEFF)), false) << c.name;
    }
}

} // namespace
