#include "engine/ApplyProgress.h"

#include <gtest/gtest.h>

namespace {

// Door 0A01 with 100 writes, 0A02 with 20: the line takes them in turn, so 0A02 is done once
// both have made its 10 left, and 0A01 only at the end of all.
TEST(ApplyProgress, EachDoorIsDoneOnceTheLineHasMadeItsTurnsAndTheOthers) {
    TApplyProgress p;
    p.Start({{0x0A01, 100}, {0x0A02, 20}}, 5000);
    EXPECT_EQ(p.Total(), 120);
    EXPECT_FALSE(p.MsLeft()) << "no write seen done yet";
    EXPECT_FALSE(p.Doors()[0].msLeft);

    p.Update({{0x0A01, 90}, {0x0A02, 10}}, 6000); // 20 writes in a second
    ASSERT_EQ(p.Rate(), 20.0);
    EXPECT_EQ(p.Left(), 100);
    EXPECT_EQ(p.MsLeft(), 5000);
    EXPECT_EQ(p.Doors()[0].msLeft, 5000);
    EXPECT_EQ(p.Doors()[1].msLeft, 1000);

    // 0A02 done (left out: nothing left); 0A01 given 30 more meanwhile counts them as more to do.
    p.Update({{0x0A01, 110}}, 7000);
    EXPECT_EQ(p.Doors()[0].total, 110);
    EXPECT_EQ(p.Doors()[1].left, 0);
    EXPECT_EQ(p.Doors()[1].msLeft, 0);
    EXPECT_EQ(p.Total() - p.Left(), 20);
    EXPECT_EQ(p.MsLeft(), 11000); // 110 at 10 a second

    p.Update({}, 9000);
    EXPECT_EQ(p.MsLeft(), 0);
}

TEST(ApplyProgress, DurationsInMinutesAndHoursRoundedUp) {
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {{0, "0:00"}, {1, "0:01"}, {65000, "1:05"}, {64001, "1:05"}, {3723000, "1:02:03"}};
    for (const auto& k : cases)
        EXPECT_EQ(DurationText(k.ms), k.text) << k.ms;
}

} // namespace
