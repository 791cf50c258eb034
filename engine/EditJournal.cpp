/*
 * Keeps one controller's edits in a text file that grows at its end, next to a small file that
 * marks how far the saved record holds them. The edits still unsettled are also in memory, so that
 * readers need no disk. m_bytes and m_inFile describe the file on disk, m_kept only what is
 * unsettled; settling goes by the difference. Append changes this state only after its text is
 * synced, and Settle writes the mark before it drops edits. Where both locks are held, m_settling
 * is taken before m_mutex.
 */
#include "engine/EditJournal.h"

#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/RegularFile.h"
#include "data/ReplaceFile.h"
#include "data/fs/Replacement.h"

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
    // "end" counts only as a whole line: in "a\nend\nappend\n" the last match sits inside "append"
    // and is passed over, the one at 2 follows a line break, and the result is 6.
    for (qsizetype at = text.lastIndexOf("end\n"); at >= 0;
         at = at == 0 ? -1 : text.lastIndexOf("end\n", at - 1))
        if (at == 0 || text[at - 1] == '\n')
            return at + 4;
    return 0;
}

} // namespace

TEditJournal::TEditJournal(QString base)
    : m_editsFile(base + QStringLiteral(".edits")), m_heldFile(base + QStringLiteral(".held")) {
    // The order matters: readEdits drops what the mark already holds, and reads the file that
    // foldTaking may just have rewritten.
    readHeld();
    foldTaking(base);
    readEdits();
}

std::uint64_t TEditJournal::LastId() const {
    const std::lock_guard lock(m_mutex);
    // Once .edits is removed only the mark still knows the greatest id. Without it a new edit
    // could get an id at or below the mark and be dropped as settled at the next read.
    return std::max(m_lastId, m_held.Held);
}

TJournalMark TEditJournal::Held() const {
    const std::lock_guard lock(m_mutex);
    return m_held;
}

std::vector<TKeptEdit> TEditJournal::KeptAfter(std::uint64_t id) const {
    const std::lock_guard lock(m_mutex);
    // Each pointer handed out shares ownership of the whole Kept entry, so a reader can go on
    // using its edit after a settling has erased it from m_kept.
    std::vector<TKeptEdit> kept;
    for (const auto& k : m_kept)
        if (k->edit.Id > id)
            kept.emplace_back(k, &k->edit);
    return kept;
}

void TEditJournal::keep(TWaitingEdit edit, std::string text) {
    m_kept.push_back(std::make_shared<const Kept>(Kept{std::move(edit), std::move(text)}));
}

std::string TEditJournal::textFrom(std::size_t first) const {
    std::string text;
    for (std::size_t i = first; i < m_kept.size(); ++i)
        text += m_kept[i]->text;
    return text;
}

void TEditJournal::readHeld() {
    const QByteArray text = ReadIfThere(m_heldFile);
    if (text.isEmpty())
        return;
    std::istringstream in(text.toStdString());
    std::string held, door;
    // Read as a wider number and checked, since a stream would read a std::uint8_t as a single
    // character.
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
    // Sorted by id as a number, so 9 comes before 10, which the order of the names would turn
    // round.
    std::sort(found.begin(), found.end());
    QByteArray all;
    for (const auto& f : found) {
        const QByteArray text = ReadIfThere(f.second);
        all += text.left(WholeLength(text));
    }
    const QByteArray rest = ReadIfThere(m_editsFile);
    all += rest.left(WholeLength(rest));
    ParseWaitingEdits(all.toStdString(), m_editsFile); // refused whole before anything moves
    // The joined file is in place before its sources go: a stop in between leaves edits twice, not
    // lost.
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
    // Only whole edits count, so a torn tail shows as a file longer than m_bytes, and Append cuts
    // it off.
    m_bytes = static_cast<std::size_t>(whole);
    m_inFile = edits.size();
    for (TWaitingEdit& w : edits) {
        m_lastId = std::max(m_lastId, w.Id);
        if (w.Id > m_held.Held) {
            // Made before the edit is moved away.
            std::string line = WaitingEditsText({w});
            keep(std::move(w), std::move(line));
        }
    }
}

