/*
 * Converts a site's card list, the requests that change it and the answers about it between
 * structs and JSON. Requests are read strictly: AclWantedList() works out the complete list
 * wanted, from a whole list or from a delta on the current one, and throws CommandRefused at the
 * first thing it cannot accept. Both ways read their rows through ReadRow(). Answers are read
 * leniently, with defaults for what is missing. The writing side watches byte limits, by paging
 * the list or by dropping card details. A row holds one flag per door, in the order of its list's
 * Doors.
 */
#include "net/site/AclJson.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/WorkFiles.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace {

constexpr std::size_t kTextCapacity = 30;

QString Card(std::uint32_t card) {
    return QString::fromStdString(CardToText(card));
}

// The card a text names, valid; refused otherwise.
std::uint32_t CardOf(const QJsonValue& v, const QString& where) {
    if (!v.isString())
        throw CommandRefused(where + QStringLiteral(": 'card' must be a text (FF:NNNNN)"));
    const auto card = CardFromField(ToAnsi(v.toString()));
    // Card 0 is refused in requests; the readers of answers further down use 0 for a card they
    // could not read.
    if (!card || *card == 0)
        throw CommandRefused(
            QStringLiteral("%1: '%2' is not a card (FF:NNNNN)").arg(where, v.toString()));
    return *card;
}

// Gives doors.size() when the serial is not found, which callers must test before using the index.
// The text must equal SerialText() exactly, so a spelling that differs only in case is not found.
std::size_t DoorIndex(const std::vector<TSiteDoor>& doors, const QString& serial) {
    for (std::size_t i = 0; i < doors.size(); ++i)
        if (SerialText(doors[i].Serial) == serial)
            return i;
    return doors.size();
}

// A row onto card: the texts and doors it names; a whole row (add) starts from nothing.
void ReadRow(const QJsonValue& value, const std::vector<TSiteDoor>& doors, TSiteCard& card,
             const QString& where) {
    if (!value.isObject())
        throw CommandRefused(where + QStringLiteral(": a row must be an object"));
    const QJsonObject row = value.toObject();
    const TCommandFields fields(row);
    static constexpr std::string_view kKnown[] = {"card", "name", "udf1", "udf2", "udf3", "doors"};
    fields.RefuseUnknown(kKnown);
    static constexpr std::pair<const char*, std::string TSiteCard::*> kTexts[] = {
        {"name", &TSiteCard::Name},
        {"udf1", &TSiteCard::Udf1},
        {"udf2", &TSiteCard::Udf2},
        {"udf3", &TSiteCard::Udf3},
    };
    // Where RecordText() gives nothing, the field keeps what it held: the stored text in a change,
    // the empty default in a new row.
    for (const auto& [key, field] : kTexts)
        if (auto text = fields.RecordText(key, kTextCapacity, TextUse::CardList))
            card.*field = std::move(*text);
    const QJsonValue named = row.value(QStringLiteral("doors"));
    if (named.isUndefined())
        return;
    if (!named.isObject())
        throw CommandRefused(where + QStringLiteral(": 'doors' must be an object keyed by serial"));
    const QJsonObject byDoor = named.toObject();
    // Flags are written by column index, so the caller must have sized card.Doors to doors
    // already. With columns 0012 and 0013, {"0013": true} sets Doors[1] and leaves Doors[0] as it
    // was.
    for (auto it = byDoor.begin(); it != byDoor.end(); ++it) {
        const std::size_t d = DoorIndex(doors, it.key());
        if (d == doors.size())
            throw CommandRefused(
                QStringLiteral("%1: door %2 is not in the list").arg(where, it.key()));
        if (!it.value().isBool())
            throw CommandRefused(
                QStringLiteral("%1: door %2 must be true or false").arg(where, it.key()));
        card.Doors[d] = it.value().toBool();
    }
}

