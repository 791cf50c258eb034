#include "data/RecordEdit.h"

#include "data/IoError.h"
#include "data/RecordMerge.h"
#include "data/UsersEdit.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <span>
#include <sstream>

namespace {

const char* bytesOf(const TSystemRec& rec) {
    return reinterpret_cast<const char*>(&rec);
}

void AddChanged(TRecordEdit& out, const TSystemRec& base, const TSystemRec& work,
                std::span<const TFieldSpan> fields) {
    for (const TFieldSpan& f : fields) {
        if (f.offset == offsetof(TSystemRec, Serial))
            continue;
        if (std::memcmp(bytesOf(base) + f.offset, bytesOf(work) + f.offset, f.size) != 0)
            out.Fields.push_back({f.offset, std::string(bytesOf(work) + f.offset, f.size)});
    }
}

struct DoorField {
    std::size_t offset;
    std::uint8_t TSystemRec::*field;
    DoorValue bit;
};
constexpr DoorField kDoorFields[] = {
    {offsetof(TSystemRec, DUT), &TSystemRec::DUT, kDoorDUT},
    {offsetof(TSystemRec, DOT), &TSystemRec::DOT, kDoorDOT},
    {offsetof(TSystemRec, AT), &TSystemRec::AT, kDoorAT},
    {offsetof(TSystemRec, ICS), &TSystemRec::ICS, kDoorICS},
    {offsetof(TSystemRec, Options), &TSystemRec::Options, kDoorOptions},
};

bool ValidChange(const TFieldChange& f) {
    return f.Offset < sizeof(TSystemRec) && f.Bytes.size() <= sizeof(TSystemRec) - f.Offset &&
           !f.Bytes.empty();
}

} // namespace

bool TRecordEdit::Empty() const {
    const auto none = [](const std::array<bool, kUserCount>& a) {
        for (bool b : a)
            if (b)
                return false;
        return true;
    };
    return Fields.empty() && none(Sends) && none(Reads) && !Serial;
}

TRecordEdit UsersEditOf(const TUsersEdit& edit) {
    TRecordEdit out;
    AddChanged(out, edit.Base, edit.Work, UserDialogFields());
    out.Sends = edit.SendSet;
    out.Reads = edit.ReadSet;
    return out;
}

TRecordEdit CtrlEditOf(const TSystemRec& base, const TSystemRec& work) {
    TRecordEdit out;
    AddChanged(out, base, work, CtrlDialogFields());
    if (work.Serial != base.Serial)
        out.Serial = work.Serial;
    return out;
}

TRecordEdit ChangesOf(const TSystemRec& base, const TSystemRec& work) {
    TRecordEdit out;
    AddChanged(out, base, work, UserDialogFields());
    AddChanged(out, base, work, CtrlDialogFields());
    return out;
}

void NameDoorValues(TRecordEdit& edit, const TSystemRec& work, std::uint8_t door) {
    for (const DoorField& d : kDoorFields) {
        if ((door & d.bit) == 0)
            continue;
        const bool named =
            std::any_of(edit.Fields.begin(), edit.Fields.end(),
                        [&d](const TFieldChange& f) { return f.Offset == d.offset; });
        if (!named)
            edit.Fields.push_back({d.offset, std::string(1, static_cast<char>(work.*d.field))});
    }
}

TEditMarks ApplyRecordEdit(TSystemRec& rec, const TRecordEdit& edit) {
    TEditMarks marks;
    auto* to = reinterpret_cast<char*>(&rec);
    for (const TFieldChange& f : edit.Fields) {
        if (!ValidChange(f))
            continue;
        for (const DoorField& d : kDoorFields)
            if (d.offset >= f.Offset && d.offset < f.Offset + f.Bytes.size())
                marks.Door |= d.bit;
        std::memcpy(to + f.Offset, f.Bytes.data(), f.Bytes.size());
    }
    for (std::size_t p = 0; p < kUserCount; ++p) {
        if (edit.Sends[p])
            rec.Users[p].SendPending = 1;
        if (edit.Reads[p])
            rec.Users[p].ReadPending = 1;
    }
    marks.Sends = edit.Sends;
    marks.Reads = edit.Reads;
    if (marks.Conf())
        rec.SetConfLoPending = rec.SetConfHiPending = 1;
    marks.SerialTyped = edit.Serial && *edit.Serial != rec.Serial;
    return marks;
}

