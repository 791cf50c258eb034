/*
 * Checks the path between a site's card list and the door records: records become one list, the
 * list becomes CSV text, the text parses back to a list, and a compare with the records yields one
 * result per door holding an edit. Comparing and revoking only prepare; a record changes when its
 * edit goes through ApplyRecordEdit. Positions still marked for sending count in the next compare,
 * so the tests clear those marks by hand to play the controller's part.
 */
#include "data/CardCode.h"
#include "data/RecordEdit.h"
#include "data/SiteCards.h"
#include "support/KnownController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A card value holds the facility in its top byte, the number in the middle two bytes and flags in
// the lowest, with bit 0 set for a valid card: "0C:00010" gives 0x0C000A01. The tests derive flag
// variants from this with | 2u and & ~1u.
std::uint32_t Card(const char* text) {
    return CardFromText(text, CardTextMode::Strict);
}

void Put(TSystemRec& rec, int position, std::uint32_t card, const char* name = "") {
    rec.Users[position].Card = card;
    rec.Users[position].Name.set(name);
}

// Controllers as read completely: named, nothing pending.
class SiteCardsTest : public ::testing::Test {
protected:
    // The record lives behind a unique_ptr, so the returned reference stays good when a later call
    // grows the vector. The loop pairs doors and records by index, which holds only while both
    // vectors have the same length: a door without a record has to be pushed after the last call
    // of this method, or the pointers shift by one.
    TSystemRec& door(std::uint16_t serial, const char* name) {
        recs.push_back(ZeroRecord());
        recs.back()->Name.set(name);
        doors.push_back({serial, nullptr});
        for (std::size_t i = 0; i < recs.size(); ++i)
            doors[i].Rec = recs[i].get();
        return *recs.back();
    }
    std::vector<TDoorCompare> compare(const std::string& csv) {
        const TSiteCsv parsed = ParseSiteCardsCsv(csv);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(parsed.Errors.empty()) << parsed.Errors.front().Text();
        return CompareSiteCards(parsed.List, doors);
    }

    std::vector<std::unique_ptr<TSystemRec>> recs;
    std::vector<TDoorRecord> doors;
};

TEST_F(SiteCardsTest, ExportHasARowPerCardAndAColumnPerDoorAndParsesBackToTheSameList) {
    TSystemRec& front = door(0x00AB, "Front; main");
    TSystemRec& store = door(0x1A2B, "");
    Put(front, 4, Card("0C:00002"), "=cmd|' /C calc'!A0");
    front.Users[4].Udf1.set("a;b");
    // This text already begins with an apostrophe before a sign, so the export adds a second one;
    // the import takes off just one and gets the stored text back.
    front.Users[4].Udf3.set("'-5");
    Put(front, 9, Card("0C:00001") | 2u, "Ann");         // flags as read stay out of the list
    Put(store, 0, Card("0C:00001"), "Ann at the store"); // the first door's texts win
    Put(store, 1, Card("0C:00002") & ~1u, "deleted");    // not a valid card
    Put(store, 2, Card("AB:65535"), "@home");
    store.Users[3].Card = Card("AB:00007");
    store.Users[3].ReadPending = 1; // not read: unknown

    const TSiteCardList list = SiteCardsOf(doors);
    const std::string csv = SiteCardsToCsv(list);
    // Each field ends in a semicolon, so one inside a text becomes a comma. A door's heading is
    // its serial in four hex digits plus the name if it has one. An empty door field means that
    // the door does not have the card: AB:65535 is blank under 00AB and Y under 1A2B.
    EXPECT_EQ(csv, "Card;Name;UDF1;UDF2;UDF3;00AB Front, main;1A2B;\r\n"
                   "0C:00001;Ann;;;;Y;Y;\r\n"
                   "0C:00002;'=cmd|' /C calc'!A0;a,b;;''-5;Y;;\r\n"
                   "AB:65535;'@home;;;;;Y;\r\n");

    const TSiteCsv back = ParseSiteCardsCsv(csv);
    ASSERT_TRUE(back.Errors.empty()) << back.Errors.front().Text();
    EXPECT_EQ(back.List.Cards.size(), 3u);
    EXPECT_EQ(back.List.Cards[1].Name, "=cmd|' /C calc'!A0");
    EXPECT_EQ(back.List.Cards[1].Udf1, "a,b");
    EXPECT_EQ(back.List.Cards[1].Udf3, "'-5");
    EXPECT_EQ(back.List.Cards[2].Name, "@home");
    EXPECT_EQ(back.List.Doors[0], (TSiteDoor{0x00AB, "Front, main"}));
    TSiteCardList expected = list;
    expected.Cards[1].Udf1 = "a,b";
    EXPECT_EQ(back.List.Cards, expected.Cards);
}

