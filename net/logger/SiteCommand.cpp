/*
 * Carries out network commands on a controller's record. ApplySiteCommand finds the verb in kVerbs
 * and calls its function, which reads the fields, edits a working copy and commits it to the
 * record as its last step; a CommandRefused thrown on the way becomes the reason of a refused
 * outcome. The outcome gathers the flags the command set: ParseSiteCommand puts them into an edit
 * made on a scratch copy, and Taken checks them against the record later. ReplyJson turns an
 * outcome into the published answer.
 */
#include "net/logger/SiteCommand.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/CtrlEdit.h"
#include "data/UsersEdit.h"
#include "net/site/CommandFields.h"
#include "net/site/SettingsKeys.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kTextCapacity = 30;
constexpr std::size_t kAreaCapacity = 50;

// Exactly "FF:NNNNN" (the facility in either case, as the grid shows it): the converter alone
// would take "AB:0x1F", "AB:+1" or "AB:1", which the grid never shows.
std::string CardText(const std::string& text) {
    const auto all = [&text](std::size_t from, std::size_t to, bool hex) {
        for (std::size_t i = from; i < to; ++i) {
            // The character tests are undefined for a negative char, which a byte above 127 can
            // be, hence the unsigned cast.
            const auto c = static_cast<unsigned char>(text[i]);
            if ((hex ? std::isxdigit(c) : std::isdigit(c)) == 0)
                return false;
        }
        return true;
    };
    // The length is tested first, so the indexes after it stay inside the text. "ab:01234" passes
    // and comes back as "AB:01234"; "AB:1234" has seven characters and is refused. Only the form
    // is checked: "AB:99999" passes here too, and its number is left to the conversion in
    // ApplyUserRows.
    if (text.size() != 8 || text[2] != ':' || !all(0, 2, true) || !all(3, 8, false))
        throw CommandRefused(QStringLiteral("card text invalid: '%1' is not of the form FF:NNNNN")
                                 .arg(FromAnsi(text)));
    std::string upper = text;
    for (std::size_t i = 0; i < 2; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    return upper;
}

// The grid's rows as a showing fills them, up to and including the last position.
std::vector<TUserRow> RowsOf(const TSystemRec& rec, int last) {
    // last is a position, not a count: kUserCount - 1 gives kUserCount rows, one for every
    // position EditPosition can pick. It must stay below kUserCount, as the loop reads rec.Users
    // at each index.
    std::vector<TUserRow> rows(static_cast<std::size_t>(last) + 1);
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const TUserRec& u = rec.Users[p];
        rows[p] = {CardToText(u.Card), u.Name.str(), u.Udf1.str(), u.Udf2.str(), u.Udf3.str()};
    }
    return rows;
}

// The users dialog's OK with the rows as given, then the flags it set as the watch.
void CommitUsers(TSystemRec& main, TUsersEdit& edit, std::span<const TUserRow> rows,
                 CommandOutcome& out) {
    try {
        ApplyUserRows(main, edit, rows);
    } catch (const ConvertError& e) {
        // ApplySiteCommand catches CommandRefused alone, so a conversion error has to change its
        // type here to reach the sender as a reason.
        throw CommandRefused(QStringLiteral("card text invalid: ") + QString::fromUtf8(e.what()));
    }
    // Copied once the rows are applied, so a command refused by the conversion carries no flags.
    out.Sends = edit.SendSet;
    out.Reads = edit.ReadSet;
}

