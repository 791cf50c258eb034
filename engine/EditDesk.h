#pragma once

#include "data/Clock.h"
#include "data/RecordEdit.h"
#include "data/RegularFile.h"
#include "data/SystemRec.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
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

// The one door for edits of the session's controllers: applies an edit to the record of the
// controller it names, saves it, and answers; once the engine has given the controller every
// part, it answers again. An edit for a listed controller whose record is not loaded waits in
// Systems/<serial>.edits, so that a restart keeps it, and is applied when discovery loads or
// makes the record. An edit from another thread than the line's goes there too, and is applied
// between two steps: it is answered as soon as it is on disk, never held up by an exchange.
class TEditDesk : public QObject {
    Q_OBJECT
public:
    // Answers still to come, at most: a controller that stays away keeps its edits, but the
    // oldest answers are given up.
    static constexpr std::size_t kMaxWatched = 1000;
    // Edits from other threads kept for one controller and not yet applied, at most: beyond it
    // the line is behind, and the next is refused as busy.
    static constexpr std::size_t kMaxKept = 1000;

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

    // The engine's news.
    void RecordLoaded(TfrmComms& comms, std::uint16_t serial);
    void FlagsCleared(TfrmComms& comms);

signals:
    // A later answer: Taken, Accepted (a waiting edit applied), Failed.
    void answered(const TEditAnswer& answer);
    // A save or a waiting file that failed.
    void errorReport(const QString& message);

private:
    struct Watched {
        std::uint64_t id;
        std::uint16_t serial;
        TEditMarks marks;
    };
    // Applied to the loaded record in order; typed: the last serial typed.
    std::vector<TEditMarks> apply(TfrmComms& comms, const std::vector<const TRecordEdit*>& edits,
                                  std::optional<std::uint16_t>& typed);
    // Saved at once, then taken away for identification when a serial was typed. False when
    // the save failed (told).
    bool save(TfrmComms& comms, std::optional<std::uint16_t> typed);
    // Edits kept on disk for that controller, into its record. The line's thread.
    // loadedNow: the record was just loaded from its file.
    void takeKept(TfrmComms& comms, std::uint16_t serial, bool loadedNow);
    TEditAnswer keep(std::uint16_t serial, const TRecordEdit& edit);
    // The edit written at the end of the waiting file, not yet synced; made: the file is new.
    RegularFile appendWaiting(std::uint16_t serial, const TWaitingEdit& edit, bool& made);
    void watch(std::uint64_t id, std::uint16_t serial, const TEditMarks& marks);
    void checkTaken(std::uint16_t serial);
    // Edits kept for the controller; being taken in (saved with its record) once they move to
    // a taking file, named by the id of the last edit it holds.
    QString waitingFile(std::uint16_t serial) const;
    QString takingFile(std::uint16_t serial, std::uint64_t last) const;
    QStringList takingFiles(std::uint16_t serial) const;
    // The taking files' edits, in order, then the waiting file's.
    std::vector<TWaitingEdit> readKept(std::uint16_t serial, QStringList& taking) const;

    TLineSession& m_session;
    // The waiting files and what this run kept in them; held from the append to the answer and
    // from the read to the removal.
    mutable std::mutex m_keptMutex;
    std::uint64_t m_nextId;
    std::map<std::uint16_t, std::set<std::uint64_t>> m_waiting; // answered waiting
    std::map<std::uint16_t, std::set<std::uint64_t>> m_early;   // answered accepted
    std::set<std::uint16_t> m_posted;                           // to be taken in
    std::deque<Watched> m_watched;                              // the line's thread
};
