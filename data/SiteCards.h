#pragma once

#include "data/RecordEdit.h"
#include "data/SystemRec.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The site card list: every card of the site once, with its holder's texts and the doors
// (controllers of ctrls.txt) it opens. Its CSV keeps the users CSV's ways: ";" after every
// field, the record's Windows-1252 bytes, CR LF, the formula guard, a stored ";" written as ",".
//
//   Card;Name;UDF1;UDF2;UDF3;00AB Front;1A2B Store;
//   0C:12345;Ann;;;;Y;;

// A card's identity: facility code and number. The flags byte is the controller's.
inline std::uint32_t CardKey(std::uint32_t card) {
    return card >> 8;
}

struct TSiteDoor {
    std::uint16_t Serial = 0;
    std::string Name; // the controller's name, Windows-1252 bytes

    friend bool operator==(const TSiteDoor&, const TSiteDoor&) = default;
};

struct TSiteCard {
    std::uint32_t Card = 0; // a valid card value (bit 0 set)
    std::string Name, Udf1, Udf2, Udf3;
    std::vector<bool> Doors; // one per door of the list

    friend bool operator==(const TSiteCard&, const TSiteCard&) = default;
};

struct TSiteCardList {
    std::vector<TSiteDoor> Doors;
    std::vector<TSiteCard> Cards; // by card key, each card once

    friend bool operator==(const TSiteCardList&, const TSiteCardList&) = default;
};

// A controller of ctrls.txt with its record as the edits will find it; null when it has none
// (never read).
struct TDoorRecord {
    std::uint16_t Serial = 0;
    const TSystemRec* Rec = nullptr;
};

// The list as the records hold it, doors in ctrls.txt's order. A card's texts are those of the
// first door (and its lowest position) that holds it. Positions whose card has not been read are
// left out.
TSiteCardList SiteCardsOf(std::span<const TDoorRecord> doors);

std::string SiteCardsToCsv(const TSiteCardList& list);

struct TSiteCsvError {
    std::size_t Line = 0; // in the file, the header being line 1
    std::string Field;    // the column's heading, or its number when the header has none
    std::string Why;

    std::string Text() const;
    friend bool operator==(const TSiteCsvError&, const TSiteCsvError&) = default;
};

struct TSiteCsv {
    TSiteCardList List;
    std::vector<TSiteCsvError> Errors; // in line order; the list counts only without any
};

// Lines end in CR LF, LF or CR; blank lines are skipped. Every line has the header's fields: a
// card (required, once in the file), four texts (cut to 30 characters as the record keeps
// them), then per door "Y" or nothing. A door is headed by its serial (hexadecimal) and, after
// a blank, any name.
TSiteCsv ParseSiteCardsCsv(std::string_view bytes);

// One position's change for a report.
struct TCardAt {
    int Position = 0;
    std::uint32_t Card = 0;

    friend bool operator==(const TCardAt&, const TCardAt&) = default;
};

// What one door needs to hold the list (or to lose a revoked card), and the edit that does it.
struct TDoorCompare {
    std::uint16_t Serial = 0;
    std::string Name;
    bool InList = true; // false: the list has no column for it and it is left as it is
    // Positions whose cards were never read: nothing is placed there, and the compare gives
    // such a door no edit, since a card it may hold could be placed twice.
    int Unread = 0;
    std::vector<TCardAt> Added, Removed, Changed; // Changed: texts only
    std::size_t Unchanged = 0;
    std::vector<std::uint32_t> NoRoom; // cards for which no free position was left
    // Positions whose card (or its removal, card 0) has not been sent to the controller yet,
    // that nothing else here sends: the edit marks them, so that the share is taken only once
    // the controller holds them.
    std::vector<TCardAt> Unsent;
    TRecordEdit Edit;

    bool Differs() const { return !Edit.Empty(); }
    // Something to change or to send, by what the compare names (one read from an answer has
    // no edit).
    bool Changes() const {
        return !Added.empty() || !Removed.empty() || !Changed.empty() || !Unsent.empty();
    }
    // Nothing to change, yet the controller does not hold all of it.
    bool OnlyUnsent() const {
        return Added.empty() && Removed.empty() && Changed.empty() && !Unsent.empty();
    }
};

// The list against every door's record. A card the door holds keeps its position (the lowest,
// when it holds it more than once: the others are removed); a card it should lose is removed as
// the users dialog's Delete does (card 0, to be sent; texts kept); a new card takes the lowest
// free position, positions freed here included; positions still to be sent are Unsent. Doors
// without a column are reported, untouched.
std::vector<TDoorCompare> CompareSiteCards(const TSiteCardList& list,
                                           std::span<const TDoorRecord> doors);

// One card removed from every position of every door that holds it. A door with unread
// positions still loses the card where it is known to be. Positions still to be sent are
// Unsent: one may be a removal of that card the controller does not hold yet.
std::vector<TDoorCompare> RevokeCard(std::uint32_t card, std::span<const TDoorRecord> doors);