// One position's fields into the showing's rows; only the named ones change. With `marks`, the
// entry may set the position's send and read flags as the dialog's marks do.
int EditPosition(TUsersEdit& edit, std::vector<TUserRow>& rows, const TCommandFields& f,
                 bool marks) {
    static constexpr std::string_view kFields[] = {"position", "card", "name", "udf1",
                                                   "udf2",     "udf3", "send", "read"};
    // The order of kFields matters: the first six are open to both commands, the last two only
    // with marks. A set/card that names "send" or "read" is refused here, so both flags are absent
    // for it below.
    f.RefuseUnknown(std::span(kFields).first(marks ? 8 : 6));
    const auto position = f.WholeNumber("position", 0, kUserCount - 1);
    // The optional is tested, not the number, because position 0 is valid.
    if (!position)
        throw CommandRefused(QStringLiteral("missing field 'position'"));
    const int p = *position;
    // A field not named gives an empty optional, which differs from a field named with an empty
    // text: without "card" the cell stays as it is, with "card" empty the card is deleted.
    const auto card = f.RecordText("card", kTextCapacity, TextUse::Plain);
    const auto name = f.RecordText("name", kTextCapacity, TextUse::CardList);
    const auto udf1 = f.RecordText("udf1", kTextCapacity, TextUse::CardList);
    const auto udf2 = f.RecordText("udf2", kTextCapacity, TextUse::CardList);
    const auto udf3 = f.RecordText("udf3", kTextCapacity, TextUse::CardList);
    const auto send = f.Flag("send");
    const auto read = f.Flag("read");

    TUserRow& row = rows[static_cast<std::size_t>(p)];
    const auto at = static_cast<std::size_t>(p);
    if (card && card->empty()) {
        // As the Delete key: the card cleared and sent; its cell then reads as no card.
        DeleteUserCard(edit, p);
        row.Card.clear();
    } else if (card) {
        row.Card = CardText(*card);
    }
    if (card) {
        // A card given is sent, also one the record holds already (a retry, a position not read
        // yet): it is taken once the door has it.
        edit.Work.Users[at].SendPending = 1;
        // Two marks are kept: SendPending in the working record, and SendSet, which CommitUsers
        // copies to the outcome so that Taken knows which positions to look at.
        edit.SendSet[at] = true;
    }
    // The pairs hold pointers, so the loop writes into the row itself. An empty text given by the
    // sender clears its cell; a field not named leaves it alone.
    for (auto [text, cell] : {std::pair{&name, &row.Name}, std::pair{&udf1, &row.Udf1},
                              std::pair{&udf2, &row.Udf2}, std::pair{&udf3, &row.Udf3}})
        if (*text)
            *cell = **text;
    // False counts the same as absent: an entry can set a mark but not take back one already
    // pending.
    if (send.value_or(false)) {
        edit.Work.Users[at].SendPending = 1;
        edit.SendSet[at] = true;
    }
    if (read.value_or(false)) {
        edit.Work.Users[at].ReadPending = 1;
        edit.ReadSet[at] = true;
    }
    return p;
}

void SetCard(TSystemRec& main, const TCommandFields& f, CommandOutcome& out) {
    auto edit = std::make_unique<TUsersEdit>();
    TakeUsers(*edit, main);
    // Every position gets its row, filled with what the record holds, so the rows differ from it
    // only where the command names a field.
    std::vector<TUserRow> rows = RowsOf(edit->Work, kUserCount - 1);
    out.Position = EditPosition(*edit, rows, f, false);
    const auto at = static_cast<std::size_t>(*out.Position);
    // The record cannot say what the door holds there: the delete is sent whatever it is.
    if (const auto card = f.RecordText("card", kTextCapacity, TextUse::Plain);
        card && card->empty() && main.Users[at].ReadPending != 0)
        out.Note = QStringLiteral("position %1 not read yet: whatever card the door holds there "
                                  "is deleted")
                       .arg(*out.Position);
    // The note above is settled before the commit, so it goes by the ReadPending the record had
    // before this command.
    CommitUsers(main, *edit, rows, out);
}

// One OK of the users dialog, or one import: every position it changed, as one edit.
void SetUsers(TSystemRec& main, const TCommandFields& f, CommandOutcome& out) {
    static constexpr std::string_view kFields[] = {"positions"};
    f.RefuseUnknown(kFields);
    const auto entries = f.Objects("positions");
    if (!entries)
        throw CommandRefused(QStringLiteral("missing field 'positions'"));
    // One edit and one set of rows serve all entries, taken in order: when two name the same
    // position, the later text wins for a field both give. main is touched only by the commit
    // after the loop, so one bad entry refuses the whole command.
    auto edit = std::make_unique<TUsersEdit>();
    TakeUsers(*edit, main);
    std::vector<TUserRow> rows = RowsOf(edit->Work, kUserCount - 1);
    for (std::size_t i = 0; i < entries->size(); ++i) {
        try {
            EditPosition(*edit, rows, (*entries)[i], true);
        } catch (const CommandRefused& e) {
            // The index counts from zero, so a fault in the third entry reads "positions[2]: ...".
            throw CommandRefused(
                QStringLiteral("positions[%1]: %2").arg(i).arg(QString::fromUtf8(e.what())));
        }
    }
    CommitUsers(main, *edit, rows, out);
}

