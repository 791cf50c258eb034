#include "engine/EditDesk.h"

#include "data/Ansi.h"
#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/RegularFile.h"
#include "data/SystemFile.h"
#include "data/WorkFiles.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>

#include <memory>
#include <optional>

namespace {

// Waiting edits are small; a file this big is not one of ours.
constexpr qint64 kMaxWaitingBytes = 64 * 1024 * 1024;

std::vector<TWaitingEdit> ReadWaiting(const QString& fileName) {
    if (!QFileInfo::exists(fileName))
        return {};
    const QByteArray bytes = ReadSmallFile(fileName, kMaxWaitingBytes, Links::Refuse);
    return ParseWaitingEdits(bytes.toStdString(), fileName);
}

} // namespace

TEditDesk::TEditDesk(TLineSession& session, const IClock& clock, QObject* parent)
    : QObject(parent), m_session(session),
      // Ids of an earlier run, still in a waiting file, never meet this run's.
      m_nextId(static_cast<std::uint64_t>(clock.now().toMSecsSinceEpoch()) * 1000) {}

QString TEditDesk::waitingFile(std::uint16_t serial) const {
    return WorkFileName(m_session.WorkDir(),
                        QStringLiteral("Systems/%1.edits").arg(SerialText(serial)));
}

bool TEditDesk::Loaded(std::uint16_t serial) const {
    return m_session.Loaded(serial);
}

bool TEditDesk::Known(std::uint16_t serial) const {
    return Loaded(serial) || m_session.Listed(serial);
}

TSystemRec TEditDesk::RecordOf(std::uint16_t serial) const {
    // With the file's lock, a kept edit is in the loaded record or in the file, never in neither.
    const std::lock_guard lock(m_keptMutex);
    auto rec = std::make_unique<TSystemRec>();
    if (const auto loaded = m_session.LoadedRecord(serial)) {
        *rec = *loaded;
    } else {
        const QString file = SystemFileName(m_session.WorkDir(), serial);
        if (QFileInfo::exists(file))
            LoadSystemFile(*rec, file);
        rec->Serial = serial;
    }
    for (const TWaitingEdit& w : ReadWaiting(waitingFile(serial)))
        ApplyRecordEdit(*rec, w.Edit);
    return *rec;
}

std::vector<TEditMarks> TEditDesk::applyTo(TfrmComms& comms,
                                           const std::vector<const TRecordEdit*>& edits) {
    TSystemRec& rec = comms.MainRec();
    std::vector<TEditMarks> marks;
    std::optional<std::uint16_t> typed;
    for (const TRecordEdit* edit : edits) {
        const bool reading = rec.ReadConfPending != 0;
        marks.push_back(ApplyRecordEdit(rec, *edit));
        if (reading)
            comms.MarkDoorEdited(marks.back().Door);
        if (marks.back().SerialTyped)
            typed = edit->Serial;
    }
    try {
        comms.SaveEditedRecord();
    } catch (const std::exception& e) {
        // The edits stay in the record, to be sent and saved with the next save.
        emit errorReport(ErrorText(e));
    }
    // Saved first: a typed serial takes the controller away for identification, and the
    // record that comes back is the file's.
    if (typed)
        TakeForIdentification(rec, *typed);
    m_session.Publish(comms);
    return marks;
}

TEditAnswer TEditDesk::Edit(std::uint16_t serial, const TRecordEdit& edit) {
    if (QThread::currentThread() != thread() || !m_session.LoadedEngine(serial))
        return keep(serial, edit);
    TEditAnswer answer;
    {
        const std::lock_guard lock(m_keptMutex);
        answer.Id = ++m_nextId;
    }
    answer.Serial = serial;
    TfrmComms& comms = *m_session.LoadedEngine(serial);
    answer.Marks = applyTo(comms, {&edit}).front();
    answer.State = EditState::Accepted;
    watch(answer.Id, serial, answer.Marks);
    // Taken comes after the answer that names the edit, also when it is taken at once.
    QMetaObject::invokeMethod(
        this, [this, serial] { checkTaken(serial); }, Qt::QueuedConnection);
    return answer;
}