// A whole row: what it does not name is empty, and a door it does not name is closed to it.
TSiteCard NewRow(const QJsonValue& value, const std::vector<TSiteDoor>& doors,
                 const QString& where) {
    TSiteCard card;
    // A value that is not an object turns into an empty one here, so such a row is refused for its
    // missing card before ReadRow() gets to its own check.
    card.Card = CardOf(value.toObject().value(QStringLiteral("card")), where);
    card.Doors.assign(doors.size(), false);
    ReadRow(value, doors, card, where);
    return card;
}

// A missing key counts as an empty list, so a request names only the lists it needs. A JSON null
// is not missing and is refused like other values that are no list.
QJsonArray ArrayOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return {};
    if (!v.isArray())
        throw CommandRefused(QStringLiteral("'%1' must be a list").arg(QLatin1String(key)));
    return v.toArray();
}

QString Where(const char* key, qsizetype i) {
    return QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i);
}

using CardIndex = std::map<std::uint32_t, std::size_t>; // card key: row

// Rows are found by CardKey(), not by the plain card number, so each lookup has to convert its
// card the same way. If two rows share a key, the first one stays in the index.
CardIndex IndexOf(const TSiteCardList& list) {
    CardIndex index;
    for (std::size_t i = 0; i < list.Cards.size(); ++i)
        index.emplace(CardKey(list.Cards[i].Card), i);
    return index;
}

// Builds the list from the request alone: a current card it does not name is not carried over. The
// current list only supplies the known doors, and the columns when the request has no 'doors'. The
// columns must be settled before the rows, whose flags are laid out by them.
TSiteCardList WholeList(const TSiteCardList& current, const QJsonObject& request) {
    TSiteCardList wanted;
    const QJsonValue columns = request.value(QStringLiteral("doors"));
    if (columns.isUndefined()) {
        wanted.Doors = current.Doors;
    } else {
        for (const QJsonValue& v : ArrayOf(request, "doors")) {
            // A number gives an empty text here and so matches no door; the message goes through
            // toVariant() so that it can still show the number, such as door '12'.
            const std::size_t d = DoorIndex(current.Doors, v.toString());
            if (d == current.Doors.size())
                throw CommandRefused(QStringLiteral("door '%1' is not a controller of the site")
                                         .arg(v.toVariant().toString()));
            // A door named twice gets one column, at its first place: 0012, 0013, 0012 gives two
            // columns.
            if (DoorIndex(wanted.Doors, v.toString()) == wanted.Doors.size())
                wanted.Doors.push_back(current.Doors[d]);
        }
    }
    const QJsonArray rows = ArrayOf(request, "cards");
    CardIndex seen;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString where = Where("cards", i);
        // Read against the wanted columns, not the current ones: a row naming a door that 'doors'
        // left out is refused, even if the site has that door.
        TSiteCard card = NewRow(rows[i], wanted.Doors, where);
        if (!seen.emplace(CardKey(card.Card), i).second)
            throw CommandRefused(
                QStringLiteral("%1: card %2 is in the list twice").arg(where, Card(card.Card)));
        wanted.Cards.push_back(std::move(card));
    }
    return wanted;
}