// The name and the areas are left out on purpose of the comparison: a command that changes only
// those leaves Conf false and gives Taken no door value to wait for.
bool ConfDiffers(const TSystemRec& a, const TSystemRec& b) {
    return a.DUT != b.DUT || a.DOT != b.DOT || a.AT != b.AT || a.ICS != b.ICS ||
           a.Options != b.Options;
}

void SetSettings(TSystemRec& main, const TCommandFields& f, CommandOutcome& out) {
    // The accepted keys come from the same tables the loops below walk, so a key added to a table
    // is known here as well.
    std::vector<std::string_view> known = {"name", "in-area", "out-area"};
    for (const DoorByte& b : kDoorBytes)
        known.push_back(b.key);
    known.insert(known.end(), std::begin(kOptionBits), std::end(kOptionBits));
    f.RefuseUnknown(known);
    // base stays as the record was and work takes the changes; ApplyCtrlEdit needs both to bring
    // the edit into main.
    const auto base = std::make_unique<TSystemRec>(main);
    const auto work = std::make_unique<TSystemRec>(main);
    if (const auto name = f.RecordText("name", kTextCapacity, TextUse::Plain))
        work->Name.set(*name);
    if (const auto area = f.RecordText("in-area", kAreaCapacity, TextUse::Plain))
        work->InArea.set(*area);
    if (const auto area = f.RecordText("out-area", kAreaCapacity, TextUse::Plain))
        work->OutArea.set(*area);
    // The index is also the bit number: i = 2 sets 1 << 2 = 4, which must be kDoorAT, so the table
    // has to keep the order of the door bits. The bit is set for a value that equals the record's
    // too.
    for (std::size_t i = 0; i < std::size(kDoorBytes); ++i) {
        const DoorByte& b = kDoorBytes[i];
        if (const auto value = f.WholeNumber(b.key, 0, 255)) {
            (*work).*b.field = static_cast<std::uint8_t>(*value);
            out.Door |= static_cast<std::uint8_t>(1u << i); // kDoorDUT, DOT, AT, ICS in order
        }
    }
    // The place in kOptionBits is the bit in Options, and bits not named keep their value: turning
    // off bit 3 has the mask 8, so Options 0x0A becomes 0x02. All options share the one door bit
    // kDoorOptions.
    for (unsigned bit = 0; bit < std::size(kOptionBits); ++bit) {
        if (const auto on = f.Flag(kOptionBits[bit])) {
            out.Door |= kDoorOptions;
            const auto mask = static_cast<std::uint8_t>(1u << bit);
            work->Options =
                static_cast<std::uint8_t>(*on ? work->Options | mask : work->Options & ~mask);
        }
    }
    // Worked out before ApplyCtrlEdit, since main would afterwards hold the new values and show no
    // difference. A door value that was named counts even if it is unchanged.
    out.Conf = out.Door != 0 || ConfDiffers(*work, main);
    ApplyCtrlEdit(main, *base, *work);
}

// Re-Send and Re-Load followed by OK, with no row edited.
void MarkAll(TSystemRec& main, const TCommandFields& f, CommandOutcome& out,
             void (*mark)(TUsersEdit&)) {
    f.RefuseUnknown({});
    auto edit = std::make_unique<TUsersEdit>();
    TakeUsers(*edit, main);
    // The marks go into the working copy; the commit, given no rows, takes them on to the record
    // and the outcome.
    mark(*edit);
    CommitUsers(main, *edit, {}, out);
}

void Resend(TSystemRec& main, const TCommandFields& f, CommandOutcome& out) {
    MarkAll(main, f, out, MarkAllForSending);
}

void Reload(TSystemRec& main, const TCommandFields& f, CommandOutcome& out) {
    MarkAll(main, f, out, MarkAllForReading);
}

struct Verb {
    std::string_view name;
    void (*apply)(TSystemRec&, const TCommandFields&, CommandOutcome&);
};
// The names are matched whole and in this case. A function listed here must throw CommandRefused
// before it changes main, as ApplySiteCommand undoes nothing.
constexpr Verb kVerbs[] = {
    {"set/card", SetCard}, {"set/users", SetUsers}, {"set/settings", SetSettings},
    {"resend", Resend},    {"reload", Reload},
};

