#include "engine/EditDesk.h"

#include "data/Ansi.h"
#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/RegularFile.h"
#include "data/ReplaceFile.h"
#include "data/SystemFile.h"
#include "data/WorkFiles.h"
#include "engine/HandOver.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>

#include <algorithm>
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

QString TEditDesk::takingFile(std::uint16_t serial, std::uint64_t last) const {
    return WorkFileName(m_session.WorkDir(),
                        QStringLiteral("Systems/%1.taking-%2").arg(SerialText(serial)).arg(last));
}

QStringList TEditDesk::takingFiles(std::uint16_t serial) const {
    const QDir folder(WorkFileName(m_session.WorkDir(), QStringLiteral("Systems")));
    std::vector<std::pair<std::uint64_t, QString>> found;
    const QString prefix = SerialText(serial) + QStringLiteral(".taking-");
    for (const QString& name : folder.entryList({prefix + '*'}, QDir::Files | QDir::System)) {
        bool ok = false;
        const std::uint64_t first = name.mid(prefix.size()).toULongLong(&ok);
        if (ok)
            found.emplace_back(first, folder.filePath(name));
    }
    // Their ids grow with time: this is the order they came in.
    std::sort(found.begin(), found.end());
    QStringList files;
    for (const auto& f : found)
        files << f.second;
    return files;
}

std::vector<TWaitingEdit> TEditDesk::readKept(std::uint16_t serial, QStringList& taking) const {
    taking = takingFiles(serial);
    std::vector<TWaitingEdit> kept;
    for (const QString& file : taking)
        for (TWaitingEdit& w : ReadWaiting(file))
            kept.push_back(std::move(w));
    for (TWaitingEdit& w : ReadWaiting(waitingFile(serial)))
        kept.push_back(std::move(w));
    return kept;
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
    std::vector<TWaitingEdit> kept;
    if (const auto loaded = m_session.LoadedRecord(serial)) {
        // What is being taken in is in it already.
        *rec = *loaded;
        kept = ReadWaiting(waitingFile(serial));
    } else {
        const QString file = SystemFileName(m_session.WorkDir(), serial);
        if (QFileInfo::exists(file))
            LoadSystemFile(*rec, file);
        rec->Serial = serial;
        QStringList taking;
        kept = readKept(serial, taking);
    }
    for (const TWaitingEdit& w : kept)
        ApplyRecordEdit(*rec, w.Edit);
    return *rec;
}

std::vector<TEditMarks> TEditDesk::apply(TfrmComms& comms,
                                         const std::vector<const TRecordEdit*>& edits,
                                         std::optional<std::uint16_t>& typed) {
    TSystemRec& rec = comms.MainRec();
    std::vector<TEditMarks> marks;
    for (const TRecordEdit* edit : edits) {
        const bool reading = rec.ReadConfPending != 0;
        marks.push_back(ApplyRecordEdit(rec, *edit));
        if (reading)
            comms.MarkDoorEdited(marks.back().Door);
        if (marks.back().SerialTyped)
            typed = edit->Serial;
    }
    m_session.Publish(comms);
    return marks;
}

bool TEditDesk::save(TfrmComms& comms, std::optional<std::uint16_t> typed) {
    bool saved = true;
    try {
        comms.SaveEditedRecord();
    } catch (const std::exception& e) {
        // The edits stay in the record, to be sent and saved with the next save.
        emit errorReport(ErrorText(e));
        saved = false;
    }
    // Saved first: a typed serial takes the controller away for identification, and the
    // record that comes back is the file's.
    if (typed) {
        TakeForIdentification(comms.MainRec(), *typed);
        m_session.Publish(comms);
    }
    return saved;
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
    std::optional<std::uint16_t> typed;
    answer.Marks = apply(comms, {&edit}, typed).front();
    save(comms, typed);
    answer.State = EditState::Accepted;
    watch(answer.Id, serial, answer.Marks);
    // Taken comes after the answer that names the edit, also when it is taken at once.
    HandOver::Invoke(this, [this, serial] { checkTaken(serial); });
    return answer;
}