// Works on a copy, so a refusal halfway leaves the current list as it was. The order is always
// 'add', 'change', 'remove', however the request lists them: a card can be added and then changed
// in one request, and one that is both added and removed ends up absent.
TSiteCardList Delta(const TSiteCardList& current, const QJsonObject& request) {
    TSiteCardList wanted = current;
    // Kept up to date row by row: a delta of thousands of rows stays linear.
    CardIndex index = IndexOf(wanted);
    for (const char* key : {"add", "change"}) {
        const QJsonArray rows = ArrayOf(request, key);
        const bool whole = std::string_view(key) == "add";
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QString where = Where(key, i);
            const QJsonValue given = rows.at(i);
            const std::uint32_t card =
                CardOf(given.toObject().value(QStringLiteral("card")), where);
            const auto at = index.find(CardKey(card));
            if (at == index.end() && !whole)
                throw CommandRefused(
                    QStringLiteral("%1: card %2 is not in the list").arg(where, Card(card)));
            TSiteCard row;
            // An add starts from an empty row even when the card is already held, while a change
            // starts from the held row. For a card that opens 0012 and 0013, a change with
            // {"0013": false} leaves 0012 open; an add with the same doors closes both and clears
            // the texts it does not name.
            if (whole || at == index.end()) {
                row.Card = card;
                row.Doors.assign(wanted.Doors.size(), false);
            } else {
                row = wanted.Cards[at->second];
            }
            ReadRow(given, wanted.Doors, row, where);
            // A new card goes to the end and into the index at once, so a later row for it finds
            // it. A held card is replaced in place. Rows are not removed during this loop, which
            // keeps the indexed positions right.
            if (at == index.end()) {
                index.emplace(CardKey(card), wanted.Cards.size());
                wanted.Cards.push_back(std::move(row));
            } else {
                wanted.Cards[at->second] = std::move(row);
            }
        }
    }
    const QJsonArray removed = ArrayOf(request, "remove");
    // Collected first and erased in one pass, which keeps the order of the remaining rows. A card
    // that is not in the list is no error. The positions in index no longer hold after the erase,
    // and it is not used again.
    std::set<std::uint32_t> gone;
    for (qsizetype i = 0; i < removed.size(); ++i)
        gone.insert(CardKey(CardOf(removed.at(i), Where("remove", i))));
    if (!gone.empty())
        std::erase_if(wanted.Cards,
                      [&gone](const TSiteCard& c) { return gone.count(CardKey(c.Card)) != 0; });
    return wanted;
}

QJsonArray CardsAt(const std::vector<TCardAt>& cards) {
    QJsonArray a;
    for (const TCardAt& c : cards)
        a.append(QJsonObject{{"card", Card(c.Card)}, {"position", c.Position}});
    return a;
}

// Cards at their positions; an answer cut short gives only their count (cards 0).
std::vector<TCardAt> CardsAtOf(const QJsonValue& v, const QJsonValue& count) {
    std::vector<TCardAt> cards;
    // With the list missing, count placeholders stand in for it, so its size still tells the
    // number: 'added' 3 without 'add' gives three entries of position -1 and card 0. A negative
    // count is raised to 0, since the cast would make it a huge size.
    if (v.isUndefined())
        cards.resize(static_cast<std::size_t>(std::max(0, count.toInt())), TCardAt{-1, 0});
    for (const QJsonValue& c : v.toArray()) {
        // An entry that cannot be read is kept, with card 0 or position -1, so that the size of
        // the list stays true.
        const QJsonObject o = c.toObject();
        const auto card = CardFromField(ToAnsi(o.value(QStringLiteral("card")).toString()));
        cards.push_back({o.value(QStringLiteral("position")).toInt(-1), card.value_or(0)});
    }
    return cards;
}

QJsonObject DoorJson(const TSiteDoor& d) {
    return {{"serial", SerialText(d.Serial)}, {"name", FromAnsi(d.Name)}};
}

// Takes exactly four characters that read as a hexadecimal number other than zero: "0012" gives
// 18, while "12" and "0000" give nothing. Four digits fit in 16 bits, so the cast loses nothing.
std::optional<std::uint16_t> SerialOf(const QJsonValue& v) {
    bool ok = false;
    const QString text = v.toString();
    const uint serial = text.toUInt(&ok, 16);
    if (!ok || text.size() != 4 || serial == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(serial);
}

} // namespace

QJsonObject SiteCardJson(const TSiteCard& card, const std::vector<TSiteDoor>& doors) {
    QJsonObject byDoor;
    // Bounded by both lengths: a row with fewer flags than there are doors names only the doors it
    // has a flag for.
    for (std::size_t d = 0; d < doors.size() && d < card.Doors.size(); ++d)
        byDoor.insert(SerialText(doors[d].Serial), static_cast<bool>(card.Doors[d]));
    return {{"card", Card(card.Card)},     {"name", FromAnsi(card.Name)},
            {"udf1", FromAnsi(card.Udf1)}, {"udf2", FromAnsi(card.Udf2)},
            {"udf3", FromAnsi(card.Udf3)}, {"doors", byDoor}};
}

