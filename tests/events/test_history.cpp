/*
 * Checks the history search, from parsing one log line up to searching a folder of logs and
 * exporting rows as comma-separated text. The first tests hand lines, filter texts and byte blocks
 * straight to the parser, the filter readers and the matcher, with no files involved. The
 * HistoryFolder tests write a small Logs tree into a temporary folder, run SearchHistory on it and
 * compare rows and notices, so their counts depend on the lines that SetUp writes. Times are
 * compared as numbers with the digits yyyymmddhhmmss: 14 March 2025, 09:26:53 is 20250314092653.
 */
#include "data/WorkFiles.h"
#include "events/CaselessFind.h"
#include "events/EventDecode.h"
#include "events/HistoryCsv.h"
#include "events/HistoryMatch.h"
#include "events/HistoryScan.h"
#include "link/FrameLink.h"
#include "support/LogFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Str(std::string_view v) {
    return std::string(v);
}

// The kind each event code belongs to; codes missing here decode as "Other log function".
const std::map<char, std::string> kKindOfCode = {
    {'P', "granted"}, {'Q', "granted"}, {'T', "granted"}, {'U', "granted"}, {'V', "granted"},
    {'W', "granted"}, {'R', "denied"},  {'S', "denied"},  {'`', "alarm"},   {'a', "alarm"},
    {'e', "alarm"},   {'b', "door"},    {'c', "door"},    {'d', "rex"},     {'u', "enroll"},
    {'w', "enroll"},  {'x', "enroll"},  {'v', "delete"},  {'y', "delete"},  {'z', "delete"},
    {'p', "unit"},    {'q', "unit"},    {'r', "unit"},    {'s', "unit"},    {'t', "unit"},
};
// Codes whose line names a card. The kind does not settle this: 'u' and 'w' are enroll events with
// a card, 'x' is one without. A new code with a card has to be entered here as well as in
// kKindOfCode.
const std::string kCardCodes = "PQRSTUVW`uvwy";

TEST(History, ReadsEveryLineTheDecoderWrites) {
    // The comma in "Smith, John" is also the separator of the line, so the parser has to keep it
    // inside the holder. With nullptr the record stays as constructed; that and the empty name
    // both expect an empty holder.
    const char* holders[] = {"Master user", "Smith, John", "", nullptr};
    for (const char* holder : holders) {
        auto rec = std::make_unique<TSystemRec>();
        if (holder != nullptr) {
            // The same card as in bytes 9 to 11 of the reply below: 0C stays hexadecimal and
            // 0x3039 is 12345 in decimal, which gives the text 0C:12345.
            rec->Users[5].Card = 0x0C303901;
            rec->Users[5].Name.set(holder);
        }
        for (int code = 0; code < 256; ++code) {
            ByteString reply = HexToBytes("55 01 05 02 00 6E 29 1A 35 0C 30 39 00 00 ");
            reply[12] = static_cast<char>(code);
            const std::string line = DecodeEvent(reply, *rec, 2025) + ", Controller #00AB";
            SCOPED_TRACE(line);
            const LogLine p = ParseLogLine(line);
            EXPECT_TRUE(p.timed);
            EXPECT_EQ(p.when, 20250314092653);
            const auto kind = kKindOfCode.find(static_cast<char>(code));
            EXPECT_EQ(KindName(p.kind), kind == kKindOfCode.end() ? "other" : kind->second);
            // For a listed code the parser recovers the byte itself, 80 for 'P'; the codes that
            // decode as other report 0 and not their own value.
            EXPECT_EQ(p.code, kind == kKindOfCode.end() ? 0 : code);
            const bool card =
                code != 0 && kCardCodes.find(static_cast<char>(code)) != std::string::npos;
            EXPECT_EQ(Str(p.card), card ? "0C:12345" : "");
            EXPECT_EQ(Str(p.holder), card && holder != nullptr ? holder : "");
        }
    }
}

