/*
 * Checks how many seconds UtcOffsetAt puts local time ahead of UTC on a given date, under a fixed
 * TZ setting that the fixture installs and puts back.
 */
#include "data/LocalZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

void SetZone(const char* zone) {
#ifdef _WIN32
    ::_putenv_s("TZ", zone);
    ::_tzset();
#else
    if (zone[0] == '\0')
        ::unsetenv("TZ");
    else
        ::setenv("TZ", zone, 1);
    ::tzset();
#endif
}

// The PC's zone set for one test: Central Europe, one hour ahead in winter and two in summer.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        // The text is copied because setting TZ may invalidate the pointer that getenv returned.
        if (const char* zone = std::getenv("TZ"))
            m_saved = zone;
        // In this notation the sign counts west of Greenwich, so -1 is one hour ahead of UTC.
        SetZone("CET-1CEST");
    }
    void TearDown() override { SetZone(m_saved ? m_saved->c_str() : ""); }

private:
    std::optional<std::string> m_saved;
};

std::tm Wall(int year, int month, int day, int hour) {
    // tm_isdst stays 0 for both dates, yet July expects 7200, so the summer hour must come from
    // the date.
    std::tm wall{};
    wall.tm_year = year - 1900;
    wall.tm_mon = month - 1;
    wall.tm_mday = day;
    wall.tm_hour = hour;
    return wall;
}

TEST_F(LocalZone, TheOffsetFollowsSummerTime) {
    EXPECT_EQ(UtcOffsetAt(Wall(2026, 1, 15, 12)), 3600);
    EXPECT_EQ(UtcOffsetAt(Wall(2026, 7, 15, 12)), 7200);
}

} // namespace
