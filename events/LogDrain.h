#pragma once

#include "data/ByteString.h"
#include "data/Clock.h"
#include "data/SystemRec.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string>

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
class TLogDrain {
public:
    TLogDrain(ByteString& eventQueue, ByteString& sysQueue, const TSystemRec& mainRec,
              const IClock& clock, QString workDir, IDrainOutput& out);

    // Drains EventQueue completely, then SysQueue. A log write that fails raises IoError after
    // its line is in the event list; the messages behind it stay queued for the next tick.
    // Returns how many event lines it wrote to the log files.
    int LogTmrTimer();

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
};
