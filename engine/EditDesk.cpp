#include "engine/EditDesk.h"

#include "data/Ansi.h"
#include "data/IoError.h"
#include "data/SystemFile.h"
#include "data/WorkFiles.h"
#include "engine/HandOver.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>

TEditDesk::TEditDesk(TLineSession& session, const IClock& clock, QObject* parent)
    : QObject(parent), m_session(session),
      // A journal read later raises it past every id it holds.
      m_nextId(static_cast<std::uint64_t>(clock.now().toMSecsSinceEpoch()) * 1000) {}

TEditDesk::Door& TEditDesk::door(std::uint16_t serial) const {
    const std::lock_guard lock(m_mutex);
    auto& d = m_doors[serial];
    if (!d)
        d = std::make_unique<Door>();
    return *d;
}

TEditJournal& TEditDesk::journal(std::uint16_t serial) const {
    Door& d = door(serial);
    const std::lock_guard lock(d.opening);
    if (!d.journal) {
        auto read = std::make_unique<TEditJournal>(WorkFileName(
            m_session.WorkDir(), QStringLiteral("Systems/%1").arg(SerialText(serial))));
        // Ids never go back, also when the clock was set back since they were given.
        const std::uint64_t last = read->LastId();
        std::uint64_t next = m_nextId.load();
        while (next < last && !m_nextId.compare_exchange_weak(next, last)) {
        }
        d.journal = std::move(read);
    }
    return *d.journal;
}

bool TEditDesk::Loaded(std::uint16_t serial) const {
    return m_session.Loaded(serial);
}

bool TEditDesk::Known(std::uint16_t serial) const {
    return Loaded(serial) || m_session.Listed(serial);
}

TSystemRec TEditDesk::RecordOf(std::uint16_t serial) const {
    const TEditJournal& j = journal(serial);
    std::optional<std::uint64_t> applied;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto a = m_applied.find(serial); a != m_applied.end())
            applied = a->second;
    }
    // Taken before the record: an edit settled since was in the record before it.
    const TJournalMark held = j.Held();
    const std::vector<TKeptEdit> kept = j.KeptAfter(0);
    auto rec = std::make_unique<TSystemRec>();
    std::uint64_t holds = held.Held;
    if (const auto loaded = m_session.LoadedRecord(serial)) {
        *rec = *loaded;
        // An edit the record holds already would change nothing when applied again.
        if (applied)
            holds = *applied;
    } else {
        const QString file = SystemFileName(m_session.WorkDir(), serial);
        if (QFileInfo::exists(file))
            LoadSystemFile(*rec, file);
        rec->Serial = serial;
    }
    for (const TKeptEdit& w : kept)
        if (w->Id > holds)
            ApplyRecordEdit(*rec, w->Edit);
    return *rec;
}

TEditAnswer TEditDesk::Edit(std::uint16_t serial, const TRecordEdit& edit) {
    TEditAnswer answer;
    answer.Serial = serial;
    if (!Known(serial)) {
        answer.Reason = QStringLiteral("unknown controller");
        return answer;
    }
    TfrmComms* here =
        QThread::currentThread() == thread() ? m_session.LoadedEngine(serial) : nullptr;
    {
        Door& d = door(serial);
        const std::lock_guard lock(d.mutex);
        try {
            answer.Id = journal(serial).Append(edit, [this] { return ++m_nextId; });
        } catch (const std::exception& e) {
            answer.Id = 0;
            answer.State = EditState::Failed;
            answer.Reason = ErrorText(e);
            return answer;
        }
        if (answer.Id == 0) {
            answer.Reason = QStringLiteral("busy");
            return answer;
        }
        if (here != nullptr || Loaded(serial)) {
            answer.State = EditState::Accepted;
        } else {
            d.waiting.insert(answer.Id);
            answer.State = EditState::Waiting;
            answer.Reason = QStringLiteral("controller %1 not found yet: the edit waits for it")
                                .arg(SerialText(serial));
        }
    }
    if (here != nullptr)
        takeIn(*here, serial, false, answer.Id, &answer.Marks);
    else
        // Only the line's thread knows whether the record is loaded by the time this comes;
        // if it is not, the load takes the edit in.
        postTakeIn(serial);
    return answer;
}

void TEditDesk::postTakeIn(std::uint16_t serial) {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_posted.insert(serial).second)
            return; // one take-in takes every edit kept meanwhile
    }
    HandOver::Invoke(this, [this, serial] {
        {
            const std::lock_guard lock(m_mutex);
            m_posted.erase(serial);
        }
        if (TfrmComms* comms = m_session.LoadedEngine(serial))
            takeIn(*comms, serial, false);
    });
}

std::vector<TEditMarks> TEditDesk::apply(TfrmComms& comms, const std::vector<TKeptEdit>& edits,
                                         std::optional<std::uint16_t>& typed) {
    TSystemRec& rec = comms.MainRec();
    std::vector<TEditMarks> marks;
    for (const TKeptEdit& w : edits) {
        const bool reading = rec.ReadConfPending != 0;
        marks.push_back(ApplyRecordEdit(rec, w->Edit));
        if (reading)
            comms.MarkDoorEdited(marks.back().Door);
        if (marks.back().SerialTyped)
            typed = w->Edit.Serial;
    }
    m_session.Publish(comms);
    return marks;
}

