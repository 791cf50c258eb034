// The users CSV reader over any bytes: at most 512 lines, and what it takes in is written out,
// with no control byte and no field that starts like a formula, and read back to the same
// record.
#include "FuzzCheck.h"
#include "data/Ansi.h"
#include "data/UsersCsv.h"

#include <cstring>
#include <memory>

namespace {

std::unique_ptr<TSystemRec> Imported(std::string_view bytes) {
    auto rec = std::make_unique<TSystemRec>();
    std::memset(rec.get(), 0, sizeof *rec);
    const TUsersCsv csv = ParseUsersCsv(bytes);
    FUZZ_CHECK(csv.Lines.size() <= static_cast<std::size_t>(kUserCount));
    FUZZ_CHECK(csv.HasHeader || csv.Lines.empty());
    // Every line without a card is named, with its position, and no other.
    std::size_t noCard = 0;
    for (const TUserCsvLine& line : csv.Lines)
        noCard += line.Card ? 0 : 1;
    FUZZ_CHECK(csv.Dropped.size() == noCard);
    for (const TDroppedCard& d : csv.Dropped)
        FUZZ_CHECK(d.Position >= 0 && static_cast<std::size_t>(d.Position) < csv.Lines.size() &&
                   !csv.Lines[static_cast<std::size_t>(d.Position)].Card &&
                   d.Line >= static_cast<std::size_t>(d.Position) + 2);
    ApplyUsersCsv(*rec, csv.Lines);
    return rec;
}

// No control byte but the line ends, and no field that a spreadsheet would run as a formula.
void CheckExport(std::string_view csv) {
    bool fieldStart = true;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (c == '\r') {
            FUZZ_CHECK(i + 1 < csv.size() && csv[i + 1] == '\n');
            ++i;
            fieldStart = true;
            continue;
        }
        FUZZ_CHECK(!IsControlByte(static_cast<unsigned char>(c)));
        FUZZ_CHECK(!fieldStart || (c != '=' && c != '+' && c != '-' && c != '@'));
        fieldStart = c == ';';
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto first = Imported(AsText(data, size));
    for (const TUserRec& u : first->Users)
        FUZZ_CHECK(u.Card == 0 || (u.Card & 0xFFu) == 0x01);
    const std::string csv = UsersToCsv(*first);
    CheckExport(csv);
    const auto again = Imported(csv);
    FUZZ_CHECK(std::memcmp(first.get(), again.get(), sizeof *first) == 0);
    return 0;
}