TEST(SiteCardsCsv, ParseNamesEveryBadFieldByLineAndHeading) {
    const std::string header = "Card;Name;UDF1;UDF2;UDF3;00AB Front;1a2b;\r\n";
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> errors;
    } cases[] = {
        {"empty file", "", {"line 1: no header"}},
        {"users CSV instead",
         "Position;Card;Name;UDF1;UDF2;UDF3;\r\n",
         {"line 1, field Position: the heading here is Card",
          "line 1, field Card: the heading here is Name",
          "line 1, field Name: the heading here is UDF1",
          "line 1, field UDF1: the heading here is UDF2",
          "line 1, field UDF2: the heading here is UDF3",
          "line 1, field UDF3: not a controller's serial and name"}},
        {"door heading without serial",
         "card;name;udf1;udf2;udf3;Front;00AB;AB;\r\n",
         {"line 1, field Front: not a controller's serial and name",
          "line 1, field AB: the controller has a column already"}},
        {"bad fields",
         header + "0C:1234x;Ann;;;;Y;;\r\n" + ";Bob;;;;;Y;\n" + "0C:00001;Cy;;;;Y;N;\r\n" +
             "0C:00001;Di;;;;;;\r" + "0C:00002;Ed;;;;Y;\r\n" + "\r\n" + "0C:00003;Fay;;;;y; Y ;",
         {"line 2, field Card: '0C:1234x' is not a card (FF:NNNNN)", "line 3, field Card: no card",
          "line 4, field 1a2b: 'N' where Y or nothing goes",
          "line 5, field Card: 0C:00001 is on line 4 already",
          "line 6: 6 fields where the header has 7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TSiteCsv csv = ParseSiteCardsCsv(c.bytes);
        std::vector<std::string> errors;
        for (const TSiteCsvError& e : csv.Errors)
            errors.push_back(e.Text());
        EXPECT_EQ(errors, c.errors);
    }
    // Only lines without an error count, so that a bad line changes no door.
    const TSiteCsv last = ParseSiteCardsCsv(cases[3].bytes);
    ASSERT_EQ(last.List.Cards.size(), 1u);
    EXPECT_EQ(last.List.Cards[0], (TSiteCard{Card("0C:00003"), "Fay", "", "", "", {true, true}}));
}

TEST_F(SiteCardsTest, CompareKeepsPositionsTakesTheLowestFreeAndChangesTexts) {
    TSystemRec& front = door(0x00AB, "Front");
    Put(front, 0, Card("0C:00010"), "Gone");
    Put(front, 2, Card("0C:00011") | 2u, "Kept"); // the controller's flags stay
    Put(front, 5, Card("0C:00012"), "Old name");
    // The same card again at a higher position: position 2 keeps it and this one is removed.
    Put(front, 6, Card("0C:00011"), "Kept twice");
    // Card 0 and a card without bit 0 both make a position free, whatever text is left there.
    Put(front, 1, 0, "left after a delete");
    front.Users[3].Card = Card("0C:00099") & ~1u;

    // Free after the removals are 0, 1, 3, 4, 6 and everything above, so the new cards 0C:00030,
    // 0C:00031 and 0C:00032 land at 0, 1 and 3.
    const auto result = compare("Card;Name;UDF1;UDF2;UDF3;00AB;\r\n"
                                "0C:00012;New name;x;;;Y;\r\n"
                                "0C:00030;First new;;;;Y;\r\n"
                                "0C:00011;Kept;;;;Y;\r\n"
                                "0C:00031;Second new;;;;Y;\r\n"
                                "0C:00032;Third new;;;;Y;\r\n");
    ASSERT_EQ(result.size(), 1u);
    const TDoorCompare& d = result[0];
    EXPECT_EQ(d.Name, "Front");
    EXPECT_EQ(d.Removed, (std::vector<TCardAt>{{0, Card("0C:00010")}, {6, Card("0C:00011")}}));
    EXPECT_EQ(d.Changed, (std::vector<TCardAt>{{5, Card("0C:00012")}}));
    // Only position 2: flag bit 1 in the record is no difference, and position 5 is counted under
    // Changed.
    EXPECT_EQ(d.Unchanged, 1u);
    // Positions freed by the removals are free too; the new cards go in the file's order.
    EXPECT_EQ(d.Added, (std::vector<TCardAt>{
                           {0, Card("0C:00030")}, {1, Card("0C:00031")}, {3, Card("0C:00032")}}));
    EXPECT_TRUE(d.NoRoom.empty());

    // Applied, the record holds the list, only changed cards are sent, and a second compare of
    // the same file finds nothing to do.
    const TEditMarks marks = ApplyRecordEdit(front, d.Edit);
    std::vector<int> sent;
    for (int p = 0; p < kUserCount; ++p) {
        if (marks.Sends[static_cast<std::size_t>(p)])
            sent.push_back(p);
    }
    // Positions 0, 1 and 3 got a card and 6 lost one. Position 5 changed only in its texts, so it
    // needs no sending.
    EXPECT_EQ(sent, (std::vector<int>{0, 1, 3, 6}));
    EXPECT_EQ(front.Users[2].Card, Card("0C:00011") | 2u);
    EXPECT_EQ(front.Users[5].Name.str(), "New name");
    EXPECT_EQ(front.Users[5].Udf1.str(), "x");
    EXPECT_EQ(front.Users[6].Card, 0u);
    EXPECT_EQ(front.Users[6].Name.str(), "Kept twice") << "a removal keeps the texts as Delete";
    EXPECT_EQ(front.Users[3].Name.str(), "Third new");
    const std::string same = "Card;Name;UDF1;UDF2;UDF3;00AB;\r\n"
                             "0C:00012;New name;x;;;Y;\r\n"
                             "0C:00030;First new;;;;Y;\r\n"
                             "0C:00011;Kept;;;;Y;\r\n"
                             "0C:00031;Second new;;;;Y;\r\n"
                             "0C:00032;Third new;;;;Y;\r\n";

    // Until the controller holds them, the positions still to be sent are its share again:
    // sent once more, and not counted as unchanged.
    const auto unsent = compare(same);
    EXPECT_TRUE(unsent[0].OnlyUnsent());
    EXPECT_EQ(unsent[0].Unsent,
              (std::vector<TCardAt>{
                  {0, Card("0C:00030")}, {1, Card("0C:00031")}, {3, Card("0C:00032")}, {6, 0}}));
    // Of the five listed cards three are still unsent, which leaves those at 2 and 5.
    EXPECT_EQ(unsent[0].Unchanged, 2u);
    EXPECT_EQ(ApplyRecordEdit(front, unsent[0].Edit).Sends, marks.Sends);
    EXPECT_EQ(front.Users[6].Name.str(), "Kept twice");

    // Sent: nothing left to do.
    for (auto& u : front.Users)
        u.SendPending = 0;
    for (const TDoorCompare& again : compare(SiteCardsToCsv(SiteCardsOf(doors)))) {
        EXPECT_FALSE(again.Differs());
    }
    const auto second = compare(same);
    EXPECT_FALSE(second[0].Differs());
    EXPECT_EQ(second[0].Unchanged, 5u);
}

TEST_F(SiteCardsTest, AFullDoorNamesTheCardsItCannotTakeWhileTheOthersGetTheirShare) {
    TSystemRec& full = door(0x0001, "Full");
    for (int p = 0; p < kUserCount; ++p)
        Put(full, p, (static_cast<std::uint32_t>(p + 1) << 8) | 1u);
    TSystemRec& unread = door(0x0002, "Unread");
    // One unread position is enough for the door to get nothing, although its other 511 are free.
    unread.Users[7].ReadPending = 1;
    door(0x0003, "Not in the file");
    TSystemRec& room = door(0x0004, "Room");

    // Only the full door goes into the list at first, so its cards carry one door flag. Two doors
    // are then added by hand, and each card needs one flag per entry of Doors, in the same order.
    TSiteCardList list = SiteCardsOf(std::span(doors).first(1));
    list.Doors.push_back({0x0002, ""});
    list.Doors.push_back({0x0004, ""});
    for (TSiteCard& c : list.Cards)
        c.Doors = {true, false, false};
    for (const char* text : {"0D:00001", "0D:00002"})
        list.Cards.push_back({Card(text), "new", "", "", "", {true, true, true}});

    // One result comes back per entry of doors, not per column of the list, hence four results for
    // three columns.
    const auto result = CompareSiteCards(list, doors);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0].NoRoom, (std::vector<std::uint32_t>{Card("0D:00001"), Card("0D:00002")}));
    EXPECT_TRUE(result[0].Added.empty());
    EXPECT_EQ(result[0].Unchanged, 512u);
    EXPECT_FALSE(result[0].Differs());
    EXPECT_EQ(result[1].Unread, 1);
    EXPECT_FALSE(result[1].Differs()) << "an unread door gets nothing";
    EXPECT_FALSE(result[2].InList);
    EXPECT_FALSE(result[2].Differs());
    EXPECT_EQ(result[3].Added,
              (std::vector<TCardAt>{{0, Card("0D:00001")}, {1, Card("0D:00002")}}));
    EXPECT_EQ(room.Users[0].Card, 0u) << "the compare changes no record";
}

