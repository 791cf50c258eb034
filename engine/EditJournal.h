#pragma once

#include "data/RecordEdit.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What a saved record holds of its controller's edits: the id of the last edit applied to it,
// and the door values that edits set while the door settings' read was pending (that read must
// keep them, also after a reload).
struct TJournalMark {
    std::uint64_t Held = 0;
    std::uint8_t Door = 0;

    friend bool operator==(const TJournalMark&, const TJournalMark&) = default;
};

// A kept edit, shared by the journal and its readers.
using TKeptEdit = std::shared_ptr<const TWaitingEdit>;

// The kept edits of one controller: Systems/<serial>.edits, every edit in the order it was
// answered, and Systems/<serial>.held, what the saved record holds of them.
//
// An edit moves through these states, and only forward:
//   kept      appended whole and synced; only then is it answered (accepted or waiting)
//   taken in  applied by the line's thread to the loaded record (the desk knows up to which id)
//   settled   a save of a record that holds it succeeded and .held names it; it is dropped from
//             .edits (the file rewritten, or removed when nothing is left)
// A load of the record applies every kept edit after .held's id, in order, so that an older
// edit never lands over a newer one: ids only grow, also when the clock is set back. A crash at
// any step leaves either an edit not answered (its append not synced) or the edit in .edits
// and/or in the saved record; applying it again over a record that holds it changes nothing.
// The last append cut short (a kill, a full disk) is a torn tail: ignored when read and cut
// back before the next append.
//
// Any thread. An append holds the journal for its own write and sync only; a settling writes
// and syncs .held and the new .edits beside it, and holds the appends up only to put the new
// file in place (with the edits appended meanwhile). Every call raises IoError.
class TEditJournal {
public:
    // Bounds of what a controller that stays away can have kept; beyond them an edit is busy.
    static constexpr std::size_t kMaxEdits = 1000;
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

    // base: Systems/<serial>. Reads both files once; files of edits an earlier version was
    // taking in (base.taking-<id>) are folded into the journal first.
    explicit TEditJournal(QString base);

    // The edits after that id the saved record does not hold, in order.
    std::vector<TKeptEdit> KeptAfter(std::uint64_t id) const;
    TJournalMark Held() const;
    // The greatest id the files know.
    std::uint64_t LastId() const;

    // Keeps the edit under the id that nextId gives (called once the edit is sure to fit): cuts
    // a torn tail back, appends the edit and syncs it. 0, and nothing written, when it would
    // pass a bound. On failure the file is cut back to its whole edits where it can be, and the
    // edit is not kept.
    std::uint64_t Append(const TRecordEdit& edit, const std::function<std::uint64_t()>& nextId);
    // A save of a record holding every edit up to saved.Held succeeded: .held follows it, then
    // the edits it holds leave .edits. One at a time.
    void Settle(const TJournalMark& saved);

private:
    struct Kept {
        TWaitingEdit edit;
        std::string text; // as in the file
    };
    void keep(TWaitingEdit edit, std::string text);
    // The text of the kept edits from that one on.
    std::string textFrom(std::size_t first) const;
    void foldTaking(const QString& base);
    void readEdits();
    void readHeld();
    void settleEdits(std::uint64_t held);

    const QString m_editsFile;
    const QString m_heldFile;
    std::mutex m_settling; // one settling at a time
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<const Kept>> m_kept;
    std::size_t m_bytes = 0;  // whole edits in the file
    std::size_t m_inFile = 0; // how many, settled ones included
    TJournalMark m_held;
    std::uint64_t m_lastId = 0;
    // A new .edits was put in place and the folder not synced since: an append syncs it before
    // its edit is answered, or a cut could bring the old file back without it.
    bool m_folderStale = false;
    std::uint64_t m_puts = 0; // files put in place or removed
};
