#include "engine/EditJournal.h"

#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/RegularFile.h"
#include "data/ReplaceFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <sstream>
#include <utility>

namespace {

// Files of earlier versions may be larger than the bounds: read once, then rewritten.
constexpr qint64 kMaxReadBytes = 64 * 1024 * 1024;

QByteArray ReadIfThere(const QString& file) {
    if (disk::StatusOf(FilePath(file)).kind == disk::Kind::Missing)
        return {};
    return ReadSmallFile(file, kMaxReadBytes, Links::Refuse);
}

// The length of the whole edits at the start of text: up to the last line "end".
qsizetype WholeLength(const QByteArray& text) {
    for (qsizetype at = text.lastIndexOf("end\n"); at >= 0;
         at = at == 0 ? -1 : text.lastIndexOf("end\n", at - 1))
        if (at == 0 || text[at - 1] == '\n')
            return at + 4;
    return 0;
}

} // namespace

TEditJournal::TEditJournal(QString base)
    : m_editsFile(base + QStringLiteral(".edits")), m_heldFile(base + QStringLiteral(".held")) {
    readHeld();
    foldTaking(base);
    readEdits();
}

std::uint64_t TEditJournal::LastId() const {
    return std::max(m_lastId, m_held.Held);
}

bool TEditJournal::Full(std::size_t bytes) const {
    return m_kept.size() >= kMaxEdits || m_bytes + bytes > kMaxBytes;
}

void TEditJournal::readHeld() {
    const QByteArray text = ReadIfThere(m_heldFile);
    if (text.isEmpty())
        return;
    std::istringstream in(text.toStdString());
    std::string held, door;
    unsigned doorBits = 0;
    if (!(in >> held >> m_held.Held >> door >> doorBits) || held != "held" || door != "door" ||
        doorBits > 0xFF)
        throw IoError(m_heldFile, QStringLiteral("not a record of held edits"));
    m_held.Door = static_cast<std::uint8_t>(doorBits);
}

void TEditJournal::foldTaking(const QString& base) {
    // Files of edits that an earlier version was taking in, named by their last edit's id.
    const QFileInfo info(base);
    const QString prefix = info.fileName() + QStringLiteral(".taking-");
    const QDir folder = info.absoluteDir();
    std::vector<std::pair<std::uint64_t, QString>> found;
    for (const QString& name : folder.entryList({prefix + '*'}, QDir::Files | QDir::System)) {
        bool ok = false;
        const std::uint64_t id = name.mid(prefix.size()).toULongLong(&ok);
        if (ok)
            found.emplace_back(id, folder.filePath(name));
    }
    if (found.empty())
        return;
    std::sort(found.begin(), found.end());
    QByteArray all;
    for (const auto& f : found) {
        const QByteArray text = ReadIfThere(f.second);
        all += text.left(WholeLength(text));
    }
    const QByteArray rest = ReadIfThere(m_editsFile);
    all += rest.left(WholeLength(rest));
    ParseWaitingEdits(all.toStdString(), m_editsFile); // refused whole before anything moves
    ReplaceFile(m_editsFile, all.toStdString());
    for (const auto& f : found)
        RemoveFile(f.second);
    SyncFolder(folder.path());
}

void TEditJournal::readEdits() {
    const QByteArray text = ReadIfThere(m_editsFile);
    const qsizetype whole = WholeLength(text);
    std::vector<TWaitingEdit> edits =
        ParseWaitingEdits(text.left(whole).toStdString(), m_editsFile);
    m_bytes = static_cast<std::size_t>(whole);
    m_inFile = edits.size();
    for (TWaitingEdit& w : edits) {
        m_lastId = std::max(m_lastId, w.Id);
        if (w.Id > m_held.Held)
            m_kept.push_back(std::move(w));
    }
}

void TEditJournal::Append(const TWaitingEdit& edit) {
    const std::string text = WaitingEditsText({edit});
    const bool made = !QFileInfo::exists(m_editsFile);
    RegularFile out = OpenRegularFile(m_editsFile, FileAccess::Append, Links::Refuse);
    if (out.size() != static_cast<qint64>(m_bytes))
        out.truncate(static_cast<qint64>(m_bytes));
    try {
        out.writeAll(text);
        out.syncData();
        out.close();
        if (made)
            SyncFolder(QFileInfo(m_editsFile).absolutePath());
    } catch (...) {
        try {
            OpenRegularFile(m_editsFile, FileAccess::Write, Links::Refuse)
                .truncate(static_cast<qint64>(m_bytes));
        } catch (const std::exception&) {
            // Cut back before the next append.
        }
        throw;
    }
    m_bytes += text.size();
    ++m_inFile;
    m_lastId = std::max(m_lastId, edit.Id);
    m_kept.push_back(edit);
}

void TEditJournal::Settle(const TJournalMark& saved) {
    if (saved.Held < m_held.Held)
        return; // an older save's news
    if (saved != m_held) {
        ReplaceFile(m_heldFile, "held " + std::to_string(saved.Held) + "\ndoor " +
                                    std::to_string(saved.Door) + "\n");
        m_held = saved;
    }
    std::erase_if(m_kept, [&saved](const TWaitingEdit& w) { return w.Id <= saved.Held; });
    if (m_inFile == m_kept.size())
        return;
    if (m_kept.empty()) {
        RemoveFile(m_editsFile);
        SyncFolder(QFileInfo(m_editsFile).absolutePath());
        m_bytes = 0;
    } else {
        const std::string text = WaitingEditsText(m_kept);
        ReplaceFile(m_editsFile, text);
        m_bytes = text.size();
    }
    m_inFile = m_kept.size();
}
