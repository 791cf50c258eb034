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
    return m_session.LoadedEngine(serial) != nullptr;
}

bool TEditDesk::Known(std::uint16_t serial) const {
    return Loaded(serial) || m_session.Listed(serial);
}

TSystemRec TEditDesk::RecordOf(std::uint16_t serial) const {
    if (const TfrmComms* comms = m_session.LoadedEngine(serial))
        return comms->MainRec();
    auto rec = std::make_unique<TSystemRec>();
    const QString file = SystemFileName(m_session.WorkDir(), serial);
    if (QFileInfo::exists(file))
        LoadSystemFile(*rec, file);
    rec->Serial = serial;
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
    return marks;
}

TEditAnswer TEditDesk::Edit(std::uint16_t serial, const TRecordEdit& edit) {
    TEditAnswer answer;
    answer.Id = ++m_nextId;
    answer.Serial = serial;
    if (TfrmComms* comms = m_session.LoadedEngine(serial)) {
        answer.Marks = applyTo(*comms, {&edit}).front();
        answer.State = EditState::Accepted;
        watch(answer.Id, serial, answer.Marks);
        // Taken comes after the answer that names the edit, also when it is taken at once.
        QMetaObject::invokeMethod(
            this, [this, serial] { checkTaken(serial); }, Qt::QueuedConnection);
        return answer;
    }
    if (!Known(serial)) {
        answer.Reason = QStringLiteral("unknown controller");
        return answer;
    }
    try {
        appendWaiting(serial, {answer.Id, edit});
    } catch (const std::exception& e) {
        answer.State = EditState::Failed;
        answer.Reason = ErrorText(e);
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
    // Answered "waiting" only once it is on disk.
    out.fdatasync();
    out.close();
    if (made)
        SyncFolder(QFileInfo(file).absolutePath());
}

void TEditDesk::RecordLoaded(TfrmComms& comms, std::uint16_t serial) {
    const QString file = waitingFile(serial);
    std::vector<TWaitingEdit> waiting;
    try {
        waiting = ReadWaiting(file);
    } catch (const std::exception& e) {
        // Left where it is for the operator; nothing of it is applied twice.
        emit errorReport(ErrorText(e));
        return;
    }
    if (waiting.empty())
        return;
    std::set<std::uint64_t> ours = std::move(m_waiting[serial]);
    m_waiting.erase(serial);
    std::vector<const TRecordEdit*> edits;
    for (const TWaitingEdit& w : waiting)
        edits.push_back(&w.Edit);
    // Applied in the order they came, and saved once.
    const std::vector<TEditMarks> marks = applyTo(comms, edits);
    std::vector<TEditAnswer> answers;
    for (std::size_t i = 0; i < waiting.size(); ++i)
        if (ours.count(waiting[i].Id) != 0)
            answers.push_back({waiting[i].Id, serial, EditState::Accepted, {}, marks[i]});
    // The record holds them now (saved above): the file would apply them again.
    if (!QFile::remove(file))
        emit errorReport(IoError(file, QStringLiteral("cannot be removed")).what());
    comms.QueueSystemMessage(
        ToAnsi(QStringLiteral("%1 edit(s) kept for this controller applied").arg(waiting.size())));
    for (const TEditAnswer& a : answers) {
        emit answered(a);
        watch(a.Id, serial, a.Marks);
    }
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
