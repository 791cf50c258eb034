/*
 * Checks the CSV form of a controller's 512 users in both directions. The export writes one row
 * per position in order; the parser drops the first line and turns the following ones into entries
 * whose index is the position; applying them writes cards and texts into the record. A card of 0
 * empties its position, while a card that could not be read leaves the position as it was and is
 * listed as dropped. The pending marks are neither exported nor changed.
 */
#include "data/CardCode.h"
#include "data/UsersCsv.h"
#include "support/ZeroRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

const std::string kHeader = "Position;Card;Name;UDF1;UDF2;UDF3;\r\n";

TEST(UsersCsv, ExportOfAnEmptyRecordIsTheHeaderAndSixSemicolonsPerPosition) {
    const auto rec = ZeroRecord();
    std::string expected = kHeader;
    // Each of the six fields is closed by a semicolon, the last one too, so an empty position
    // still has its number and six of them.
    for (int p = 0; p < 512; ++p)
        expected += std::to_string(p) + ";;;;;;\r\n";
    EXPECT_EQ(UsersToCsv(*rec), expected);
}

TEST(UsersCsv, ExportWritesCardTextAndTheRecordsBytes) {
    const auto rec = ZeroRecord();
    // 0x04D2 is 1234 and the top byte is 0A, so this reads 0A:01234. The low byte holds flags;
    // with bit 0 clear, as in the next position, the card field is left empty while the texts are
    // still written.
    rec->Users[5].Card = 0x0A04D201;
    rec->Users[5].Name.set("Ann");
    rec->Users[6].Card = 0x0A04D200; // not a valid card
    rec->Users[6].Udf3.set("x");
    rec->Users[7].Card = 0xAB000103;
    rec->Users[7].Name.set("Caf\xE9 \x80");
    rec->Users[7].Udf1.set("a;b;");
    rec->Users[511].Udf2.set("last");
    rec->UdfCaption1.set("Dept");
    const std::string csv = UsersToCsv(*rec);

    EXPECT_EQ(csv.substr(0, kHeader.size()), kHeader);
    EXPECT_NE(
        csv.find("\r\n5;0A:01234;Ann;;;;\r\n6;;;;;x;\r\n7;AB:00001;Caf\xE9 \x80;a,b,;;;\r\n8;"),
        std::string::npos)
        << csv.substr(0, 200);
    EXPECT_TRUE(csv.ends_with("\r\n511;;;;last;;\r\n"));
}

std::string Line(int p, const std::string& fields) {
    return std::to_string(p) + ";" + fields + "\r\n";
}

