#include "data/CardCode.h"
#include "net/site/AclJson.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

std::uint32_t Card(const char* text) {
    return CardFromText(text, CardTextMode::Strict);
}

// Two doors; Ann opens the front, Bob both.
TSiteCardList Site() {
    TSiteCardList list;
    list.Doors = {{0x00AB, "Front"}, {0x1A2B, "Store"}};
    list.Cards = {{Card("0C:00001"), "Ann", "a1", "", "", {true, false}},
                  {Card("0C:00002"), "Bob", "", "", "", {true, true}}};
    return list;
}

QJsonObject Json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

TEST(AclWantedList, WholeListsAndDeltasOnTheCurrentList) {
    const struct {
        const char* request;
        std::vector<TSiteCard> cards;
        std::vector<std::uint16_t> doors;
    } cases[] = {
        // A whole list replaces every row; a door a row does not name is closed to it.
        {R"({"cards": [{"card": "0C:00003", "name": "Cy", "doors": {"1A2B": true}}]})",
         {{Card("0C:00003"), "Cy", "", "", "", {false, true}}},
         {0x00AB, 0x1A2B}},
        // Columns named: the store is left as it is.
        {R"({"doors": ["00AB"], "cards": [{"card": "0C:00002", "doors": {"00AB": true}}]})",
         {{Card("0C:00002"), "", "", "", "", {true}}},
         {0x00AB}},
        // add: a new card, and a card there already takes the row as given.
        {R"({"add": [{"card": "0C:00003", "name": "Cy"},
                     {"card": "0C:00001", "name": "Ann", "doors": {"1A2B": true}}]})",
         {{Card("0C:00001"), "Ann", "", "", "", {false, true}},
          {Card("0C:00002"), "Bob", "", "", "", {true, true}},
          {Card("0C:00003"), "Cy", "", "", "", {false, false}}},
         {0x00AB, 0x1A2B}},
        // change: only what it names; remove: gone, and a card not there is no error.
        {R"({"change": [{"card": "0C:00001", "udf2": "x", "doors": {"1A2B": true}}],
             "remove": ["0C:00002", "0C:00009"]})",
         {{Card("0C:00001"), "Ann", "a1", "x", "", {true, true}}},
         {0x00AB, 0x1A2B}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const TSiteCardList wanted = AclWantedList(Site(), Json(c.request));
        EXPECT_EQ(wanted.Cards, c.cards);
        std::vector<std::uint16_t> doors;
        for (const TSiteDoor& d : wanted.Doors)
            doors.push_back(d.Serial);
        EXPECT_EQ(doors, c.doors);
    }
}

TEST(AclWantedList, RefusesWhatItCannotCarryOutWhole) {
    const struct {
        const char* request;
        const char* reason;
    } cases[] = {
        {R"({"cards": [{"card": "0C:00003"}, {"card": "0c:00003"}]})",
         "cards[1]: card 0C:00003 is in the list twice"},
        {R"({"cards": [{"card": "0C:0000x"}]})", "cards[0]: '0C:0000x' is not a card (FF:NNNNN)"},
        {R"({"cards": [{"card": "0C:00003", "doors": {"00ab": true}}]})",
         "cards[0]: door 00ab is not in the list"},
        {R"({"cards": [{"card": "0C:00003", "doors": {"00AB": "Y"}}]})",
         "cards[0]: door 00AB must be true or false"},
        {R"({"cards": [{"card": "0C:00003", "name": "A;B"}]})",
         "'name' holds a ';', which the card list refuses"},
        {R"({"cards": [{"card": "0C:00003", "pin": 1}]})", "unknown field 'pin'"},
        {R"({"doors": ["9999"], "cards": []})", "door '9999' is not a controller of the site"},
        {R"({"change": [{"card": "0C:00009"}]})", "change[0]: card 0C:00009 is not in the list"},
        {R"({"cards": [], "remove": ["0C:00001"]})",
         "a whole list ('cards') or a delta ('add', 'change', 'remove'), not both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        try {
            AclWantedList(Site(), Json(c.request));
            ADD_FAILURE() << "not refused";
        } catch (const CommandRefused& e) {
            EXPECT_EQ(std::string(e.what()), c.reason);
        }
    }
}

// A list larger than one answer comes in pages that chain and read back as the whole.
TEST(AclListPage, PagesWithinTheBoundReadBackAsTheList) {
    TSiteCardList list = Site();
    for (int i = 0; i < 50; ++i)
        list.Cards.push_back({Card("0D:00100") + (static_cast<std::uint32_t>(i) << 8),
                              "Person " + std::to_string(i),
                              "",
                              "",
                              "",
                              {i % 2 == 0, true}});
    const std::vector<int> unread{0, 7};
    TSiteCardList back;
    std::vector<int> unreadBack;
    std::size_t from = 0;
    int pages = 0;
    for (;; ++pages) {
        const QJsonObject page = AclListPage(list, unread, from, 2000);
        EXPECT_LE(QJsonDocument(page).toJson(QJsonDocument::Compact).size(), 2000);
        QString why;
        ASSERT_TRUE(ReadAclListPage(page, back, unreadBack, why)) << why.toStdString();
        if (!page.contains(QStringLiteral("next")))
            break;
        from = static_cast<std::size_t>(page.value(QStringLiteral("next")).toInteger());
    }
    EXPECT_GT(pages, 2);
    EXPECT_EQ(back, list);
    EXPECT_EQ(unreadBack, unread);
}

TEST(DoorCompareJson, ReadsBackWithoutTheEdit) {
    TDoorCompare d;
    d.Serial = 0x00AB;
    d.Name = "Front";
    d.Unread = 2;
    d.Added = {{0, Card("0C:00003")}};
    d.Removed = {{4, Card("0C:00001")}};
    d.Changed = {{1, Card("0C:00002")}};
    d.Unchanged = 7;
    d.NoRoom = {Card("0C:00004")};
    d.Unsent = {{5, Card("0C:00005")}, {6, 0}}; // a card, and a removal, not sent yet
    d.Edit.Sends[0] = true;
    TDoorCompare back = DoorCompareFromJson(DoorCompareJson(d));
    d.Edit = {};
    EXPECT_EQ(back.Serial, d.Serial);
    EXPECT_EQ(back.Name, d.Name);
    EXPECT_EQ(back.Unread, d.Unread);
    EXPECT_EQ(back.Added, d.Added);
    EXPECT_EQ(back.Removed, d.Removed);
    EXPECT_EQ(back.Changed, d.Changed);
    EXPECT_EQ(back.Unchanged, d.Unchanged);
    EXPECT_EQ(back.NoRoom, d.NoRoom);
    EXPECT_EQ(back.Unsent, d.Unsent);
}

} // namespace
