#include "data/CardCode.h"
#include "net/client/SiteLines.h"
#include "net/site/AclJson.h"
#include "net/site/SiteTopics.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

std::uint32_t Card(const char* text) {
    return CardFromText(text, CardTextMode::Strict);
}

QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

TEST(SiteLines, TheSiteIsOnlineWhileAnyOfItsLinesIs) {
    EXPECT_EQ(StatusTopic("north", ""), "tarvik/north/status") << "one line: as ever";
    EXPECT_EQ(StatusTopic("north", "b"), "tarvik/north/lines/b/status");
    EXPECT_EQ(LineOfStatus("north", "tarvik/north/lines/b/status"), QString("b"));
    for (const char* other :
         {"tarvik/north/status", "tarvik/north/lines//status", "tarvik/south/lines/b/status",
          "tarvik/north/lines/b/c/status", "tarvik/north/00AB/status"})
        EXPECT_EQ(LineOfStatus("north", other), std::nullopt) << other;

    TSiteLines lines("north");
    EXPECT_FALSE(lines.Announced());
    EXPECT_FALSE(lines.Take("tarvik/north/00AB/status", "{}"));
    // A site of one line.
    ASSERT_TRUE(lines.Take("tarvik/north/status", "online"));
    EXPECT_EQ(lines.Running(), std::vector<QString>{""});
    // Lines came: the status a run of one line left says nothing of them.
    lines.Take("tarvik/north/lines/a/status", "online");
    lines.Take("tarvik/north/lines/b/status", "offline");
    EXPECT_EQ(lines.Running(), std::vector<QString>{"a"});
    EXPECT_TRUE(lines.Online());
    lines.Take("tarvik/north/lines/a/status", "offline");
    EXPECT_FALSE(lines.Online()) << "every line's will has come";
    lines.Take("tarvik/north/lines/b/status", "");
    EXPECT_EQ(lines.Text(), "a offline, b gone");
}

TEST(SiteLines, TheLinesListsMergeIntoTheSitesWithEachCardOnce) {
    TLineList a{"a", {}, {0}};
    a.List.Doors = {{0x00AB, "Front"}};
    a.List.Cards = {{Card("0C:00002"), "Bob", "", "", "", {true}}};
    TLineList b{"b", {}, {3, 0}};
    b.List.Doors = {{0x1A2B, "Store"}, {0x00AB, "Front again"}};
    b.List.Cards = {{Card("0C:00001"), "Ann", "", "", "", {true, false}},
                    {Card("0C:00002"), "Robert", "", "", "", {false, true}}};
    const TSiteListMerge m = MergeLineLists({a, b});
    EXPECT_EQ(m.List.Doors, (std::vector<TSiteDoor>{{0x00AB, "Front"}, {0x1A2B, "Store"}}));
    EXPECT_EQ(m.Unread, (std::vector<int>{0, 3}));
    // By card key as one line's list; the texts of the first line holding it; a door both
    // lines list is named and taken from the first.
    EXPECT_EQ(m.List.Cards,
              (std::vector<TSiteCard>{{Card("0C:00001"), "Ann", "", "", "", {false, true}},
                                      {Card("0C:00002"), "Bob", "", "", "", {true, false}}}));
    EXPECT_EQ(m.Twice, (std::vector<std::pair<std::uint16_t, QString>>{{0x00AB, "b"}}));
}

TEST(SiteLines, ALineTakesItsShareOfASiteWideList) {
    TSiteCardList here;
    here.Doors = {{0x00AB, "Front"}};
    here.Cards = {{Card("0C:00001"), "Ann", "", "", "", {true}}};
    const struct {
        const char* request;
        const char* share;
    } cases[] = {
        // The other line's columns and row doors are left out; a row for them alone stays, with
        // no door here.
        {R"({"doors": ["00AB", "1A2B"], "cards": [{"card": "0C:00001", "doors": {"1A2B": true}},
            {"card": "0C:00002", "doors": {"00AB": true, "1A2B": true}}]})",
         R"({"doors": ["00AB"], "cards": [{"card": "0C:00001", "doors": {}},
            {"card": "0C:00002", "doors": {"00AB": true}}]})"},
        // A change of a card no door here holds is the other line's.
        {R"({"change": [{"card": "0C:00009", "name": "Zed"}, {"card": "0C:00001", "name": "A"}],
            "remove": ["0C:00009"]})",
         R"({"change": [{"card": "0C:00001", "name": "A"}], "remove": ["0C:00009"]})"},
        // What does not read is left for the list's reading to refuse.
        {R"({"cards": [7]})", R"({"cards": [7]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(AclShareOfLine(Json(c.request), here), Json(c.share));
    }
    // The share reads as a list of this line's doors.
    const TSiteCardList wanted = AclWantedList(here, AclShareOfLine(Json(cases[0].request), here));
    EXPECT_EQ(wanted.Cards.size(), 2u);
}

} // namespace