TEST(UsersCsv, ReadingLines) {
    // The default entry has card 0, which clears a position when applied. That differs from
    // nullopt, which leaves the position alone.
    const TUserCsvLine empty{};
    const TUserCsvLine ann{0x0A04D201, "Ann", "u1", "u2", "u3"};
    // A field counts only once its semicolon is there: without the last one u3 is lost, and
    // "0;0A:01234" gives an empty entry rather than a bad card. The position comes from the order
    // of the lines, so a row numbered 77 right after the header fills position 0. A card number
    // may have fewer than five digits: "0c:7" becomes 0x0C000701.
    const struct {
        const char* what;
        std::string bytes;
        bool header;
        std::vector<TUserCsvLine> lines;
    } cases[] = {
        {"empty file", "", false, {}},
        {"header only", kHeader, true, {}},
        {"header without line break", "Position;Card;", true, {}},
        {"one blank line is the header", "\r\n", true, {}},
        {"a data line as the first line is dropped",
         Line(0, "0A:01234;Ann;u1;u2;u3;") + Line(1, "0A:01234;Ann;u1;u2;u3;"),
         true,
         {ann}},
        {"CR LF, LF and CR; last line without break",
         "h\n1;0A:01234;Ann;u1;u2;u3;\r2;;;;;;\r\n3;0A:01234;Ann;u1;u2;u3;",
         true,
         {ann, empty, ann}},
        {"blank line in the middle clears its position",
         kHeader + Line(0, "0A:01234;Ann;u1;u2;u3;") + "\r\n" + Line(2, "0A:01234;Ann;u1;u2;u3;"),
         true,
         {ann, empty, ann}},
        {"line without its last semicolon",
         kHeader + "0;0A:01234;Ann;u1;u2;u3",
         true,
         {{0x0A04D201, "Ann", "u1", "u2", ""}}},
        {"line without any semicolon", kHeader + "0A:01234 Ann", true, {empty}},
        {"card without its semicolon", kHeader + "0;0A:01234", true, {empty}},
        {"position field is ignored", kHeader + Line(77, "0A:01234;Ann;u1;u2;u3;"), true, {ann}},
        {"blank card field", kHeader + Line(0, "   ;Bo;;;;"), true, {{0, "Bo", "", "", ""}}},
        {"a card field that is no card gives none",
         kHeader + Line(0, "G1:00001;;;;;") + Line(1, "0C:12a45;Bo;;;;") + Line(2, "0c:7;;;;;"),
         true,
         {{std::nullopt, "", "", "", ""},
          {std::nullopt, "Bo", "", "", ""},
          {0x0C000701, "", "", "", ""}}},
        {"fields after the sixth are ignored",
         kHeader + Line(0, "0A:01234;Ann;u1;u2;u3;more;"),
         true,
         {ann}},
        {"texts keep their bytes and blanks; control bytes become spaces",
         kHeader + Line(0, "; Caf\xE9 \x80;\t\x81;\x7F\x1B[2J;'=1;"),
         true,
         {{0, " Caf\xE9 \x80", "  ", "  [2J", "=1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TUsersCsv csv = ParseUsersCsv(c.bytes);
        EXPECT_EQ(csv.HasHeader, c.header);
        EXPECT_EQ(csv.Lines, c.lines);
    }
}

// Only an empty or blank card field means no card; any other must read as a card, or its line
// changes nothing (its texts belong to a card the position does not get) and the field is named
// with its line and position.
TEST(UsersCsv, CardFieldsThatAreNoCardAreDroppedAndNamed) {
    const struct {
        std::string field;
        std::optional<std::uint32_t> card;
    } cases[] = {
        {"", 0},
        {"   ", 0},
        {"0C:12345", 0x0C303901},
        {"0c:12345", 0x0C303901},
        {"0C:12a45", std::nullopt},
        {"0C:", std::nullopt},
        {"0C:1234 ", std::nullopt},
        {"00:00:01", std::nullopt}, // a spreadsheet's time
    };
    std::string bytes = kHeader;
    std::vector<TDroppedCard> dropped;
    for (int p = 0; p < static_cast<int>(std::size(cases)); ++p) {
        bytes += Line(p, cases[p].field + ";n" + std::to_string(p) + ";;;;");
        if (!cases[p].card)
            dropped.push_back({static_cast<std::size_t>(p) + 2, p, cases[p].field});
    }
    const TUsersCsv csv = ParseUsersCsv(bytes);
    ASSERT_EQ(csv.Lines.size(), std::size(cases));
    EXPECT_EQ(csv.Dropped, dropped);

    const auto rec = ZeroRecord();
    // A known card and name in each position make it visible whether a line was applied, cleared
    // the card or was skipped.
    for (auto& u : rec->Users) {
        u.Card = 0x0B000703; // as read from the controller
        u.Name.set("held");
    }
    ApplyUsersCsv(*rec, csv.Lines);
    for (int p = 0; p < static_cast<int>(std::size(cases)); ++p) {
        SCOPED_TRACE("field '" + cases[p].field + "'");
        EXPECT_EQ(csv.Lines[p].Card, cases[p].card);
        EXPECT_EQ(rec->Users[p].Card, cases[p].card.value_or(0x0B000703));
        // The texts go with the card: a blank card field still stores its name, n0 at position 0,
        // but an unreadable one keeps "held".
        EXPECT_EQ(rec->Users[p].Name.str(), cases[p].card ? "n" + std::to_string(p) : "held");
    }
}

// Stored text, its CSV field, and the text an import of that field stores.
TEST(UsersCsv, FormulaStartsAndControlBytesRoundTrip) {
    const std::string eq30 = "=" + std::string(29, 'x');
    // An apostrophe is added when the text, after any apostrophes of its own, begins with =, +, -
    // or @, so that a spreadsheet does not take it for a formula; the import removes one under the
    // same condition. That is why '=x goes out as ''=x and returns whole, while 'Tis passes
    // unchanged. Control bytes become one space each, or a stored line break would split the row.
    const struct {
        std::string stored, field, imported;
    } cases[] = {
        {"=SUM(A1:A9)", "'=SUM(A1:A9)", "=SUM(A1:A9)"},
        {"+31 555", "'+31 555", "+31 555"},
        {"-1", "'-1", "-1"},
        {"@home", "'@home", "@home"},
        {"'=x", "''=x", "'=x"}, // an apostrophe of its own is kept as well
        {"''@", "'''@", "''@"},
        {"'Tis", "'Tis", "'Tis"},
        {"'", "'", "'"},
        {"a=b", "a=b", "a=b"},
        {"=a;b", "'=a,b", "=a,b"},
        {eq30, "'" + eq30, eq30}, // the apostrophe does not count against the 30 bytes
        {"Ann\r\nLee", "Ann  Lee", "Ann  Lee"},
        {"\x1B[2J\x07", " [2J ", " [2J "},
        {"\t=1", " =1", " =1"}, // a space first: no formula
        {"\x7F-x", " -x", " -x"},
        {"\x81\x8D\x8F\x90\x9D", "     ", "     "},             // undefined in the code page
        {"\x80 \x85 \x9F", "\x80 \x85 \x9F", "\x80 \x85 \x9F"}, // euro, ellipsis, Y diaeresis
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto rec = ZeroRecord();
        rec->Users[0].Name.set(c.stored);
        rec->Users[0].Udf2.set(c.stored);
        const std::string csv = UsersToCsv(*rec);
        EXPECT_NE(csv.find("\r\n0;;" + c.field + ";;" + c.field + ";;\r\n1;"), std::string::npos)
            << csv.substr(0, 80);
        ApplyUsersCsv(*rec, ParseUsersCsv(csv).Lines);
        EXPECT_EQ(rec->Users[0].Name.str(), c.imported);
        EXPECT_EQ(rec->Users[0].Udf2.str(), c.imported);
    }
}

TEST(UsersCsv, ReadsAtMost512DataLines) {
    std::string bytes = kHeader;
    for (int p = 0; p < 600; ++p)
        bytes += Line(p, "00:" + std::to_string(10000 + p) + ";;;;;");
    const TUsersCsv csv = ParseUsersCsv(bytes);
    ASSERT_EQ(csv.Lines.size(), 512u);
    EXPECT_EQ(csv.Lines[511].Card, CardFromText("00:10511", CardTextMode::Strict));
}

TEST(UsersCsv, ApplyCutsTextsAndLeavesFlagsAndLaterPositions) {
    const auto rec = ZeroRecord();
    for (auto& u : rec->Users) {
        u.Card = 0x01000101;
        u.Name.set("old");
        u.SendPending = 1;
        u.ReadPending = 1;
    }
    const std::string name31 = "1234567890123456789012345678901";
    // The second entry is empty and clears position 1; position 2 has no entry and keeps its card
    // and name.
    ApplyUsersCsv(*rec, {{0x0A04D201, name31, "", "u2", ""}, {}});

    EXPECT_EQ(rec->Users[0].Card, 0x0A04D201u);
    EXPECT_EQ(rec->Users[0].Name.str(), name31.substr(0, 30));
    EXPECT_EQ(rec->Users[0].Udf2.str(), "u2");
    EXPECT_EQ(rec->Users[1].Card, 0u);
    EXPECT_EQ(rec->Users[1].Name.str(), "");
    EXPECT_EQ(rec->Users[2].Card, 0x01000101u);
    EXPECT_EQ(rec->Users[2].Name.str(), "old");
    for (const auto& u : rec->Users) {
        EXPECT_EQ(u.SendPending, 1);
        EXPECT_EQ(u.ReadPending, 1);
    }
}

TEST(UsersCsv, ExportThenImportKeepsTextsFacilityAndNumber) {
    const auto rec = ZeroRecord();
    for (int p = 0; p < 512; ++p) {
        TUserRec& u = rec->Users[p];
        // Covers all four values of the two lowest flag bits: position 5 gets 0x05FFFA01 and
        // returns the same, position 3 has flags 03 and returns with 01, and position 2 has flags
        // 02 and returns as no card.
        u.Card = (static_cast<std::uint32_t>(p % 256) << 24) | (65535u - p) << 8 | (p % 4);
        u.Name.set("Name " + std::to_string(p) + std::string(40, 'x'));
        u.Udf1.set(p == 3 ? "Smith; John" : "\xC4" + std::to_string(p));
        u.Udf3.set(std::to_string(p));
        u.SendPending = p % 2;
        u.ReadPending = p % 3 == 0;
    }
    const auto back = ZeroRecord();
    // The copy brings the pending marks over, and the loop below clears only what the import has
    // to fill in again, so a mark that differs at the end was changed by the import.
    std::memcpy(back.get(), rec.get(), sizeof *rec);
    for (auto& u : back->Users) {
        u.Card = 0;
        u.Name.set("");
        u.Udf1.set("");
        u.Udf3.set("");
    }
    const TUsersCsv csv = ParseUsersCsv(UsersToCsv(*rec));
    ASSERT_EQ(csv.Lines.size(), 512u);
    ApplyUsersCsv(*back, csv.Lines);

    for (int p = 0; p < 512; ++p) {
        SCOPED_TRACE(p);
        const TUserRec& u = rec->Users[p];
        const TUserRec& b = back->Users[p];
        // A valid card comes back with flags 01; one without bit 0 as no card.
        EXPECT_EQ(b.Card, (u.Card & 1) ? ((u.Card & 0xFFFFFF00u) | 1) : 0u);
        EXPECT_EQ(b.Name.str(), u.Name.str());
        EXPECT_EQ(b.Udf1.str(), p == 3 ? "Smith, John" : u.Udf1.str());
        EXPECT_EQ(b.Udf2.str(), "");
        EXPECT_EQ(b.Udf3.str(), u.Udf3.str());
        EXPECT_EQ(b.SendPending, u.SendPending);
        EXPECT_EQ(b.ReadPending, u.ReadPending);
    }
}

} // namespace