// The asker begins with from = 0 and passes each page's 'next' as the following from, until a page
// comes without it. Every page repeats the doors. A from beyond the last row gives no cards and no
// 'next'.
QJsonObject AclListPage(const TSiteCardList& list, std::span<const int> unread, std::size_t from,
                        qsizetype maxBytes) {
    QJsonArray doors;
    for (std::size_t d = 0; d < list.Doors.size(); ++d) {
        QJsonObject o = DoorJson(list.Doors[d]);
        // A door beyond the end of unread is written with 0.
        o.insert("unread", d < unread.size() ? unread[d] : 0);
        doors.append(o);
    }
    QJsonObject page{{"doors", doors}};
    // A row's size as it will stand in the answer, with room for the answer's other fields.
    qsizetype size = QJsonDocument(page).toJson(QJsonDocument::Compact).size() + 256;
    QJsonArray cards;
    std::size_t row = from;
    for (; row < list.Cards.size(); ++row) {
        const QJsonObject o = SiteCardJson(list.Cards[row], list.Doors);
        // The extra byte is the comma between rows. With maxBytes 1000, a start of 400 and rows of
        // 250 bytes, two rows reach 900 and a third would make 1150, so the page ends there and
        // 'next' is from + 2.
        const qsizetype bytes = QJsonDocument(o).toJson(QJsonDocument::Compact).size() + 1;
        // At least one row a page, so that the asker always gets on.
        if (size + bytes > maxBytes && row > from)
            break;
        size += bytes;
        cards.append(o);
    }
    page.insert("cards", cards);
    if (row < list.Cards.size())
        page.insert("next", static_cast<qint64>(row));
    return page;
}

// Appends one page, so the caller passes the same list and unread for every page, both empty at
// the first. After false, list may already hold part of the page.
bool ReadAclListPage(const QJsonObject& page, TSiteCardList& list, std::vector<int>& unread,
                     QString& why) {
    try {
        // The first page sets the columns and the doors of later pages are ignored, because the
        // rows already read have their flags in that order. A later row naming a door the first
        // page lacked makes the reading fail.
        if (list.Doors.empty()) {
            unread.clear();
            for (const QJsonValue& v : page.value(QStringLiteral("doors")).toArray()) {
                const QJsonObject o = v.toObject();
                const auto serial = SerialOf(o.value(QStringLiteral("serial")));
                if (!serial)
                    throw CommandRefused(QStringLiteral("a door without a serial"));
                list.Doors.push_back({*serial, ToAnsi(o.value(QStringLiteral("name")).toString())});
                unread.push_back(o.value(QStringLiteral("unread")).toInt());
            }
        }
        const QJsonArray rows = page.value(QStringLiteral("cards")).toArray();
        for (qsizetype i = 0; i < rows.size(); ++i)
            list.Cards.push_back(NewRow(rows[i], list.Doors, Where("cards", i)));
        return true;
    } catch (const CommandRefused& e) {
        why = QString::fromUtf8(e.what());
        return false;
    }
}

TSiteCardList AclWantedList(const TSiteCardList& current, const QJsonObject& request) {
    // The presence of 'cards' decides, not its content: {"cards": []} wants an empty list, while
    // {} is a delta that changes nothing. A delta does not look at a top-level 'doors' and keeps
    // the current columns.
    const bool whole = request.contains(QStringLiteral("cards"));
    for (const char* key : {"add", "change", "remove"})
        if (whole && request.contains(QLatin1String(key)))
            throw CommandRefused(QStringLiteral("a whole list ('cards') or a delta ('add', "
                                                "'change', 'remove'), not both"));
    return whole ? WholeList(current, request) : Delta(current, request);
}

