/*
 * Merges the user records of several doors into one card list, converts that list to and from CSV,
 * and works out what each door's record needs to match it. Cards are matched by CardKey, so the
 * low byte plays no part. The records passed in are only read: CompareDoor and RevokeCard change a
 * working copy filled by TakeUsers, and UsersEditOf turns it into the edit handed back. MarkUnsent
 * has to run after the removals and additions and before UsersEditOf, because it passes over
 * positions already marked for sending.
 */
#include "data/SiteCards.h"

#include "data/CardCode.h"
#include "data/UsersCsv.h"
#include "data/UsersEdit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace {

constexpr std::array<std::string_view, 5> kCardColumns = {"Card", "Name", "UDF1", "UDF2", "UDF3"};
constexpr std::size_t kFirstDoorColumn = kCardColumns.size();

// Pads with zeros, so 0xAB gives "00AB". A 16-bit serial needs at most four digits, which fit in
// buf with the terminator.
std::string HexSerial(std::uint16_t serial) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(serial));
    return buf;
}

bool Valid(const TUserRec& u) {
    return (u.Card & 1u) != 0;
}

// Control characters count as blanks too. Without the cast, Windows-1252 letters from 0x80 up
// would be negative where char is signed and would pass as blanks.
bool IsBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is defined only for unsigned char values and EOF, so a negative char has
               // to be converted first.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Empty lines are kept, so that an index plus one is the line number in the file. A line end
    // at the very end of the text adds no further line.
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crlf ? 2 : 1));
    }
    return lines;
}

// Every field is followed by ";"; text after the last one is a field only when not empty.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto semi = line.find(';');
        if (semi == std::string_view::npos) {
            // "x;y" and "x;y;" both give two fields, "x;y;;" gives three, the last one empty.
            if (!line.empty())
                fields.push_back(line);
            return fields;
        }
        fields.push_back(line.substr(0, semi));
        line.remove_prefix(semi + 1);
    }
}

