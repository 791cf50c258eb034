#pragma once

#include "data/Clock.h"
#include "data/RecordEdit.h"
#include "data/SystemRec.h"
#include "engine/EditJournal.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class TfrmComms;
class TLineSession;

// Where an edit stands. Accepted: in the controller's record, to be sent. Waiting: the
// controller's record is not loaded; the edit is kept on disk until it is. Taken: the controller
// holds every part of it. Refused: nothing changed. Failed: it could not be kept.
enum class EditState { Accepted, Waiting, Taken, Refused, Failed };

struct TEditAnswer {
    std::uint64_t Id = 0;
    std::uint16_t Serial = 0;
    EditState State = EditState::Refused;
    QString Reason; // why, when refused, failed or waiting
    TEditMarks Marks;
};

// The one door for edits of the session's controllers. Every edit is first kept in its
// controller's journal (Systems/<serial>.edits), whole and synced, and only then answered: accepted
// when its controller's record is loaded, waiting when it is not. The line's thread takes kept
// edits into the loaded record in the order they came (at once for an edit made on that thread,
// between two steps for one from another thread, when discovery loads or makes the record for one
// that waited), saves the record, and settles them in the journal once a save holds them. Taken
// follows once the controller has been given every value the edit names.
class TEditDesk : public QObject {
    Q_OBJECT
public:
    // Answers still to come, at most: a controller that stays away keeps its edits, but the
    // oldest answers are given up.
    static constexpr std::size_t kMaxWatched = 1000;

    TEditDesk(TLineSession& session, const IClock& clock, QObject* parent = nullptr);

    // The first answer: Accepted, Waiting, Refused or Failed. Taken follows through answered().
    // Any thread.
    TEditAnswer Edit(std::uint16_t serial, const TRecordEdit& edit);

    // The record as the controller's edits will find it: the loaded one, else its system file,
    // with the edits kept for it, else an empty record with the serial. Raises IoError. Any
    // thread.
    TSystemRec RecordOf(std::uint16_t serial) const;
    // Whether an engine has loaded or made that serial's record. Any thread.
    bool Loaded(std::uint16_t serial) const;
    // Whether edits for that serial are taken: its record is loaded, or ctrls.txt lists it. Any
    // thread.
    bool Known(std::uint16_t serial) const;

    // The engine's news. The line's thread.
    void RecordLoaded(TfrmComms& comms, std::uint16_t serial);
    void FlagsCleared(TfrmComms& comms);
    // What a save of that engine's record made now holds of the kept edits. The line's thread.
    TJournalMark MarkOf(const TfrmComms& comms) const;
    // A save of that serial's record holding mark is on disk. Any thread.
    void Settle(std::uint16_t serial, const TJournalMark& mark);

signals:
    // A later answer: Taken, Accepted (a waiting edit applied), Failed.
    void answered(const TEditAnswer& answer);
    // A save or a journal that failed.
    void errorReport(const QString& message);

private:
    struct Watched {
        std::uint64_t id;
        std::uint16_t serial;
        TEditMarks marks;
    };
    // One controller's part: an edit kept and answered there waits for no other controller.
    struct Door {
        // An edit's keeping and first answer, against a take-in of that controller.
        std::mutex mutex;
        std::set<std::uint64_t> waiting; // answered waiting; under mutex
        std::mutex opening;
        std::unique_ptr<TEditJournal> journal; // read at its first use; under opening
    };
    Door& door(std::uint16_t serial) const;
    // The journal of that serial, read at its first use. Raises IoError.
    TEditJournal& journal(std::uint16_t serial) const;
    // The kept edits the loaded record does not hold yet, applied in order and saved; the marks
    // of `id` into marks when it is one of them. With an id, an edit of the line's own thread
    // (a window's OK): saved before this returns. The line's thread.
    void takeIn(TfrmComms& comms, std::uint16_t serial, bool loadedNow, std::uint64_t id = 0,
                TEditMarks* marks = nullptr);
    // Applied to the loaded record in order; typed: the last serial typed.
    std::vector<TEditMarks> apply(TfrmComms& comms, const std::vector<TKeptEdit>& edits,
                                  std::optional<std::uint16_t>& typed);
    // Saved at once, then taken away for identification when a serial was typed.
    void save(TfrmComms& comms, std::optional<std::uint16_t> typed);
    void postTakeIn(std::uint16_t serial);
    void watch(std::uint64_t id, std::uint16_t serial, const TEditMarks& marks);
    void checkTaken(std::uint16_t serial);

    TLineSession& m_session;
    mutable std::atomic<std::uint64_t> m_nextId;
    // The doors and what the loaded records hold of their journals; held for no file's work.
    mutable std::mutex m_mutex;
    mutable std::map<std::uint16_t, std::unique_ptr<Door>> m_doors;
    std::map<std::uint16_t, std::uint64_t> m_applied; // last id in the loaded record
    std::set<std::uint16_t> m_posted;                 // take-in on its way
    std::deque<Watched> m_watched;                    // the line's thread
};