// The digits of a stamp are taken without a calendar check: month 15, hour 31 and minute 63 give
// 20231531316363. Dots in the date make a line pc, slashes make it a controller's event. After a
// stamp with slashes a '-' or a space has to follow; with '+' or nothing there the whole line is
// text without a time.
TEST(History, LinesOfEveryOtherForm) {
    const struct {
        const char* line;
        std::int64_t when; // 0: no stamp
        const char* kind;
        const char* card;
        const char* holder;
    } cases[] = {
        {"2025.03.14 10:00:00  Read user User nr.5 FAILED", 20250314100000, "pc", "", "User nr.5"},
        {"2025.03.14 10:00:00  Program card #0C:12345 on ctrl Controller #00AB failed",
         20250314100000, "pc", "0C:12345", ""},
        {"2025.03.14 10:00:00 Controller communication faild:Controller #00AB", 20250314100000,
         "pc", "", ""},
        {"2025.03.14 10:00:00 ", 20250314100000, "pc", "", ""},
        // the PC's time separator may differ
        {"2025.03.14 10.00.00 Data set", 20250314100000, "pc", "", ""},
        {"2025/03/14 09:26:53 Other log function:01, Controller #00AB", 20250314092653, "other", "",
         ""},
        {"2023/15/31 31:63:63-Door forced open, Controller #00AB", 20231531316363, "door", "", ""},
        {"2025/03/14 09:26:53-Something new, Controller #00AB", 20250314092653, "other", "", ""},
        // a card event cut short keeps its kind
        {"2025/03/14 09:26:53-Access granted on entry, card 0C:12", 20250314092653, "granted", "",
         ""},
        {"2025/03/14 09:26:53-Access deny on entry, card 0C:12345 unknow, Controller #00AB",
         20250314092653, "denied", "0C:12345", ""},
        // Windows-1252 and UTF-8 names are bytes to the parser
        {"2025/03/14 09:26:53-Access granted on exit, card 0C:12345, J\xFCrgen, Controller #00AB",
         20250314092653, "granted", "0C:12345", "J\xFCrgen"},
        {"2025/03/14 09:26:53-Access granted on exit, card 0C:12345, J\xC3\xBCrgen, Controller "
         "#00AB",
         20250314092653, "granted", "0C:12345", "J\xC3\xBCrgen"},
        {"Starting...", 0, "text", "", ""},
        {"", 0, "text", "", ""},
        {"2025/03/14 09:26:53", 0, "text", "", ""},
        {"2025/03/14 09:26:5x-Door left open", 0, "text", "", ""},
        {"2025-03-14 09:26:53-Door left open", 0, "text", "", ""},
        {"2025/03/14 09:26:53+Door left open", 0, "text", "", ""},
        {"\x01\xFF\x00garbage", 0, "text", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const LogLine p = ParseLogLine(c.line);
        EXPECT_EQ(p.timed, c.when != 0);
        EXPECT_EQ(p.when, c.when);
        EXPECT_STREQ(KindName(p.kind), c.kind);
        EXPECT_EQ(Str(p.card), c.card);
        EXPECT_EQ(Str(p.holder), c.holder);
    }
    // Bytes that are not valid UTF-8 are read as Windows-1252, so a lone FC becomes a u umlaut and
    // 80 the euro sign. C3 BC is valid UTF-8 and becomes one u umlaut, not two characters.
    EXPECT_EQ(LogLineText("J\xFCrgen \x80"), QStringLiteral("J\u00FCrgen \u20AC"));
    EXPECT_EQ(LogLineText("J\xC3\xBCrgen"), QStringLiteral("J\u00FCrgen"));
}

TEST(History, OptionTexts) {
    // The flag fills in the time for a bare date: false gives 00:00:00, true gives 23:59:59. Once
    // hours and minutes are given it has no effect, so 09:26 with true is 09:26:00 and not
    // 09:26:59.
    EXPECT_EQ(WhenFromText(QStringLiteral("2025-03-14"), false), 20250314000000);
    EXPECT_EQ(WhenFromText(QStringLiteral("2025-03-14"), true), 20250314235959);
    EXPECT_EQ(WhenFromText(QStringLiteral("2025-03-14T09:26"), true), 20250314092600);
    EXPECT_EQ(WhenFromText(QStringLiteral("2025-03-14 09:26:53"), false), 20250314092653);
    for (const char* bad :
         {"", "2025-02-30", "2025-03-14T24:00", "14.03.2025", "2025-3-14", "2025-03-14T09",
          "2025-03-14Z", "2025-03-14T09:26+01", "2025-03-14T09:26+24:00", "2025-03-14T09:26+01:60",
          "2025-03-14T09:26:53 +01:00"})
        EXPECT_EQ(WhenFromText(QString::fromLatin1(bad), false), std::nullopt) << bad;

    // One moment in every spelling of its offset is one time of the PC's, whatever its zone.
    const auto utc = WhenFromText(QStringLiteral("2025-03-14T22:30:00Z"), false);
    // Without this stop a reader that refused everything would pass the loop below, since two
    // empty optionals compare equal.
    ASSERT_TRUE(utc.has_value());
    // These texts name 22:30 UTC on 14 March: 00:30 on the 15th less 2 hours, 17:30 plus 5 hours,
    // 04:00 on the 15th less 5 hours 30. The colon of the offset may be missing, and T and Z may
    // be small letters.
    for (const char* same :
         {"2025-03-14T22:30:00+00:00", "2025-03-15T00:30:00+02:00", "2025-03-14T17:30-0500",
          "2025-03-15t04:00:00+05:30", "2025-03-14 22:30:00z"})
        EXPECT_EQ(WhenFromText(QString::fromLatin1(same), true), utc) << same;

    EXPECT_EQ(SerialFromText(QStringLiteral("00ab")), 0x00AB);
    EXPECT_EQ(SerialFromText(QStringLiteral("AB")), 0x00AB);
    for (const char* bad : {"", "12345", "00AG", "-1"})
        EXPECT_EQ(SerialFromText(QString::fromLatin1(bad)), std::nullopt) << bad;

    // The result has the spelling of the log lines, two upper-case hexadecimal digits, a colon and
    // five decimal digits, so it can be compared with a line's card. C:7 becomes 0C:00007; 65536
    // and 100 are refused, as they exceed 16 and 8 bits.
    EXPECT_EQ(CardTextFromText(QStringLiteral("0c:12345")), "0C:12345");
    EXPECT_EQ(CardTextFromText(QStringLiteral("C:7")), "0C:00007");
    for (const char* bad : {"", "0C12345", "0C:65536", "100:1", "0C:123456", "0C:12a"})
        EXPECT_EQ(CardTextFromText(QString::fromLatin1(bad)), std::nullopt) << bad;

    for (EventKind k : kAllKinds)
        EXPECT_EQ(KindFromName(QString::fromLatin1(KindName(k)).toUpper()), k);
    EXPECT_EQ(KindFromName(QStringLiteral("grant")), std::nullopt);
}

// The command line and the window hand the same texts over and get the same query or the
// same refusal.
TEST(History, OneReadingOfTheFilters) {
    const HistoryQuery open;
    // The texts stand in the order from, to, controllers, card, holder, kind, free text. The last
    // one is empty and not blank, because spaces count as part of the free text: the next query
    // keeps " door " as it is but trims the holder.
    const ParsedHistoryQuery blanks = ParseHistoryQuery({" ", "", {" "}, " ", "  ", " ", ""});
    EXPECT_FALSE(blanks.error);
    EXPECT_EQ(blanks.query.from, open.from);
    EXPECT_EQ(blanks.query.to, open.to);
    EXPECT_TRUE(blanks.query.controllers.empty());
    EXPECT_EQ(blanks.query.card, "");
    EXPECT_EQ(blanks.query.holder, QString());
    EXPECT_FALSE(blanks.query.kind);

    const ParsedHistoryQuery all = ParseHistoryQuery({"2025-03-14",
                                                      "2025-03-14",
                                                      {"00ab, 1A2B;3", "c d"},
                                                      "0c:12345",
                                                      "  J\u00FCrgen ",
                                                      "Denied",
                                                      " door "});
    ASSERT_FALSE(all.error);
    EXPECT_EQ(all.query.from, 20250314000000);
    EXPECT_EQ(all.query.to, 20250314235959);
    EXPECT_EQ(all.query.controllers, (std::vector<std::uint16_t>{0x00AB, 0x1A2B, 3, 0xC, 0xD}));
    EXPECT_EQ(all.query.card, "0C:12345");
    EXPECT_EQ(all.query.holder, QStringLiteral("J\u00FCrgen"));
    EXPECT_EQ(all.query.kind, EventKind::Denied);
    EXPECT_EQ(all.query.text, QStringLiteral(" door "));

    // One refusal is reported per query: with both dates unreadable it is the one for From. A
    // range that ends before it starts is blamed on To, and for controllers the message quotes the
    // bad serial, 12345, and not the whole text.
    const struct {
        HistoryQueryTexts texts;
        HistoryFilter filter;
        const char* message; // as named "F"
    } refused[] = {
        {{"14.03.2025", "x", {}, "", "", "", ""},
         HistoryFilter::From,
         "F '14.03.2025': not yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss]"},
        {{"", "2025-02-30", {}, "", "", "", ""},
         HistoryFilter::To,
         "F '2025-02-30': not yyyy-mm-dd"},
        {{"2025-03-15", "2025-03-14T23:59", {}, "", "", "", ""},
         HistoryFilter::To,
         "F '2025-03-14T23:59': before the start of the range"},
        {{"", "", {"00AB", "00AB 12345"}, "", "", "", ""},
         HistoryFilter::Controllers,
         "F '12345': not 1 to 4 hexadecimal digits"},
        {{"", "", {}, "0C:99999", "", "", ""},
         HistoryFilter::Card,
         "F '0C:99999': not a card text"},
        {{"", "", {}, "", "", "open", ""},
         HistoryFilter::Kind,
         "F 'open': not one of granted, denied, alarm, door, rex, enroll, delete, unit, other, "
         "pc, text"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        const ParsedHistoryQuery p = ParseHistoryQuery(c.texts);
        ASSERT_TRUE(p.error);
        EXPECT_EQ(p.error->filter, c.filter);
        // The caller passes its own name for the filter, here F, which opens the message.
        // Comparing the start lets a row give a shortened message, as the second one does.
        EXPECT_TRUE(p.error->Text(QStringLiteral("F")).startsWith(QString::fromUtf8(c.message)))
            << p.error->Text(QStringLiteral("F")).toStdString();
    }
}

TEST(History, FindsATextInAnyCase) {
    // Places at the ends of the 16-byte steps and past them, bytes that setting the case bit
    // turns into the letters looked for ('@' into '`', 0xC1 into 0xE1), and the longest text.
    const std::string hay = std::string(30, '.') + "@DOOR left " + std::string(17, '-') +
                            "\xC1"
                            "door LEFT\r\nZZ";
    // Offsets in hay: dots at 0 to 29, '@' at 30, DOOR at 31, dashes at 41 to 57, byte C1 at 58,
    // door LEFT at 59, the line end at 68 and ZZ at 70. Results count from the start of hay and
    // not from the starting place: a search from 32 gives 59, not 27. An empty text is found where
    // the search starts.
    const struct {
        const char* text;
        std::size_t from;
        std::size_t at;
    } cases[] = {
        {"door left", 0, 31},
        {"DOOR LEFT", 32, 59},
        {"`door", 0, std::string::npos},
        {"\xE1"
         "door",
         0, std::string::npos},
        {"zz", 0, hay.size() - 2},
        {"z", 0, hay.size() - 2},
        {"left\r\nzz", 0, hay.size() - 8},
        {"left\r\nzzz", 0, std::string::npos},
        {"", 5, 5},
        {".", 30, std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TCaselessFind(c.text).In(hay, c.from), c.at);
    }
}

// Only the lines around a find are read, yet a line without a stamp gets the stamp of the
// stamped line before it, also when that line was in an earlier block.
TEST(History, AFoundLineWithoutStampTakesTheOneBefore) {
    HistoryQuery q;
    q.text = QStringLiteral("STARTING");
    const THistoryMatch match(q);
    std::vector<HistoryRow> rows;
    // The time for lines that come before the first stamped one. Block reads and updates it, so
    // the blocks of a log have to be passed in order with the same variable.
    std::int64_t last = 20250314000000;
    match.Block("2025/03/14 08:00:00-Door left open, Front\r\nStarting...\r\n"
                "2025/03/14 09:00:00-Door closed, Front\r\n",
                0x00AB, last, rows);
    // The line at 09:00:00 does not contain the text, yet its stamp has to be carried over,
    // because the next block begins with lines that have none.
    EXPECT_EQ(last, 20250314090000);
    // The line "Starting again" takes 09:00:00 from the block before. The third line has its own
    // stamp, and the last, which lacks a line end, takes 10:00:00 from it.
    match.Block("Nothing\r\nStarting again\r\n2025.03.14 10:00:00 Starting here\r\nStarting",
                0x00AB, last, rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].when, 20250314080000);
    EXPECT_EQ(rows[1].when, 20250314090000);
    EXPECT_EQ(rows[1].line, "Starting again");
    EXPECT_EQ(rows[2].when, 20250314100000);
    EXPECT_TRUE(rows[2].timed);
    EXPECT_EQ(rows[3].when, 20250314100000);
    EXPECT_EQ(last, 20250314100000);
}

// Two controllers, three days; lines as the drain writes them, one of them without a stamp
// and one in UTF-8.
class HistoryFolder : public ::testing::Test {
protected:
    // Ten lines in four files; the counts of 9 and 10 in the tests below rest on them. Two lines
    // share 18:30:00, one per controller, which pins down the order of equal times. A fatal
    // failure in SetUp keeps gtest from running the test body.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(WriteLog(dir.path(), "00AB", "20250313",
                             {"2025/03/13 23:59:59-Door left open, Controller #00AB"}));
        ASSERT_TRUE(WriteLog(
            dir.path(), "00AB", "20250314",
            {"2025/03/14 08:00:00-Access granted on entry, card 0C:12345, Master user, Controller "
             "#00AB",
             "2025.03.14 08:00:05  Read user User nr.5 FAILED", "Starting...",
             "2025/03/14 12:00:00-Access deny on entry, card 0C:00001 unknow, Controller #00AB",
             "2025/03/14 18:30:00-Access granted on exit, card 0C:12345, Master user, Controller "
             "#00AB"}));
        ASSERT_TRUE(WriteLog(
            dir.path(), "1A2B", "20250314",
            {"2025/03/14 07:00:00-Unit Power Up!, Front",
             "2025/03/14 09:00:00-Access granted on entry, card 0D:00042, J\xFCrgen Gr\xFC\xDF, "
             "Front",
             "2025/03/14 18:30:00-Access granted on entry, card 0E:00007, J\xC3\x9CRGEN, Front"}));
        ASSERT_TRUE(WriteLog(
            dir.path(), "1A2B", "20250315",
            {"2025/03/15 06:00:00-Access granted on entry, card 0C:12345, Master user, Front"}));
        // The publisher's cursor beside the logs is no log: passed over without a notice.
        QFile cursor(dir.filePath(QStringLiteral("Logs/00AB/mqtt.cursor")));
        ASSERT_TRUE(cursor.open(QIODevice::WriteOnly));
        cursor.write("20250314 100\n");
    }

    // The first 19 characters of each match (the lines differ there), in the order found.
    std::vector<std::string> find(const HistoryQuery& q, QStringList* notices = nullptr) const {
        std::vector<std::string> found;
        if (notices != nullptr)
            notices->clear();
        SearchHistory(
            dir.path(), q,
            [&found](const HistoryRow& row) {
                found.push_back(row.line.substr(0, 19) + " " +
                                SerialText(row.serial).toStdString());
            },
            [notices](const QString& text) {
                // Without a list a notice is a failure, so a caller that passes none also states
                // that nothing is skipped. The ASSERT leaves just this callback, before the null
                // pointer would be used.
                ASSERT_NE(notices, nullptr) << text.toStdString();
                *notices << text;
            });
        return found;
    }

    // Each test has its own fixture and so its own folder, which QTemporaryDir removes when the
    // fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(HistoryFolder, FiltersCombine) {
    auto q = [](auto edit) {
        HistoryQuery query;
        edit(query);
        return query;
    };
    const struct {
        const char* what;
        HistoryQuery query;
        std::vector<std::string> found;
    } cases[] = {
        {"everything, in time order across controllers; a line without stamp follows its "
         "predecessor",
         {},
         {"2025/03/13 23:59:59 00AB", "2025/03/14 07:00:00 1A2B", "2025/03/14 08:00:00 00AB",
          "2025.03.14 08:00:05 00AB", "Starting... 00AB", "2025/03/14 09:00:00 1A2B",
          "2025/03/14 12:00:00 00AB", "2025/03/14 18:30:00 00AB", "2025/03/14 18:30:00 1A2B",
          "2025/03/15 06:00:00 1A2B"}},
        {"time range, both ends inclusive",
         q([](HistoryQuery& h) {
             // Both limits equal the stamp of a line, so an exclusive comparison at either end
             // would lose one. The unstamped line counts as 08:00:05, the time of the line before
             // it, and is therefore inside.
             h.from = 20250314080005;
             h.to = 20250314120000;
         }),
         {"2025.03.14 08:00:05 00AB", "Starting... 00AB", "2025/03/14 09:00:00 1A2B",
          "2025/03/14 12:00:00 00AB"}},
        {"one controller",
         q([](HistoryQuery& h) { h.controllers = {0x1A2B}; }),
         {"2025/03/14 07:00:00 1A2B", "2025/03/14 09:00:00 1A2B", "2025/03/14 18:30:00 1A2B",
          "2025/03/15 06:00:00 1A2B"}},
        {"two controllers, one without logs",
         q([](HistoryQuery& h) {
             // Serial 1 has no folder. As find gets no list here, the case also requires that the
             // absent controller raises no notice.
             h.controllers = {0x00AB, 0x0001};
         }),
         {"2025/03/13 23:59:59 00AB", "2025/03/14 08:00:00 00AB", "2025.03.14 08:00:05 00AB",
          "Starting... 00AB", "2025/03/14 12:00:00 00AB", "2025/03/14 18:30:00 00AB"}},
        {"card",
         q([](HistoryQuery& h) { h.card = "0C:12345"; }),
         {"2025/03/14 08:00:00 00AB", "2025/03/14 18:30:00 00AB", "2025/03/15 06:00:00 1A2B"}},
        {"holder, part of it in another case",
         q([](HistoryQuery& h) { h.holder = QStringLiteral("USER"); }),
         {"2025/03/14 08:00:00 00AB", "2025.03.14 08:00:05 00AB", "2025/03/14 18:30:00 00AB",
          "2025/03/15 06:00:00 1A2B"}},
        {"holder with accents, in Windows-1252 and in UTF-8 lines",
         q([](HistoryQuery& h) { h.holder = QStringLiteral("j\u00FCrgen"); }),
         {"2025/03/14 09:00:00 1A2B", "2025/03/14 18:30:00 1A2B"}},
        {"holder never matches the controller's name",
         q([](HistoryQuery& h) { h.holder = QStringLiteral("Front"); }),
         {}},
        {"kind",
         q([](HistoryQuery& h) { h.kind = EventKind::Denied; }),
         {"2025/03/14 12:00:00 00AB"}},
        {"kind of lines without stamp",
         q([](HistoryQuery& h) { h.kind = EventKind::Text; }),
         {"Starting... 00AB"}},
        {"free text in any case",
         q([](HistoryQuery& h) { h.text = QStringLiteral("power UP"); }),
         {"2025/03/14 07:00:00 1A2B"}},
        {"all at once",
         q([](HistoryQuery& h) {
             // A line has to pass all the filters. The card alone leaves three lines, which the
             // dates, serials, name and kind keep; "exit" then leaves the one at 18:30:00.
             h.from = 20250314000000;
             h.to = 20250315235959;
             h.controllers = {0x00AB, 0x1A2B};
             h.card = "0C:12345";
             h.holder = QStringLiteral("master");
             h.kind = EventKind::Granted;
             h.text = QStringLiteral("exit");
         }),
         {"2025/03/14 18:30:00 00AB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find(c.query), c.found);
    }
}

TEST_F(HistoryFolder, OpensOnlyTheFilesOfTheRange) {
    // FIFOs are named when opened, so a day outside the range must not be named.
    const QString folder = dir.filePath(QStringLiteral("Logs/00AB/"));
    for (const char* day : {"20250312.log", "20250316.log"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(folder + day).constData(), 0600), 0);
    HistoryQuery q;
    q.from = 20250313120000;
    q.to = 20250315000000;
    QStringList notices;
    // Starting at noon on the 13th still takes that day's line at 23:59:59. Ending at 00:00:00 on
    // the 15th drops the line at 06:00:00, so 9 of the 10 remain.
    EXPECT_EQ(find(q, &notices).size(), 9u);
    EXPECT_EQ(notices, QStringList());

    // An end at the first second of the 16th takes that day's file in: the line of the 15th
    // returns and the FIFO of the 16th is named, while that of the 12th still is not.
    q.to = 20250316000000;
    EXPECT_EQ(find(q, &notices).size(), 10u);
    EXPECT_EQ(notices, QStringList(folder + "20250316.log: not a regular file, skipped"));
}

// Whatever is planted in Logs/ is named and passed over, and nothing waits on it: the lines
// of the real files are all found.
TEST_F(HistoryFolder, ReadsOnlyRegularFilesAndFolders) {
    const QString logs = dir.filePath(QStringLiteral("Logs"));
    const QString real = logs + "/00AB/20250314.log";
    // Makes a function that plants a symbolic link to the target at a given path. The target is
    // captured by value, since the QString passed in may be gone when the function runs.
    auto link = [](const QString& target) {
        return [target](const QString& at) { return QFile::link(target, at); };
    };
    const struct {
        const char* what;
        const char* at; // under Logs
        std::function<bool(const QString&)> plant;
        const char* named; // the end of the notice
    } cases[] = {
        {"FIFO", "/00AB/20250316.log",
         [](const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; },
         "not a regular file, skipped"},
        {"link to nowhere", "/00AB/20250316.log", link(dir.filePath(QStringLiteral("nowhere"))),
         "not a regular file, skipped"},
        {"link to a log file", "/00AB/20250316.log", link(real), "not a regular file, skipped"},
        {"link to /dev/zero", "/00AB/20250316.log", link(QStringLiteral("/dev/zero")),
         "not a regular file, skipped"},
        {"folder", "/00AB/20250316.log", [](const QString& at) { return QDir().mkdir(at); },
         "not a regular file, skipped"},
        {"link to a folder of logs", "/00CD", link(logs + "/00AB"), "not a folder, skipped"},
        {"file as a controller's folder", "/00CD",
         [](const QString& at) {
             QFile f(at);
             return f.open(QIODevice::WriteOnly);
         },
         "not a folder, skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString at = logs + c.at;
        ASSERT_TRUE(c.plant(at));
        QStringList notices;
        // Following the link to the log file would give its 5 lines twice, and following the one
        // to the folder would add the 6 lines of 00AB; the count of 10 rules out both.
        EXPECT_EQ(find({}, &notices).size(), 10u);
        EXPECT_EQ(notices, QStringList(at + ": " + c.named));
        // The cases reuse the same paths, so what was planted has to go before the next round.
        // QFile::remove takes away files, FIFOs and links, but not a link's target; rmdir is there
        // for the folder.
        ASSERT_TRUE(QFile::remove(at) || QDir().rmdir(at));
    }
    // A device node, where the test may make one.
    const QString device = logs + "/00AB/20250316.log";
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
        QStringList notices;
        EXPECT_EQ(find({}, &notices).size(), 10u);
        EXPECT_EQ(notices, QStringList(device + ": not a regular file, skipped"));
    }
}

TEST_F(HistoryFolder, LinesAcrossReadsStayWhole) {
    // More than the reader takes at once, with a last line that has no line end.
    QFile f(dir.filePath(QStringLiteral("Logs/00AB/20250320.log")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    std::vector<std::string> written;
    // One line per second from 00:00:00, the last (i = 29999) at 08:19:59. At up to 93 bytes with
    // its line end this makes about 2.8 million bytes. The user number differs from line to line,
    // so a lost or doubled one shows.
    for (int i = 0; i < 30000; ++i) {
        char line[128];
        std::snprintf(
            line, sizeof line,
            "2025/03/20 %02d:%02d:%02d-Access granted on entry, card 0C:%05d, User nr.%d, "
            "Controller #00AB",
            i / 3600, i / 60 % 60, i % 60, i % 65536, i);
        written.push_back(line);
        f.write(line);
        if (i + 1 < 30000)
            f.write("\r\n");
    }
    f.write(QByteArray(3 << 20, 'x')); // an endless line at the end is kept in pieces
    f.close();
    HistoryQuery q;
    q.from = 20250320000000;
    std::vector<std::string> read;
    std::size_t xs = 0;
    SearchHistory(dir.path(), q, [&](const HistoryRow& row) {
        // Later pieces of the endless line do not begin with a stamp. They are just counted,
        // because the test does not fix the size at which the reader cuts.
        if (row.line.starts_with("2025/03/20"))
            read.push_back(row.line);
        else
            xs += row.line.size();
    });
    // The expected last line depends on the result: its text and 3 MiB of x, less the xs that came
    // in later pieces. A byte lost or doubled at a cut makes the lengths differ. The check for xs
    // above 0 at the end proves that a cut took place.
    written.back() += std::string(3 << 20, 'x');
    written.back().resize(written.back().size() - xs);
    ASSERT_EQ(read.size(), written.size());
    EXPECT_EQ(read, written);
    EXPECT_GT(xs, 0u);
}

// A reader of comma-separated text as spreadsheets read it: quoted fields may hold commas,
// doubled quotes and line ends.
std::vector<std::vector<QString>> ReadCsv(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    std::vector<std::vector<QString>> rows(1);
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one, so the second is skipped. A
            // single quote ends the quoting but not the field, which the next comma or line end
            // closes.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += c, ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field), field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Outside quotes just the pair CR LF ends a row; a lone CR or LF becomes part of the
            // field, so bare line feeds in the output would fail the comparison.
            rows.back().push_back(field), field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    // The last CR LF has opened a row that holds nothing. Text without that line end would lose
    // its last row here, which the comparison would show.
    rows.pop_back(); // after the last line end
    return rows;
}

TEST(History, CsvReadsBackInASpreadsheet) {
    const std::string lines[] = {
        "2025/03/14 09:26:53-Access granted on entry, card 0C:12345, Smith, \"Jo\" J\xFCrgen, "
        "Controller #00AB",
        "2025/03/14 09:26:54-Access granted on entry, card 0C:12346, =HYPERLINK(1), Controller "
        "#00AB",
        "Starting...",
    };
    QByteArray csv = HistoryCsvHeader();
    for (const std::string& line : lines) {
        const LogLine p = ParseLogLine(line);
        HistoryRow row;
        row.when = p.when;
        row.timed = p.timed;
        row.serial = 0x00AB;
        row.kind = p.kind;
        row.line = line;
        // A row owns a copy of the line and stores places in it, not views. In the first line the
        // card begins at 50 with 8 characters and the holder at 60. An empty view may hold a null
        // pointer, so its place is set to 0 and not computed.
        row.cardAt = p.card.empty() ? 0 : static_cast<std::uint32_t>(p.card.data() - line.data());
        row.cardSize = static_cast<std::uint32_t>(p.card.size());
        row.holderAt =
            p.holder.empty() ? 0 : static_cast<std::uint32_t>(p.holder.data() - line.data());
        row.holderSize = static_cast<std::uint32_t>(p.holder.size());
        csv += HistoryCsvRow(row);
    }
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const auto rows = ReadCsv(csv.mid(3));
    // The holder that starts with '=' gets an apostrophe in front, which makes a spreadsheet show
    // it as text. The Line column keeps the same characters unchanged, where they do not come
    // first. A row without a stamp has an empty time.
    const std::vector<std::vector<QString>> expected = {
        {"Time", "Controller", "Kind", "Card", "Holder", "Line"},
        {"2025-03-14 09:26:53", "00AB", "granted", "0C:12345",
         QStringLiteral("Smith, \"Jo\" J\u00FCrgen"),
         QStringLiteral("2025/03/14 09:26:53-Access granted on entry, card 0C:12345, Smith, "
                        "\"Jo\" J\u00FCrgen, Controller #00AB")},
        {"2025-03-14 09:26:54", "00AB", "granted", "0C:12346", "'=HYPERLINK(1)",
         "2025/03/14 09:26:54-Access granted on entry, card 0C:12346, =HYPERLINK(1), Controller "
         "#00AB"},
        {"", "00AB", "text", "", "", "Starting..."},
    };
    EXPECT_EQ(rows, expected);
}

} // namespace