void TEditDesk::save(TfrmComms& comms, std::optional<std::uint16_t> typed) {
    try {
        comms.SaveEditedRecord();
    } catch (const std::exception& e) {
        // The edits stay in the record and in the journal, to be saved with the next save.
        emit errorReport(ErrorText(e));
    }
    // Saved first: a typed serial takes the controller away for identification, and the
    // record that comes back is the file's.
    if (typed) {
        TakeForIdentification(comms.MainRec(), *typed);
        m_session.Publish(comms);
    }
}

void TEditDesk::RecordLoaded(TfrmComms& comms, std::uint16_t serial) {
    TJournalMark held;
    try {
        held = journal(serial).Held();
    } catch (const std::exception& e) {
        emit errorReport(ErrorText(e));
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_applied[serial] = held.Held;
    }
    // Door values given while the door settings' read was pending, before this load: the read
    // keeps them. Only those still to be sent: a record made new holds none of them.
    const TSystemRec& rec = comms.MainRec();
    std::uint8_t door = 0;
    if (rec.ReadConfPending != 0) {
        if (rec.SetConfLoPending != 0)
            door |= held.Door & (kDoorDUT | kDoorDOT | kDoorAT | kDoorICS);
        if (rec.SetConfHiPending != 0)
            door |= held.Door & kDoorOptions;
    }
    comms.MarkDoorEdited(door);
    takeIn(comms, serial, true);
}

void TEditDesk::takeIn(TfrmComms& comms, std::uint16_t serial, bool loadedNow, std::uint64_t id,
                       TEditMarks* marksOfId) {
    std::vector<TKeptEdit> edits;
    std::set<std::uint64_t> waited;
    QString error;
    std::uint64_t holds = 0;
    {
        const std::lock_guard lock(m_mutex);
        holds = m_applied[serial];
    }
    {
        Door& d = door(serial);
        const std::lock_guard lock(d.mutex);
        try {
            edits = journal(serial).KeptAfter(holds);
        } catch (const std::exception& e) {
            error = ErrorText(e);
        }
        waited.swap(d.waiting);
    }
    if (!error.isEmpty())
        emit errorReport(error);
    if (edits.empty())
        return;
    std::optional<std::uint16_t> typed;
    const std::vector<TEditMarks> marks = apply(comms, edits, typed);
    {
        const std::lock_guard lock(m_mutex);
        m_applied[serial] = edits.back()->Id;
    }
    // The journal keeps them until a save holds them: a save that fails is told, and the next
    // one settles them. A window's own edit is saved at once, as its OK promises; those from
    // other threads off the line's thread, so that a flood of them does not hold up the
    // exchanges.
    if (id != 0 || typed || !m_session.SaveEditedLater(comms))
        save(comms, typed);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const std::uint64_t e = edits[i]->Id;
        if (e == id && marksOfId != nullptr)
            *marksOfId = marks[i];
        if (waited.count(e) != 0)
            emit answered({e, serial, EditState::Accepted, {}, marks[i]});
        watch(e, serial, marks[i]);
    }
    if (loadedNow)
        comms.QueueSystemMessage(ToAnsi(
            QStringLiteral("%1 edit(s) kept for this controller applied").arg(edits.size())));
    // Taken comes after the answer that names the edit, also when it is taken at once.
    HandOver::Invoke(this, [this, serial] { checkTaken(serial); });
}

TJournalMark TEditDesk::MarkOf(const TfrmComms& comms) const {
    TJournalMark mark;
    mark.Door = comms.DoorEdited();
    if (const auto serial = comms.ServedSerial()) {
        const std::lock_guard lock(m_mutex);
        if (const auto a = m_applied.find(*serial); a != m_applied.end())
            mark.Held = a->second;
    }
    return mark;
}

void TEditDesk::Settle(std::uint16_t serial, const TJournalMark& mark) {
    try {
        journal(serial).Settle(mark);
    } catch (const std::exception& e) {
        // Kept where they are: a load applies them again over a record that holds them.
        emit errorReport(ErrorText(e));
    }
}

void TEditDesk::watch(std::uint64_t id, std::uint16_t serial, const TEditMarks& marks) {
    if (m_watched.size() >= kMaxWatched)
        m_watched.pop_front();
    m_watched.push_back({id, serial, marks});
}

void TEditDesk::FlagsCleared(TfrmComms& comms) {
    if (comms.ServedSerial())
        checkTaken(*comms.ServedSerial());
}

void TEditDesk::checkTaken(std::uint16_t serial) {
    const TfrmComms* comms = m_session.LoadedEngine(serial);
    if (comms == nullptr)
        return;
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        if (it->serial != serial || !EditTaken(comms->MainRec(), it->marks)) {
            ++it;
            continue;
        }
        const TEditAnswer a{it->id, serial, EditState::Taken, {}, it->marks};
        it = m_watched.erase(it);
        emit answered(a);
    }
}