std::uint64_t TEditJournal::Append(const TRecordEdit& edit,
                                   const std::function<std::uint64_t()>& nextId) {
    const std::lock_guard lock(m_mutex);
    // The id's digits are not known yet; 20 is the most there can be.
    if (m_kept.size() >= kMaxEdits ||
        m_bytes + WaitingEditsText({{0, edit}}).size() + 20 > kMaxBytes)
        return 0;
    const TWaitingEdit kept{nextId(), edit};
    const std::string text = WaitingEditsText({kept});
    // Asked before the open, which may create the file; a new file's name needs the folder synced
    // too.
    const bool made = !QFileInfo::exists(m_editsFile);
    RegularFile out = OpenRegularFile(m_editsFile, FileAccess::Append, Links::Refuse);
    if (out.size() != static_cast<qint64>(m_bytes))
        out.truncate(static_cast<qint64>(m_bytes));
    try {
        out.writeAll(text);
        out.syncData();
        out.close();
        if (made || m_folderStale) {
            SyncFolder(QFileInfo(m_editsFile).absolutePath());
            m_folderStale = false;
        }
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
    m_lastId = std::max(m_lastId, kept.Id);
    keep(kept, text);
    return kept.Id;
}

void TEditJournal::Settle(const TJournalMark& saved) {
    const std::lock_guard settling(m_settling);
    TJournalMark held;
    {
        const std::lock_guard lock(m_mutex);
        held = m_held;
    }
    if (saved.Held < held.Held)
        return; // an older save's news
    // With an equal mark .held is left alone, but settleEdits still runs and finishes a drop that
    // failed earlier.
    if (saved != held) {
        // Appends never touch it: written without holding them up.
        ReplaceFile(m_heldFile, "held " + std::to_string(saved.Held) + "\ndoor " +
                                    std::to_string(saved.Door) + "\n");
        const std::lock_guard lock(m_mutex);
        m_held = saved;
    }
    settleEdits(saved.Held);
}

void TEditJournal::settleEdits(std::uint64_t held) {
    std::string text;
    std::size_t taken = 0; // of m_kept, in text
    std::uint64_t put = 0;
    {
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_kept, [held](const auto& k) { return k->edit.Id <= held; });
        // With five edits in the file and three of them now held, m_kept has two and the file is
        // rewritten; equal counts mean nothing in it is settled.
        if (m_inFile == m_kept.size())
            return;
        if (m_kept.empty()) {
            // An append after this makes the file again and syncs the folder.
            RemoveFile(m_editsFile);
            m_bytes = 0;
            m_inFile = 0;
            m_folderStale = true;
            put = ++m_puts;
        } else {
            text = textFrom(0);
            taken = m_kept.size();
        }
    }
    // Still 0 only when the file was not removed above, as m_puts is raised before it is copied.
    if (put == 0) {
        // The new file is written and synced beside the old one; edits appended to the old one
        // meanwhile follow it, the last of them (a flood that does not stop) under the lock.
        disk::Replacement next(FilePath(m_editsFile));
        std::size_t bytes = 0;
        for (int round = 0;; ++round) {
            next.add(text);
            bytes += text.size();
            const std::lock_guard lock(m_mutex);
            // The index stays good without the lock between rounds: appends only add at the end,
            // and only a settling erases.
            text = textFrom(taken);
            taken = m_kept.size();
            if (!text.empty() && round < 3)
                continue;
            if (!text.empty()) {
                next.add(text);
                bytes += text.size();
            }
            // Put under the same lock as the last look at m_kept, so no append can reach the old
            // file after it was copied. The counts must change with it, because Append cuts the
            // file to m_bytes.
            next.put();
            m_bytes = bytes;
            m_inFile = m_kept.size();
            m_folderStale = true;
            put = ++m_puts;
            break;
        }
    }
    // Synced without the lock; if this fails m_folderStale stays set, and the next append syncs
    // the folder itself.
    SyncFolder(QFileInfo(m_editsFile).absolutePath());
    const std::lock_guard lock(m_mutex);
    if (m_puts == put)
        m_folderStale = false;
}