// The serial in front of a door's heading: one to four hexadecimal digits, then a blank or the
// end.
std::optional<std::uint16_t> DoorSerial(std::string_view heading) {
    heading = Trimmed(heading);
    // Four digits at most keep the value within 16 bits, so the cast at the end loses nothing.
    // "00AB Front" gives 0xAB; "12345 Front" is refused.
    const std::string_view digits = heading.substr(0, heading.find(' '));
    if (digits.empty() || digits.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        const auto d = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        if (d >= '0' && d <= '9')
            value = value * 16 + (d - '0');
        else if (d >= 'a' && d <= 'f')
            value = value * 16 + (d - 'a' + 10);
        else
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The text as a record would hold it.
std::string Kept(std::string_view text) {
    return std::string(text.substr(0, 30));
}

// Writes the row's texts that differ; true when any did. A text equal to the stored one is not
// written again, so bytes after its end stay as they are and no field counts as changed.
bool SetTexts(TUserRec& u, const TSiteCard& c) {
    bool changed = false;
    const auto set = [&changed](ShortString<30>& to, const std::string& text) {
        // The stored text is compared with the cut one. Otherwise a text longer than 30 characters
        // would count as changed on every compare, although the record already holds all it can of
        // it.
        if (to.str() == Kept(text))
            return;
        to.set(text);
        changed = true;
    };
    set(u.Name, c.Name);
    set(u.Udf1, c.Udf1);
    set(u.Udf2, c.Udf2);
    set(u.Udf3, c.Udf3);
    return changed;
}

int UnreadPositions(const TSystemRec& rec) {
    return static_cast<int>(std::count_if(std::begin(rec.Users), std::end(rec.Users),
                                          [](const TUserRec& u) { return u.ReadPending != 0; }));
}

TDoorCompare DoorOf(const TDoorRecord& door) {
    TDoorCompare out;
    out.Serial = door.Serial;
    if (door.Rec == nullptr) {
        // Without a record every position counts as unread, which also makes CompareSiteCards skip
        // the door before it would use the null pointer.
        out.Unread = kUserCount;
        return out;
    }
    out.Name = door.Rec->Name.str();
    out.Unread = UnreadPositions(*door.Rec);
    return out;
}

// The positions the record still has to send and that the edit does not send already, marked
// for sending in it.
void MarkUnsent(TDoorCompare& out, const TSystemRec& rec, TUsersEdit& edit) {
    for (int p = 0; p < kUserCount; ++p) {
        const auto at = static_cast<std::size_t>(p);
        const TUserRec& u = rec.Users[p];
        if (u.SendPending == 0 || edit.SendSet[at])
            continue;
        // A position without a valid card is reported as card 0: what waits to be sent there is a
        // removal.
        out.Unsent.push_back({p, Valid(u) ? u.Card : 0u});
        edit.Work.Users[p].SendPending = 1;
        edit.SendSet[at] = true;
    }
}

// The door's record brought to the list's column.
void CompareDoor(TDoorCompare& out, const TSystemRec& rec, const TSiteCardList& list,
                 std::size_t column) {
    // The cards this door should hold, by key. The pointers lead into list.Cards, which stays
    // unchanged during the compare.
    std::map<std::uint32_t, const TSiteCard*> wanted;
    for (const TSiteCard& c : list.Cards)
        if (column < c.Doors.size() && c.Doors[column])
            wanted.emplace(CardKey(c.Card), &c);

    auto edit = std::make_unique<TUsersEdit>();
    TakeUsers(*edit, rec);
    std::map<std::uint32_t, int> held; // card key -> the position that keeps it
    for (int p = 0; p < kUserCount; ++p) {
        TUserRec& u = edit->Work.Users[p];
        if (!Valid(u))
            continue;
        const std::uint32_t key = CardKey(u.Card);
        const auto want = wanted.find(key);
        // A position loses its card when the list does not want it here, or when emplace finds
        // that a lower position already keeps the same card.
        if (want == wanted.end() || !held.emplace(key, p).second) {
            // Recorded before the deletion, because u refers to the working copy that
            // DeleteUserCard changes.
            out.Removed.push_back({p, u.Card});
            DeleteUserCard(*edit, p);
            continue;
        }
        // Right texts alone do not make a position unchanged: one whose card still waits to be
        // sent is left for MarkUnsent to report.
        if (SetTexts(u, *want->second))
            out.Changed.push_back({p, u.Card});
        else if (u.SendPending == 0)
            ++out.Unchanged;
    }

    // The search only moves forward, since a position passed once is either taken or already given
    // out. It starts after the removals, so a position freed above can be used again and may then
    // appear in both Removed and Added.
    int free = 0;
    const auto nextFree = [&edit, &free]() -> std::optional<int> {
        for (; free < kUserCount; ++free) {
            const TUserRec& u = edit->Work.Users[free];
            if (!Valid(u) && u.ReadPending == 0)
                return free++;
        }
        return std::nullopt;
    };
    // In the list's order, so that the file decides who gets the low positions.
    for (const TSiteCard& c : list.Cards) {
        // Cards kept above need no new position. Cards placed in this loop are not entered in
        // held, so the list must name each card only once.
        if (column >= c.Doors.size() || !c.Doors[column] || held.count(CardKey(c.Card)) != 0)
            continue;
        const std::optional<int> p = nextFree();
        if (!p) {
            // Later cards are still visited, so that NoRoom names each new card that found no
            // position.
            out.NoRoom.push_back(c.Card);
            continue;
        }
        const auto at = static_cast<std::size_t>(*p);
        TUserRec& u = edit->Work.Users[at];
        // Keeps the identity and sets the low byte to 1, the valid bit alone: 0x12345607 becomes
        // 0x12345601.
        u.Card = (CardKey(c.Card) << 8) | 1u;
        SetTexts(u, c);
        u.SendPending = 1;
        edit->SendSet[at] = true;
        out.Added.push_back({*p, u.Card});
    }
    MarkUnsent(out, rec, *edit);
    out.Edit = UsersEditOf(*edit);
}

} // namespace

std::string TSiteCsvError::Text() const {
    std::string text = "line " + std::to_string(Line);
    if (!Field.empty())
        text += ", field " + Field;
    return text + ": " + Why;
}

TSiteCardList SiteCardsOf(std::span<const TDoorRecord> doors) {
    TSiteCardList list;
    // Ordered by key, which gives the finished list its order and makes a card met at several
    // doors one entry.
    std::map<std::uint32_t, TSiteCard> cards;
    for (std::size_t d = 0; d < doors.size(); ++d) {
        const TSystemRec* rec = doors[d].Rec;
        // A door without a record gets its column as well, so that index d means the same door in
        // list.Doors and in each card's Doors.
        list.Doors.push_back({doors[d].Serial, rec != nullptr ? rec->Name.str() : std::string()});
        if (rec == nullptr)
            continue;
        for (const TUserRec& u : rec->Users) {
            if (!Valid(u) || u.ReadPending != 0)
                continue;
            // Only the first find fills in the texts. Later finds, at another position or door,
            // just mark their door, even if their texts differ.
            auto [it, made] = cards.try_emplace(CardKey(u.Card));
            TSiteCard& c = it->second;
            if (made) {
                c.Card = (CardKey(u.Card) << 8) | 1u;
                c.Name = u.Name.str();
                c.Udf1 = u.Udf1.str();
                c.Udf2 = u.Udf2.str();
                c.Udf3 = u.Udf3.str();
                c.Doors.assign(doors.size(), false);
            }
            c.Doors[d] = true;
        }
    }
    for (auto& [key, card] : cards)
        list.Cards.push_back(std::move(card));
    return list;
}

std::string SiteCardsToCsv(const TSiteCardList& list) {
    std::string out;
    for (std::string_view heading : kCardColumns)
        out.append(heading).append(";");
    for (const TSiteDoor& d : list.Doors) {
        out.append(HexSerial(d.Serial));
        const std::string name = CsvText(d.Name);
        if (!name.empty())
            out.append(" ").append(name);
        out.append(";");
    }
    out.append("\r\n");
    for (const TSiteCard& c : list.Cards) {
        out.append(CardToText(c.Card)).append(";");
        for (const std::string* text : {&c.Name, &c.Udf1, &c.Udf2, &c.Udf3})
            out.append(CsvText(*text)).append(";");
        // A card with fewer marks than the list has doors is written with empty fields for the
        // rest, so each row has as many fields as the header.
        for (std::size_t d = 0; d < list.Doors.size(); ++d)
            out.append(d < c.Doors.size() && c.Doors[d] ? "Y;" : ";");
        out.append("\r\n");
    }
    return out;
}

TSiteCsv ParseSiteCardsCsv(std::string_view bytes) {
    TSiteCsv csv;
    const std::vector<std::string_view> lines = SplitLines(bytes);
    if (lines.empty()) {
        csv.Errors.push_back({1, {}, "no header"});
        return csv;
    }
    const std::vector<std::string_view> header = SplitFields(lines[0]);
    std::vector<std::string> headings;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string field = std::string(Trimmed(header[i]));
        // An empty heading is named by its column, counted from 1, so that errors can still point
        // to it.
        headings.push_back(field.empty() ? std::to_string(i + 1) : field);
        if (i < kFirstDoorColumn) {
            if (!SameTextIgnoringCase(Trimmed(header[i]), kCardColumns[i]))
                csv.Errors.push_back(
                    {1, headings.back(), "the heading here is " + std::string(kCardColumns[i])});
            continue;
        }
        // Columns after the five fixed ones are doors. The serial alone identifies a door; the
        // name is kept but not checked against anything.
        const auto serial = DoorSerial(header[i]);
        if (!serial) {
            csv.Errors.push_back({1, headings.back(), "not a controller's serial and name"});
            continue;
        }
        const auto same = [&serial](const TSiteDoor& d) { return d.Serial == *serial; };
        if (std::any_of(csv.List.Doors.begin(), csv.List.Doors.end(), same)) {
            csv.Errors.push_back({1, headings.back(), "the controller has a column already"});
            continue;
        }
        // For "00AB Front" the blank is at index 4 and the name is "Front"; a heading of only
        // "00AB" gives an empty name.
        const std::string_view rest = Trimmed(header[i]);
        const auto blank = rest.find(' ');
        csv.List.Doors.push_back({*serial, blank == std::string_view::npos
                                               ? std::string()
                                               : TextFromCsv(Trimmed(rest.substr(blank + 1)))});
    }
    if (header.size() < kFirstDoorColumn)
        csv.Errors.push_back({1, {}, "the header has no Card;Name;UDF1;UDF2;UDF3; in front"});
    // The rows are read only under a faultless header, since their fields get their meaning from
    // its columns. This also guarantees the five headings and one entry in List.Doors for each
    // further column.
    if (!csv.Errors.empty())
        return csv;

    std::map<std::uint32_t, std::size_t> lineOfCard;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        const std::size_t number = l + 1;
        if (IsBlank(lines[l]))
            continue;
        const std::vector<std::string_view> fields = SplitFields(lines[l]);
        // A row with too few or too many fields is not read any further, as its marks could belong
        // to other doors. The indexing below relies on equal counts.
        if (fields.size() != header.size()) {
            csv.Errors.push_back({number,
                                  {},
                                  std::to_string(fields.size()) + " fields where the header has " +
                                      std::to_string(header.size())});
            continue;
        }
        // Compared at the end of the row, so that all errors of one row are reported and the row
        // is kept only if it added none.
        const std::size_t errorsBefore = csv.Errors.size();
        TSiteCard card;
        const auto value = CardFromField(fields[0]);
        if (!value)
            csv.Errors.push_back(
                {number, headings[0], "'" + std::string(fields[0]) + "' is not a card (FF:NNNNN)"});
        else if (*value == 0)
            csv.Errors.push_back({number, headings[0], "no card"});
        else
            card.Card = *value;
        if (card.Card != 0) {
            // A card is entered even if its row has other errors. When it comes again, emplace
            // leaves the first line number in place, and the message names that line.
            const auto [first, made] = lineOfCard.emplace(CardKey(card.Card), number);
            if (!made)
                csv.Errors.push_back({number, headings[0],
                                      CardToText(card.Card) + " is on line " +
                                          std::to_string(first->second) + " already"});
        }
        std::string* texts[] = {&card.Name, &card.Udf1, &card.Udf2, &card.Udf3};
        // Cut after decoding, so the 30 characters are counted in the text as stored and not in
        // its CSV form.
        for (std::size_t t = 0; t < 4; ++t)
            *texts[t] = Kept(TextFromCsv(fields[t + 1]));
        for (std::size_t i = kFirstDoorColumn; i < fields.size(); ++i) {
            const std::string_view mark = Trimmed(fields[i]);
            if (mark == "Y" || mark == "y") {
                card.Doors.push_back(true);
            } else if (mark.empty()) {
                card.Doors.push_back(false);
            } else {
                csv.Errors.push_back(
                    {number, headings[i], "'" + std::string(mark) + "' where Y or nothing goes"});
                // Keeps the marks in step with the door columns; the row itself is dropped because
                // of the error.
                card.Doors.push_back(false);
            }
        }
        if (csv.Errors.size() == errorsBefore)
            csv.List.Cards.push_back(std::move(card));
    }
    return csv;
}

