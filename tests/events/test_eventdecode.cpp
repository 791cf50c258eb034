/*
 * Checks how a reply to a log request becomes one line of text. DecodeEvent joins the time from
 * EventTimeText, the wording for the event code and, for events that involve a card, the label
 * that CardLabel builds by looking the card up in the record. The current year is passed in
 * because a reply carries just two bits of the year. Tables of bytes and expected texts cover each
 * part, including unlisted codes, short replies and names with control bytes.
 */
#include "events/EventDecode.h"
#include "link/FrameLink.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<TSystemRec> EmptyRecord() {
    return std::make_unique<TSystemRec>(); // value-initialised: every position empty
}

void Hold(TSystemRec& rec, int position, std::uint32_t card, const char* name) {
    rec.Users[position].Card = card;
    rec.Users[position].Name.set(name);
}

// A GetLogEvents reply: offsets 2..12 as given, framing around them.
ByteString Reply(const char* offsets2to12) {
    // In a reply, offsets 2 and 3 hold the function, 5 to 8 the time, 9 to 11 the card and 12 the
    // event code.
    return HexToBytes(std::string("55 01 ") + offsets2to12 + " 00 ");
}

TEST(EventDecode, TimeIsTheLatestMatchingYearNotAfterNow) {
    const struct {
        // Byte a holds the year modulo 4 in its top two bits, the lowest bit of the month in bit 5
        // and the day below. Byte b holds the upper three bits of the month and then the hour. So
        // 0x6E is 01 1 01110, remainder 1 and day 14, and 0x29 is 001 01001, hour 9, with month
        // 001 and 1 joined to 0011 = 3. Remainder 1 means 2025 for a current year of 2025 to 2028,
        // and 2029 from then on.
        std::uint8_t a, b, minute, second;
        int currentYear;
        const char* text;
    } cases[] = {
        {0x6E, 0x29, 0x1A, 0x35, 2025, "2025/03/14 09:26:53"},
        {0x6E, 0x29, 0x1A, 0x35, 2026, "2025/03/14 09:26:53"},
        {0x6E, 0x29, 0x1A, 0x35, 2027, "2025/03/14 09:26:53"},
        {0x6E, 0x29, 0x1A, 0x35, 2028, "2025/03/14 09:26:53"},
        {0x6E, 0x29, 0x1A, 0x35, 2029, "2029/03/14 09:26:53"},
        {0xDF, 0xD7, 0x3B, 0x3B, 2024, "2023/12/31 23:59:59"},
        {0xDF, 0xD7, 0x3B, 0x3B, 2023, "2023/12/31 23:59:59"},
        {0x00, 0x00, 0x00, 0x00, 2025, "2024/00/00 00:00:00"},
        {0x00, 0x00, 0x00, 0x00, 2024, "2024/00/00 00:00:00"},
        // fields out of range are printed as they are; bits 7 and 6 of minutes and seconds
        // are dropped
        {0xFF, 0xFF, 0xFF, 0xFF, 2025, "2023/15/31 31:63:63"},
        {0x81, 0x18, 0xC5, 0x87, 2025, "2022/00/01 24:05:07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EventTimeText(c.a, c.b, c.minute, c.second, c.currentYear), c.text);
    }
}

TEST(EventDecode, EveryEventCode) {
    // The holder has the same card as the reply below, 0C 30 39, so events that name a card also
    // name "Master user". The others must leave the card out although its bytes are there.
    auto rec = EmptyRecord();
    Hold(*rec, 0, 0x0C303901, "Master user");
    const struct {
        std::uint8_t code;
        const char* text; // after the time
    } cases[] = {
        {'P', "-Access granted on entry, card 0C:12345, Master user"},
        {'Q', "-Access granted on exit, card 0C:12345, Master user"},
        {'R', "-Access deny on entry, card 0C:12345, Master user unknow"},
        {'S', "-Access deny on exit, card 0C:12345, Master user unknow"},
        {'T', "-Access granted on unlocked entry,card 0C:12345, Master user"},
        {'U', "-Access granted on unlocked exit, card 0C:12345, Master user"},
        {'V', "-Access granted on opened entry, card 0C:12345, Master user"},
        {'W', "-Access granted on opened exit, card 0C:12345, Master user"},
        {'`', "-Alarm reset by card, card 0C:12345, Master user"},
        {'a', "-Alarm reset by REX"},
        {'b', "-Door forced open"},
        {'c', "-Door left open"},
        {'d', "-REX granted"},
        {'e', "-Alarm restored"},
        {'p', "-Buffer overrun - event(s) lost!"},
        {'q', "-Internal EEPROM read error!"},
        {'r', "-Unit Power Up!"},
        {'s', "-All cards erased!"},
        {'t', "-Enter programming mode!"},
        {'u', "-Stand alone enroll card :0C:12345, Master user"},
        {'v', "-Stand alone delete card :0C:12345, Master user"},
        {'w', "-Stand alone enroll card :0C:12345, Master user already enrolled"},
        {'x', "-Stand alone enroll - Memory full!!!"},
        {'y', "-Stand alone delete card :0C:12345, Master user card not enrolled"},
        {'z', "-Stand alone delete card - No cards to delete!!!"},
        // codes the table does not list, inside and outside its range
        {'X', " Other log function:02"},
        {'_', " Other log function:02"},
        {'f', " Other log function:02"},
        {'o', " Other log function:02"},
        {'O', " Other log function:02"},
        {'{', " Other log function:02"},
        {0x00, " Other log function:02"},
        {0xD0, " Other log function:02"}, // 'P' with the top bit set
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int{c.code});
        ByteString reply = Reply("05 02 00 6E 29 1A 35 0C 30 39 50");
        // Just the event code changes from case to case. An unlisted code falls back to the
        // function byte at offset 3, which is why the text ends in 02 and not in the code.
        reply[12] = static_cast<char>(c.code);
        EXPECT_EQ(DecodeEvent(reply, *rec, 2025), std::string("2025/03/14 09:26:53") + c.text);
    }
}