TEditAnswer TEditDesk::keep(std::uint16_t serial, const TRecordEdit& edit) {
    TEditAnswer answer;
    answer.Serial = serial;
    if (!Known(serial)) {
        answer.Reason = QStringLiteral("unknown controller");
        return answer;
    }
    std::optional<RegularFile> out;
    bool made = false;
    {
        const std::lock_guard lock(m_keptMutex);
        answer.Id = ++m_nextId;
        const bool loaded = Loaded(serial);
        auto& early = m_early[serial];
        if (loaded && early.size() >= kMaxKept) {
            answer.Reason = QStringLiteral("busy");
            return answer;
        }
        try {
            out.emplace(appendWaiting(serial, {answer.Id, edit}, made));
        } catch (const std::exception& e) {
            answer.State = EditState::Failed;
            answer.Reason = ErrorText(e);
            return answer;
        }
        if (loaded) {
            // Taken into the record between two steps of the line; one call takes every edit
            // kept meanwhile.
            early.insert(answer.Id);
            answer.State = EditState::Accepted;
            if (m_posted.insert(serial).second)
                HandOver::Invoke(this, [this, serial] {
                    {
                        const std::lock_guard again(m_keptMutex);
                        m_posted.erase(serial);
                    }
                    // Else the record that discovery loads next takes them.
                    if (TfrmComms* comms = m_session.LoadedEngine(serial))
                        takeKept(*comms, serial, false);
                });
        } else {
            m_waiting[serial].insert(answer.Id);
            answer.State = EditState::Waiting;
            answer.Reason = QStringLiteral("controller %1 not found yet: the edit waits for it")
                                .arg(SerialText(serial));
        }
    }
    // Answered only once it is on disk. Synced without the lock, so that the line takes kept
    // edits in while a flood comes: what it takes in it saves with the record.
    try {
        out->fdatasync();
        out->close();
        if (made)
            SyncFolder(QFileInfo(waitingFile(serial)).absolutePath());
    } catch (const std::exception& e) {
        answer.State = EditState::Failed;
        answer.Reason = ErrorText(e) + QStringLiteral("; the edit may still be sent");
    }
    return answer;
}

RegularFile TEditDesk::appendWaiting(std::uint16_t serial, const TWaitingEdit& edit, bool& made) {
    const QString file = waitingFile(serial);
    made = !QFileInfo::exists(file);
    RegularFile out = OpenRegularFile(file, O_WRONLY | O_CREAT | O_APPEND, Links::Refuse);
    out.writeAll(WaitingEditsText({edit}));
    return out;
}

void TEditDesk::RecordLoaded(TfrmComms& comms, std::uint16_t serial) {
    takeKept(comms, serial, true);
}

void TEditDesk::takeKept(TfrmComms& comms, std::uint16_t serial, bool loadedNow) {
    std::unique_lock lock(m_keptMutex);
    const QString file = waitingFile(serial);
    std::vector<TWaitingEdit> kept;
    // Files being taken in when the record was last saved (the program stopped, or the save
    // failed): a record just loaded may not hold them.
    QStringList taking;
    try {
        kept = loadedNow ? readKept(serial, taking) : ReadWaiting(file);
        // New edits start a new file while these are saved with the record.
        if (!kept.empty() && QFileInfo::exists(file)) {
            const QString next = takingFile(serial, kept.back().Id);
            if (!QFile::rename(file, next))
                throw IoError(file, QStringLiteral("cannot be renamed"));
            taking << next;
        }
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
    if (kept.empty())
        return;
    std::vector<const TRecordEdit*> edits;
    for (const TWaitingEdit& w : kept)
        edits.push_back(&w.Edit);
    // Applied in the order they came, seen by the other threads at once, then saved once.
    std::optional<std::uint16_t> typed;
    const std::vector<TEditMarks> marks = apply(comms, edits, typed);
    lock.unlock();
    // Once the record that holds them is saved, the files would apply them again. Saved off the
    // line's thread, so that a flood of edits does not hold up the exchanges; a save that fails
    // is told, and leaves the files for the next load.
    const auto removeTaken = [taking] {
        for (const QString& f : taking)
            QFile::remove(f);
    };
    if (typed) {
        if (save(comms, typed))
            removeTaken();
    } else if (!m_session.SaveEditedLater(comms, removeTaken)) {
        save(comms, typed);
    }
    std::size_t waited = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::uint64_t id = kept[i].Id;
        if (early.count(id) != 0) {
            watch(id, serial, marks[i]);
            continue;
        }
        // Kept for the controller before its record was here (this run's or an earlier one's).
        ++waited;
        if (ours.count(id) != 0) {
            emit answered({id, serial, EditState::Accepted, {}, marks[i]});
            watch(id, serial, marks[i]);
        }
    }
    if (waited > 0)
        comms.QueueSystemMessage(
            ToAnsi(QStringLiteral("%1 edit(s) kept for this controller applied").arg(waited)));
    HandOver::Invoke(this, [this, serial] { checkTaken(serial); });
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
