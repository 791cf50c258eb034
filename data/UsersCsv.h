#pragma once

#include "data/SystemRec.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The users CSV file: 8-bit text, the header line, then one line per position with every field
// followed by ";". Texts are the record's bytes, except that both ways a control byte
// (IsControlByte) becomes a space, and a text that starts with "=", "+", "-" or "@" (after
// any apostrophes) is written with one more leading apostrophe, which the import removes: a
// spreadsheet never runs a name as a formula and the round trip stays exact.

inline constexpr std::string_view kUsersCsvHeader = "Position;Card;Name;UDF1;UDF2;UDF3;";

// The header and the 512 positions of rec, each line ending in CR LF. A ";" in a stored text is
// written as "," so that it cannot shift the fields of its line.
std::string UsersToCsv(const TSystemRec& rec);

// One data line as the import reads it: fields in order, a missing field empty.
struct TUserCsvLine {
    std::uint32_t Card = 0;
    std::string Name, Udf1, Udf2, Udf3;

    friend bool operator==(const TUserCsvLine&, const TUserCsvLine&) = default;
};

struct TUsersCsv {
    bool HasHeader = false;          // false for a file without a single line
    std::vector<TUserCsvLine> Lines; // the data lines after the first, at most 512
};

// Lines end in CR LF, LF or CR; the break after the last line is optional. The first line is
// dropped whatever it holds; the Position field is ignored; cards are read leniently. Never
// fails.
TUsersCsv ParseUsersCsv(std::string_view bytes);

// Line i fills position i: card and the four texts (cut to 30 characters). Pending flags and
// positions without a line are left as they are.
void ApplyUsersCsv(TSystemRec& rec, const std::vector<TUserCsvLine>& lines);