// Cuts a request down to what concerns the doors of current, so that AclWantedList() does not
// refuse it over doors that this list lacks. Values of the wrong shape pass through for that
// reading to refuse. 'remove' is left whole, since removing a card that is not held is no error.
QJsonObject AclShareOfLine(const QJsonObject& request, const TSiteCardList& current) {
    const auto ours = [&current](const QString& serial) {
        return DoorIndex(current.Doors, serial) != current.Doors.size();
    };
    const auto rowShare = [&ours](QJsonValue row) {
        if (!row.isObject())
            return row; // refused as it is by the list's reading
        QJsonObject o = row.toObject();
        const QJsonValue named = o.value(QStringLiteral("doors"));
        if (!named.isObject())
            return row;
        // A row stays even when none of its doors do: in 'cards' or 'add' the card is then listed
        // with every door closed.
        QJsonObject kept;
        const QJsonObject byDoor = named.toObject();
        for (auto it = byDoor.begin(); it != byDoor.end(); ++it)
            if (ours(it.key()))
                kept.insert(it.key(), it.value());
        o.insert(QStringLiteral("doors"), kept);
        return QJsonValue(o);
    };
    QJsonObject share = request;
    if (request.value(QStringLiteral("doors")).isArray()) {
        QJsonArray kept;
        for (const QJsonValue& v : request.value(QStringLiteral("doors")).toArray())
            if (ours(v.toString()))
                kept.append(v);
        // Inserted even when empty: without the key, WholeList() would take all the current
        // columns instead of none.
        share.insert(QStringLiteral("doors"), kept);
    }
    const CardIndex held = IndexOf(current);
    for (const char* key : {"cards", "add", "change"}) {
        const QJsonValue rows = request.value(QLatin1String(key));
        if (!rows.isArray())
            continue;
        const bool change = std::string_view(key) == "change";
        QJsonArray kept;
        for (const QJsonValue& row : rows.toArray()) {
            const auto card =
                CardFromField(ToAnsi(row.toObject().value(QStringLiteral("card")).toString()));
            // A change for a card that current does not hold is left out, as Delta() refuses one
            // it cannot find. A change whose card cannot be read is kept, so that it is refused
            // there and not lost in silence.
            if (change && card && *card != 0 && held.count(CardKey(*card)) == 0)
                continue;
            kept.append(rowShare(row));
        }
        share.insert(QLatin1String(key), kept);
    }
    return share;
}

QJsonObject AclListRequest(const TSiteCardList& list) {
    // The columns are always named, so WholeList() uses these doors in this order and not all
    // those of the list it is given.
    QJsonArray doors, cards;
    for (const TSiteDoor& d : list.Doors)
        doors.append(SerialText(d.Serial));
    // A whole row closes the doors it does not name: only those it opens are named, so that the
    // list of a site of many doors stays within a request's bound.
    for (const TSiteCard& c : list.Cards) {
        QJsonObject row = SiteCardJson(c, list.Doors);
        QJsonObject opens;
        const QJsonObject all = row.value(QStringLiteral("doors")).toObject();
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it.value().toBool())
                opens.insert(it.key(), true);
        row.insert(QStringLiteral("doors"), opens);
        cards.append(row);
    }
    return {{"doors", doors}, {"cards", cards}};
}

QJsonObject DoorCompareJson(const TDoorCompare& d) {
    QJsonObject o = DoorJson({d.Serial, d.Name});
    o.insert("listed", d.InList);
    o.insert("unread", d.Unread);
    // Each group is written both as a list and as a count: add and added, remove and removed,
    // change and changed, send and unsent. AclAnswerJson() can then drop the lists, and
    // CardsAtOf() still gets the sizes from the counts.
    o.insert("add", CardsAt(d.Added));
    o.insert("remove", CardsAt(d.Removed));
    o.insert("change", CardsAt(d.Changed));
    o.insert("send", CardsAt(d.Unsent));
    o.insert("added", static_cast<qint64>(d.Added.size()));
    o.insert("removed", static_cast<qint64>(d.Removed.size()));
    o.insert("changed", static_cast<qint64>(d.Changed.size()));
    o.insert("unchanged", static_cast<qint64>(d.Unchanged));
    o.insert("unsent", static_cast<qint64>(d.Unsent.size()));
    QJsonArray full;
    for (const std::uint32_t card : d.NoRoom)
        full.append(Card(card));
    o.insert("full", full);
    return o;
}