TEST(EventDecode, RepliesOfOtherLogFunctions) {
    auto rec = EmptyRecord();
    const struct {
        ByteString reply;
        const char* text;
    } cases[] = {
        {Reply("04 01 00 6E 29 1A 35 0C 30 39 50"), "2025/03/14 09:26:53 Other log function:01"},
        {Reply("05 01 00 6E 29 1A 35 0C 30 39 50"), "2025/03/14 09:26:53 Other log function:01"},
        {Reply("06 02 00 6E 29 1A 35 0C 30 39 50"), "2025/03/14 09:26:53 Other log function:02"},
        {Reply("05 FE 00 6E 29 1A 35 0C 30 39 50"), "2025/03/14 09:26:53 Other log function:FE"},
        // a reply cut short still gives a line
        {ByteString(), "2024/00/00 00:00:00 Other log function:00"},
    };
    // The event code counts only when offsets 2 and 3 are 05 and 02. Otherwise the line names the
    // byte at offset 3, as with 05 FE giving FE. Bytes that an empty reply lacks count as zero, so
    // its remainder 0 gives 2024.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeEvent(c.reply, *rec, 2025), c.text);
    }
}

TEST(EventDecode, CardLabelNamesTheFirstHolder) {
    struct Holder {
        int position;
        std::uint32_t card;
        const char* name;
    };
    const struct {
        const char* what;
        // The lowest position wins, not the first one listed: Seventh at 7 comes before Third at 3
        // here, and the label says Third.
        std::vector<Holder> holders;
        // high and low form the card number, printed with five decimal digits: 0x30 and 0x39 give
        // 12345, 0x00 and 0x07 give 00007.
        std::uint8_t facility, high, low;
        // Without a holder the label stops after the number. A holder with an empty name still
        // adds the comma and blank, so the two can be told apart.
        const char* label;
    } cases[] = {
        {"nobody holds it", {{0, 0x0C303901, "Master user"}}, 0xFF, 0x00, 0x07, "FF:00007"},
        {"empty positions are not card 00:00000", {}, 0x00, 0x00, 0x00, "00:00000"},
        {"first holder wins",
         {{7, 0x0C303901, "Seventh"}, {3, 0x0C303901, "Third"}},
         0x0C,
         0x30,
         0x39,
         "0C:12345, Third"},
        {"no valid card, no match",
         {{0, 0x0C303900, "Removed"}, {9, 0x0C303901, "Current"}},
         0x0C,
         0x30,
         0x39,
         "0C:12345, Current"},
        {"flag bits above bit 0 do not matter",
         {{2, 0xAB000183, "Flagged"}},
         0xAB,
         0x00,
         0x01,
         "AB:00001, Flagged"},
        {"last position is searched",
         {{511, 0xFFFFFF01, "Last"}},
         0xFF,
         0xFF,
         0xFF,
         "FF:65535, Last"},
        {"name may be empty", {{4, 0x01000101, ""}}, 0x01, 0x00, 0x01, "01:00001, "},
        {"a line break in a stored name cannot split the log line",
         {{5, 0x02000101, "Ann\r\nLee\n"}},
         0x02,
         0x00,
         0x01,
         "02:00001, Ann  Lee "},
        {"no control byte reaches the line; printable code page bytes stay",
         {{6, 0x02000201, "\x1B[31m\tA\x7F\x9D\x80\x85"}},
         0x02,
         0x00,
         0x02,
         "02:00002,  [31m A  \x80\x85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each case, or holders from earlier cases could match first.
        auto rec = EmptyRecord();
        for (const Holder& h : c.holders)
            Hold(*rec, h.position, h.card, h.name);
        // A match needs flag bit 0 set, so 0x0C303900 is passed over and 0xAB000183 is found. Each
        // control byte in a name becomes one blank, so "\r\n" leaves two.
        EXPECT_EQ(CardLabel(*rec, c.facility, c.high, c.low), c.label);
    }
}

} // namespace