TEditAnswer TEditDesk::keep(std::uint16_t serial, const TRecordEdit& edit) {
    TEditAnswer answer;
    answer.Serial = serial;
    if (!Known(serial)) {
        answer.Reason = QStringLiteral("unknown controller");
        return answer;
    }
    const std::lock_guard lock(m_keptMutex);
    answer.Id = ++m_nextId;
    const bool loaded = Loaded(serial);
    auto& early = m_early[serial];
    if (loaded && early.size() >= kMaxKept) {
        answer.Reason = QStringLiteral("busy");
        return answer;
    }
    try {
        appendWaiting(serial, {answer.Id, edit});
    } catch (const std::exception& e) {
        answer.State = EditState::Failed;
        answer.Reason = ErrorText(e);
        return answer;
    }
    if (loaded) {
        // On disk, and taken into the record between two steps of the line; one call takes
        // every edit kept meanwhile.
        early.insert(answer.Id);
        answer.State = EditState::Accepted;
        if (m_posted.insert(serial).second)
            QMetaObject::invokeMethod(
                this,
                [this, serial] {
                    {
                        const std::lock_guard lock(m_keptMutex);
                        m_posted.erase(serial);
                    }
                    // Else the record that discovery loads next takes them.
                    if (TfrmComms* comms = m_session.LoadedEngine(serial))
                        takeKept(*comms, serial);
                },
                Qt::QueuedConnection);
        return answer;
    }
    m_waiting[serial].insert(answer.Id);
    answer.State = EditState::Waiting;
    answer.Reason = QStringLiteral("controller %1 not found yet: the edit waits for it")
                        .arg(SerialText(serial));
    return answer;
}

void TEditDesk::appendWaiting(std::uint16_t serial, const TWaitingEdit& edit) {
    const QString file = waitingFile(serial);
    const bool made = !QFileInfo::exists(file);
    RegularFile out = OpenRegularFile(file, O_WRONLY | O_CREAT | O_APPEND, Links::Refuse);
    out.writeAll(WaitingEditsText({edit}));
    // Answered only once it is on disk.
    out.fdatasync();
    out.close();
    if (made)
        SyncFolder(QFileInfo(file).absolutePath());
}

void TEditDesk::RecordLoaded(TfrmComms& comms, std::uint16_t serial) {
    takeKept(comms, serial);
}

void TEditDesk::takeKept(TfrmComms& comms, std::uint16_t serial) {
    std::unique_lock lock(m_keptMutex);
    const QString file = waitingFile(serial);
    std::vector<TWaitingEdit> waiting;
    try {
        waiting = ReadWaiting(file);
    } catch (const std::exception& e) {
        // Left where it is for the operator; nothing of it is applied twice.
        lock.unlock();
        emit errorReport(ErrorText(e));
        return;
    }
    const std::set<std::uint64_t> ours = std::move(m_waiting[serial]);
    const std::set<std::uint64_t> early = std::move(m_early[serial]);
    m_waiting.erase(serial);
    m_early.erase(serial);
    if (waiting.empty())
        return;
    std::vector<const TRecordEdit*> edits;
    for (const TWaitingEdit& w : waiting)
        edits.push_back(&w.Edit);
    // Applied in the order they came, and saved once.
    const std::vector<TEditMarks> marks = applyTo(comms, edits);
    // The record holds them now (saved above): the file would apply them again.
    const bool removed = QFile::remove(file);
    lock.unlock();
    if (!removed)
        emit errorReport(IoError(file, QStringLiteral("cannot be removed")).what());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const std::uint64_t id = waiting[i].Id;
        if (early.count(id) != 0) {
            watch(id, serial, marks[i]);
            continue;
        }
        // Kept for the controller before its record was here (this run's or an earlier one's).
        ++kept;
        if (ours.count(id) != 0) {
            emit answered({id, serial, EditState::Accepted, {}, marks[i]});
            watch(id, serial, marks[i]);
        }
    }
    if (kept > 0)
        comms.QueueSystemMessage(
            ToAnsi(QStringLiteral("%1 edit(s) kept for this controller applied").arg(kept)));
    QMetaObject::invokeMethod(
        this, [this, serial] { checkTaken(serial); }, Qt::QueuedConnection);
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