std::vector<TDoorCompare> CompareSiteCards(const TSiteCardList& list,
                                           std::span<const TDoorRecord> doors) {
    std::vector<TDoorCompare> out;
    for (const TDoorRecord& door : doors) {
        // The reference is good until the next emplace_back, which may move the elements; it is
        // not used beyond its own round.
        TDoorCompare& d = out.emplace_back(DoorOf(door));
        const auto column =
            std::find_if(list.Doors.begin(), list.Doors.end(),
                         [&door](const TSiteDoor& s) { return s.Serial == door.Serial; });
        d.InList = column != list.Doors.end();
        // A missing record is covered here too, because DoorOf reports all its positions as
        // unread. Such doors keep an empty list of changes.
        if (!d.InList || d.Unread != 0)
            continue;
        CompareDoor(d, *door.Rec, list,
                    static_cast<std::size_t>(std::distance(list.Doors.begin(), column)));
    }
    return out;
}

// No list is involved, so InList keeps its default of true. Each door gets an entry, also one
// without a record or without the card.
std::vector<TDoorCompare> RevokeCard(std::uint32_t card, std::span<const TDoorRecord> doors) {
    std::vector<TDoorCompare> out;
    for (const TDoorRecord& door : doors) {
        TDoorCompare& d = out.emplace_back(DoorOf(door));
        if (door.Rec == nullptr)
            continue;
        auto edit = std::make_unique<TUsersEdit>();
        TakeUsers(*edit, *door.Rec);
        for (int p = 0; p < kUserCount; ++p) {
            // Taken from the record and not from the working copy, so u.Card still has its old
            // value whatever has been deleted in the copy.
            const TUserRec& u = door.Rec->Users[p];
            // An unread position may hold another card by now: writing 0 there would delete it.
            if (Valid(u) && u.ReadPending == 0 && CardKey(u.Card) == CardKey(card)) {
                d.Removed.push_back({p, u.Card});
                DeleteUserCard(*edit, p);
            }
        }
        // Runs even if this door did not hold the card, so a removal still waiting from before is
        // reported and sent.
        MarkUnsent(d, *door.Rec, *edit);
        d.Edit = UsersEditOf(*edit);
    }
    return out;
}
