#pragma once

#include "data/ByteString.h"
#include "data/Clock.h"
#include "data/RegularFile.h"
#include "data/SystemRec.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Where drained lines are shown: the event list and the system message pane. Lines are
// Windows-1252 bytes.
class IDrainOutput {
public:
    virtual ~IDrainOutput() = default;
    virtual void addEventLine(const std::string& line) = 0;
    virtual void addSysLine(const std::string& line) = 0;
};

// "yyyy.mm.dd hh:nn:ss", the stamp of PC messages in the event list and the log files.
std::string EventStamp(const QDateTime& t);
// "dd.mm.yyyy hh:nn:ss", the stamp of PC messages in the system message pane.
std::string SysStamp(const QDateTime& t);

// Removes the first message (the text before the first "|") and its "|" from the queue.
// Nothing when no "|" is queued: text after the last "|" waits for its terminator.
std::optional<std::string> TakeMessage(ByteString& queue);

// Moves the engine's queued messages to the event list, the daily log files and the system
// message pane. The queues and the main system record belong to others and outlive the drain.
// An event line whose log write fails stays first in its queue, with everything behind it, and
// is shown and written once the log can be written again: tried again every RetryMs. The
// system messages say when logging stops (naming the file and the cause) and when it resumes.
class TLogDrain {
public:
    static constexpr qint64 RetryMs = 3000;

    TLogDrain(ByteString& eventQueue, ByteString& sysQueue, const TSystemRec& mainRec,
              const IClock& clock, QString workDir, IDrainOutput& out);

    // Drains EventQueue up to a line that cannot be written, then SysQueue. Returns how many
    // event lines it wrote to the log files.
    int LogTmrTimer();

    // Event lines wait for the log; Waiting() counts the fetched events ("@") among them.
    bool Blocked() const { return m_blocked; }
    int Waiting() const;
    // The failure that stopped logging, once per outage; empty otherwise.
    QString TakeOutage() { return std::exchange(m_newOutage, QString()); }
    // Puts every log file written since the last call on disk. Raises IoError.
    void SyncWritten();
    // The log files written since the last call, open for a sync elsewhere.
    std::vector<RegularFile> TakeWritten();

    // The serial whose log folder takes the event lines; the record's own by default.
    std::function<std::uint16_t()> SerialOf;

private:
    int drainEvents();
    void drainSystem();

    ByteString& m_eventQueue;
    ByteString& m_sysQueue;
    const TSystemRec& m_main;
    const IClock& m_clock;
    QString m_workDir;
    IDrainOutput& m_out;
    bool m_blocked = false;
    qint64 m_retryAt = 0;
    QString m_newOutage;
    std::optional<std::string> m_waitingLine; // the stamped text of a waiting "*" line
    // Log files appended to since the last sync, held open: a sync by name would fail when the
    // folder is moved or replaced meanwhile, though the lines are in the file.
    std::map<QString, RegularFile> m_written;
};