const char* StateName(CommandState state) {
    switch (state) {
    case CommandState::Accepted:
        return "accepted";
    case CommandState::Taken:
        return "taken";
    case CommandState::Waiting:
        return "waiting";
    case CommandState::Failed:
        return "failed";
    case CommandState::Refused:
        // There is no default case, so a compiler that checks enum switches can point out a new
        // state without a name.
        break;
    }
    return "refused";
}

} // namespace

CommandOutcome ApplySiteCommand(TSystemRec& main, std::string_view verb,
                                const TCommandFields& fields, const QJsonValue& id) {
    const auto known = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                    [verb](const Verb& v) { return v.name == verb; });
    if (known == std::end(kVerbs))
        return RefuseSiteCommand(
            verb, id,
            QStringLiteral("unknown command '%1'")
                .arg(QString::fromUtf8(verb.data(), static_cast<qsizetype>(verb.size()))));
    CommandOutcome out;
    out.Command = verb;
    out.Request = id;
    try {
        known->apply(main, fields, out);
        // The state starts as Refused and changes only when the function has returned, so a throw
        // leaves it refused. Position may be set even then, when set/card fails in its commit.
        out.State = CommandState::Accepted;
    } catch (const CommandRefused& e) {
        out.Reason = QString::fromUtf8(e.what());
    }
    return out;
}

CommandOutcome ApplySiteCommand(TSystemRec& main, std::string_view verb, const QByteArray& json) {
    try {
        const TCommandFields fields(json);
        return ApplySiteCommand(main, verb, fields, RequestId(json));
    } catch (const CommandRefused& e) {
        // A payload that cannot be read has no id to echo, so the answer goes out without one.
        return RefuseSiteCommand(verb, QJsonValue(QJsonValue::Undefined),
                                 QString::fromUtf8(e.what()));
    }
}

SiteEdit ParseSiteCommand(const TSystemRec& current, std::string_view verb,
                          const TCommandFields& fields, const QJsonValue& id) {
    const auto work = std::make_unique<TSystemRec>(current);
    SiteEdit out;
    out.Outcome = ApplySiteCommand(*work, verb, fields, id);
    if (out.Outcome.State != CommandState::Accepted)
        return out;
    // ChangesOf compares the two records, and a door value named with the number it already has
    // leaves no difference; the Door bits are therefore passed on separately to NameDoorValues.
    out.Edit = ChangesOf(current, *work);
    NameDoorValues(out.Edit, *work, out.Outcome.Door);
    out.Edit.Sends = out.Outcome.Sends;
    out.Edit.Reads = out.Outcome.Reads;
    return out;
}

CommandOutcome RefuseSiteCommand(std::string_view verb, const QJsonValue& id,
                                 const QString& reason) {
    // State keeps its default, Refused; a caller that needs another one sets it afterwards.
    CommandOutcome out;
    out.Command = verb;
    out.Reason = reason;
    out.Request = id;
    return out;
}

bool Taken(const TSystemRec& main, const CommandOutcome& outcome) {
    // Has to come first: a refused outcome has no marks, and with nothing to wait for it would
    // count as taken.
    if (outcome.State == CommandState::Refused)
        return false;
    TEditMarks marks;
    marks.Sends = outcome.Sends;
    marks.Reads = outcome.Reads;
    // Conf is a single flag, so all five door marks are set together, whichever of them the
    // command named.
    if (outcome.Conf)
        marks.Door = kDoorDUT | kDoorDOT | kDoorAT | kDoorICS | kDoorOptions;
    return EditTaken(main, marks);
}

QByteArray ReplyJson(const CommandOutcome& outcome) {
    QJsonObject reply{
        {QStringLiteral("command"), QString::fromStdString(outcome.Command)},
        {QStringLiteral("state"), QString::fromLatin1(StateName(outcome.State))},
    };
    // A reason left in an outcome that has since been accepted or taken is not sent.
    if (!outcome.Reason.isEmpty() && outcome.State != CommandState::Accepted &&
        outcome.State != CommandState::Taken)
        reply.insert(QStringLiteral("reason"), outcome.Reason);
    if (outcome.Position)
        reply.insert(QStringLiteral("position"), *outcome.Position);
    // SetCard writes its note before the commit, which can still refuse the command; the note
    // would then tell of a delete that did not happen.
    if (!outcome.Note.isEmpty() && outcome.State != CommandState::Refused)
        reply.insert(QStringLiteral("note"), outcome.Note);
    // A null id is not Undefined and goes back as null.
    if (!outcome.Request.isUndefined())
        reply.insert(QStringLiteral("request"), outcome.Request);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}
