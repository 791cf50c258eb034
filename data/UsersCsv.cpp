#include "data/UsersCsv.h"

#include "data/CardCode.h"

#include "data/ControlBytes.h"

#include <algorithm>
#include <utility>

namespace {

bool IsFormulaStart(char c) {
    return c == '=' || c == '+' || c == '-' || c == '@';
}

// Apostrophes, then a character a spreadsheet starts a formula with: the texts that take (on
// export) or lose (on import) one leading apostrophe, so that the round trip is exact.
bool QuotedFormula(std::string_view text) {
    const auto first = text.find_first_not_of('\'');
    return first != std::string_view::npos && IsFormulaStart(text[first]);
}

} // namespace

std::string CsvText(std::string text) {
    text = ControlsToSpaces(std::move(text));
    std::replace(text.begin(), text.end(), ';', ',');
    if (QuotedFormula(text))
        text.insert(0, 1, '\'');
    return text;
}

std::string TextFromCsv(std::string_view field) {
    if (field.starts_with('\'') && QuotedFormula(field))
        field.remove_prefix(1);
    return ControlsToSpaces(std::string(field));
}

namespace {

// Takes the text before the next ";" and removes it with its ";". With no ";" left the field
// is empty and nothing is removed.
std::string_view TakeField(std::string_view& rest) {
    const auto semi = rest.find(';');
    if (semi == std::string_view::npos)
        return {};
    const std::string_view field = rest.substr(0, semi);
    rest.remove_prefix(semi + 1);
    return field;
}

// One data line into csv as the next position; a card field that is no card is named.
void ParseLine(std::string_view rest, std::size_t lineNumber, TUsersCsv& csv) {
    TUserCsvLine line;
    TakeField(rest); // the position follows the line order
    const std::string_view cardField = TakeField(rest);
    line.Card = CardFromField(cardField);
    if (!line.Card)
        csv.Dropped.push_back(
            {lineNumber, static_cast<int>(csv.Lines.size()), std::string(cardField)});
    for (std::string* text : {&line.Name, &line.Udf1, &line.Udf2, &line.Udf3})
        *text = TextFromCsv(TakeField(rest));
    csv.Lines.push_back(std::move(line));
}

} // namespace

std::string UsersToCsv(const TSystemRec& rec) {
    std::string out;
    out.reserve(kUserCount * 48);
    out.append(kUsersCsvHeader).append("\r\n");
    for (int p = 0; p < kUserCount; ++p) {
        const TUserRec& u = rec.Users[p];
        out.append(std::to_string(p)).append(";");
        out.append(CardToText(u.Card)).append(";");
        for (const auto* text : {&u.Name, &u.Udf1, &u.Udf2, &u.Udf3})
            out.append(CsvText(text->str())).append(";");
        out.append("\r\n");
    }
    return out;
}

TUsersCsv ParseUsersCsv(std::string_view bytes) {
    TUsersCsv csv;
    std::size_t lineNumber = 0;
    while (!bytes.empty() && csv.Lines.size() < kUserCount) {
        ++lineNumber;
        const auto end = bytes.find_first_of("\r\n");
        const std::string_view line = bytes.substr(0, end);
        if (end == std::string_view::npos) {
            bytes = {};
        } else {
            const bool crlf =
                bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
            bytes.remove_prefix(end + (crlf ? 2 : 1));
        }
        if (lineNumber == 1) {
            csv.HasHeader = true;
        } else {
            ParseLine(line, lineNumber, csv);
        }
    }
    return csv;
}

void ApplyUsersCsv(TSystemRec& rec, const std::vector<TUserCsvLine>& lines) {
    const std::size_t n = std::min<std::size_t>(lines.size(), kUserCount);
    for (std::size_t i = 0; i < n; ++i) {
        if (!lines[i].Card)
            continue;
        TUserRec& u = rec.Users[i];
        u.Card = *lines[i].Card;
        u.Name.set(lines[i].Name);
        u.Udf1.set(lines[i].Udf1);
        u.Udf2.set(lines[i].Udf2);
        u.Udf3.set(lines[i].Udf3);
    }
}