void TakeForIdentification(TSystemRec& rec, std::uint16_t typed) {
    rec.Serial = typed;
    rec.Online = 0;
    rec.Retries = kMaxRetries;
}

bool EditTaken(const TSystemRec& rec, const TEditMarks& marks) {
    for (std::size_t p = 0; p < kUserCount; ++p) {
        if (marks.Sends[p] && rec.Users[p].SendPending != 0)
            return false;
        if (marks.Reads[p] && rec.Users[p].ReadPending != 0)
            return false;
    }
    return !marks.Conf() ||
           (rec.SetConfLoPending == 0 && rec.SetConfHiPending == 0 && rec.ReloadConfPending == 0);
}

std::string WaitingEditsText(const std::vector<TWaitingEdit>& edits) {
    std::ostringstream out;
    const auto positions = [&out](const char* word, const std::array<bool, kUserCount>& set) {
        bool any = false;
        for (std::size_t p = 0; p < set.size(); ++p) {
            if (!set[p])
                continue;
            out << (any ? " " : word) << p;
            any = true;
        }
        if (any)
            out << '\n';
    };
    for (const TWaitingEdit& w : edits) {
        out << "edit " << w.Id << '\n';
        for (const TFieldChange& f : w.Edit.Fields)
            out << "field " << f.Offset << ' '
                << QByteArray::fromStdString(f.Bytes).toHex().toStdString() << '\n';
        positions("send ", w.Edit.Sends);
        positions("read ", w.Edit.Reads);
        if (w.Edit.Serial)
            out << "serial " << *w.Edit.Serial << '\n';
        out << "end\n";
    }
    return out.str();
}

std::vector<TWaitingEdit> ParseWaitingEdits(const std::string& text, const QString& fileName) {
    std::vector<TWaitingEdit> edits;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool open = false;
    const auto damaged = [&fileName, &number](const char* why) {
        return IoError(fileName,
                       QStringLiteral("line %1: %2").arg(number).arg(QString::fromLatin1(why)));
    };
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "edit") {
            if (open)
                throw damaged("an edit without its end");
            TWaitingEdit w;
            if (!(words >> w.Id))
                throw damaged("an edit without its id");
            edits.push_back(std::move(w));
            open = true;
            continue;
        }
        if (!open)
            throw damaged("text outside an edit");
        TRecordEdit& e = edits.back().Edit;
        if (word == "end") {
            open = false;
        } else if (word == "field") {
            std::size_t offset = 0;
            std::string hex;
            if (!(words >> offset >> hex))
                throw damaged("a field without its offset and bytes");
            TFieldChange f{offset,
                           QByteArray::fromHex(QByteArray::fromStdString(hex)).toStdString()};
            if (!ValidChange(f) || f.Bytes.size() * 2 != hex.size())
                throw damaged("a field outside the record");
            e.Fields.push_back(std::move(f));
        } else if (word == "send" || word == "read") {
            auto& set = word == "send" ? e.Sends : e.Reads;
            int p = 0;
            while (words >> p) {
                if (p < 0 || p >= kUserCount)
                    throw damaged("a position outside 0 to 511");
                set[static_cast<std::size_t>(p)] = true;
            }
            if (!words.eof())
                throw damaged("a position that is not a number");
        } else if (word == "serial") {
            unsigned serial = 0;
            if (!(words >> serial) || serial > 0xFFFF)
                throw damaged("a serial outside 0 to FFFF");
            e.Serial = static_cast<std::uint16_t>(serial);
        } else {
            throw damaged("an unknown line");
        }
    }
    // A last edit without its end was being appended when the program stopped: it was never
    // answered, and nothing of it is applied.
    if (open)
        edits.pop_back();
    return edits;
}