TEST_F(SiteCardsTest, RevokeRemovesTheCardWhereverItIsKnown) {
    const std::uint32_t lost = Card("0C:00042");
    TSystemRec& a = door(0x00AB, "A");
    // Flag bit 1 does not hide the card: the match ignores it, and Removed reports the value with
    // its flags as stored.
    Put(a, 3, lost | 2u, "Lost");
    Put(a, 9, lost, "Lost again");
    Put(a, 10, Card("0C:00043"), "Other");
    TSystemRec& b = door(0x1A2B, "B");
    Put(b, 0, lost, "Lost");
    Put(b, 1, lost);
    b.Users[1].ReadPending = 1; // may hold another card by now
    door(0x2C3D, "C");
    doors.push_back({0x3D4E, nullptr}); // no system file

    const auto result = RevokeCard(lost, doors);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0].Removed, (std::vector<TCardAt>{{3, lost | 2u}, {9, lost}}));
    EXPECT_EQ(result[1].Removed, (std::vector<TCardAt>{{0, lost}}));
    EXPECT_EQ(result[1].Unread, 1);
    EXPECT_FALSE(result[2].Differs());
    EXPECT_EQ(result[3].Unread, kUserCount);
    EXPECT_FALSE(result[3].Differs());

    ApplyRecordEdit(a, result[0].Edit);
    ApplyRecordEdit(b, result[1].Edit);
    EXPECT_EQ(a.Users[3].Card, 0u);
    // A removal zeroes the card and also marks the position for sending, so that the controller is
    // told to drop it too.
    EXPECT_EQ(a.Users[3].SendPending, 1);
    EXPECT_EQ(a.Users[9].Card, 0u);
    EXPECT_EQ(a.Users[10].Card, Card("0C:00043"));
    EXPECT_EQ(a.Users[10].SendPending, 0);
    EXPECT_EQ(b.Users[0].Card, 0u);
    EXPECT_EQ(b.Users[1].Card, lost);
    EXPECT_EQ(b.Users[1].SendPending, 0);

    // Revoked again before the controllers were given the removals: nothing is found to
    // remove, yet the removals are the share, sent again.
    const auto again = RevokeCard(lost, doors);
    EXPECT_EQ(again[0].Unsent, (std::vector<TCardAt>{{3, 0}, {9, 0}}));
    EXPECT_EQ(again[1].Unsent, (std::vector<TCardAt>{{0, 0}}));
    EXPECT_TRUE(again[0].OnlyUnsent() && again[1].OnlyUnsent());
    EXPECT_FALSE(again[2].Differs());
    for (TSystemRec* r : {&a, &b})
        for (auto& u : r->Users)
            u.SendPending = 0;
    for (const TDoorCompare& d : RevokeCard(lost, doors)) {
        EXPECT_FALSE(d.Differs());
    }
}

} // namespace