// Refuses nothing: an unreadable serial or card becomes 0, and a missing 'listed' counts as true.
TDoorCompare DoorCompareFromJson(const QJsonObject& o) {
    TDoorCompare d;
    d.Serial = SerialOf(o.value(QStringLiteral("serial"))).value_or(0);
    d.Name = ToAnsi(o.value(QStringLiteral("name")).toString());
    d.InList = o.value(QStringLiteral("listed")).toBool(true);
    d.Unread = o.value(QStringLiteral("unread")).toInt();
    d.Added = CardsAtOf(o.value(QStringLiteral("add")), o.value(QStringLiteral("added")));
    d.Removed = CardsAtOf(o.value(QStringLiteral("remove")), o.value(QStringLiteral("removed")));
    d.Changed = CardsAtOf(o.value(QStringLiteral("change")), o.value(QStringLiteral("changed")));
    d.Unsent = CardsAtOf(o.value(QStringLiteral("send")), o.value(QStringLiteral("unsent")));
    d.Unchanged = static_cast<std::size_t>(o.value(QStringLiteral("unchanged")).toInteger());
    for (const QJsonValue& v : o.value(QStringLiteral("full")).toArray())
        d.NoRoom.push_back(CardFromField(ToAnsi(v.toString())).value_or(0));
    return d;
}

TAclAnswer ReadAclAnswer(const QJsonObject& reply) {
    TAclAnswer a;
    a.Command = reply.value(QStringLiteral("command")).toString();
    a.State = reply.value(QStringLiteral("state")).toString();
    a.Reason = reply.value(QStringLiteral("reason")).toString();
    a.Pending = reply.value(QStringLiteral("pending")).toInt();
    // A door written without its comparison has only a serial, a state and perhaps a reason; it
    // reads back with empty lists and zero counts.
    for (const QJsonValue& v : reply.value(QStringLiteral("doors")).toArray()) {
        const QJsonObject o = v.toObject();
        a.Doors.push_back({DoorCompareFromJson(o), o.value(QStringLiteral("state")).toString(),
                           o.value(QStringLiteral("reason")).toString()});
    }
    return a;
}

QJsonObject AclAnswerJson(const TAclAnswer& answer, bool compare) {
    QJsonArray doors;
    for (const TAclDoorAnswer& d : answer.Doors) {
        QJsonObject o = compare ? DoorCompareJson(d.Compare)
                                : QJsonObject{{"serial", SerialText(d.Compare.Serial)}};
        o.insert("state", d.State);
        if (!d.Reason.isEmpty())
            o.insert("reason", d.Reason);
        doors.append(o);
    }
    // An answer over the bound keeps the counts and drops the cards.
    if (QJsonDocument(doors).toJson(QJsonDocument::Compact).size() > kMaxAclAnswer - 4096)
        for (qsizetype i = 0; i < doors.size(); ++i) {
            // toObject() gives a copy, so the trimmed object has to be written back into the
            // array. Every door loses its lists, not just the largest. 'full' stays, because no
            // count stands beside it.
            QJsonObject o = doors[i].toObject();
            for (const char* key : {"add", "remove", "change", "send"})
                o.remove(QLatin1String(key));
            doors[i] = o;
        }
    QJsonObject o{{"command", answer.Command},
                  {"state", answer.State},
                  {"doors", doors},
                  {"pending", answer.Pending}};
    if (!answer.Reason.isEmpty())
        o.insert("reason", answer.Reason);
    return o;
}
