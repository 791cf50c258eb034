#pragma once

#include "data/SystemRec.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The users CSV file: 8-bit text, the header line, then one line per position with every field
// followed by ";". Texts are the record's bytes, except that both ways a control byte
// (IsControlByte) becomes a space, and a text that starts with "=", "+", "-" or "@" (after
// any apostrophes) is written with one more leading apostrophe, which the import removes: a
// spreadsheet never runs a name as a formula and the round trip stays exact.

// A record text as a field of such a file, and back; any CSV of record texts writes them so.
std::string CsvText(std::string text);
std::string TextFromCsv(std::string_view field);

inline constexpr std::string_view kUsersCsvHeader = "Position;Card;Name;UDF1;UDF2;UDF3;";

// The header and the 512 positions of rec, each line ending in CR LF. A ";" in a stored text is
// written as "," so that it cannot shift the fields of its line.
std::string UsersToCsv(const TSystemRec& rec);

// One data line as the import reads it: fields in order, a missing field empty. Card is empty
// when the field did not read as a card: the line changes nothing, since its texts belong to a
// card the position would not get.
struct TUserCsvLine {
    std::optional<std::uint32_t> Card = 0;
    std::string Name, Udf1, Udf2, Udf3;

    friend bool operator==(const TUserCsvLine&, const TUserCsvLine&) = default;
};

// A card field that did not read as a card, for the operator to be told.
struct TDroppedCard {
    std::size_t Line = 0; // in the file, the header being line 1
    int Position = 0;
    std::string Text; // the field as the file holds it

    friend bool operator==(const TDroppedCard&, const TDroppedCard&) = default;
};

struct TUsersCsv {
    bool HasHeader = false;            // false for a file without a single line
    std::vector<TUserCsvLine> Lines;   // the data lines after the first, at most 512
    std::vector<TDroppedCard> Dropped; // in line order
};

// Lines end in CR LF, LF or CR; the break after the last line is optional. The first line is
// dropped whatever it holds; the Position field is ignored; an empty or blank card field is no
// card, any other must read as a card (CardFromField) or is dropped. Never fails.
TUsersCsv ParseUsersCsv(std::string_view bytes);

// Line i fills position i: card and the four texts (cut to 30 characters); a line whose card
// was dropped leaves its position as it is. Pending flags and positions without a line are left
// as they are.
void ApplyUsersCsv(TSystemRec& rec, const std::vector<TUserCsvLine>& lines);
