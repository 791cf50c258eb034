/*
 * Moves messages ending in a bar from two queues to the display, and event lines first to their
 * log file. The first character is the kind: '*' text gets a PC stamp, '@' text goes on as it is.
 * A failed write sets the blocked state, which holds the event queue until a retry succeeds, while
 * system messages still flow. Files written are held open until TakeWritten or SyncWritten
 * collects them.
 */
#include "events/LogDrain.h"

#include "data/IoError.h"
#include "events/EventDecode.h"
#include "events/LogFile.h"

std::string EventStamp(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")).toStdString();
}

std::string SysStamp(const QDateTime& t) {
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString();
}

// From "*a|@b" it returns "*a" and leaves "@b".
std::optional<std::string> TakeMessage(ByteString& queue) {
    const std::size_t bar = queue.find('|');
    if (bar == ByteString::npos)
        return std::nullopt;
    std::string message = queue.substr(0, bar);
    queue.erase(0, bar + 1);
    return message;
}

TLogDrain::TLogDrain(ByteString& eventQueue, ByteString& sysQueue, const TSystemRec& mainRec,
                     const IClock& clock, QString workDir, IDrainOutput& out)
    : m_eventQueue(eventQueue), m_sysQueue(sysQueue), m_main(mainRec), m_clock(clock),
      m_workDir(std::move(workDir)), m_out(out) {}

int TLogDrain::LogTmrTimer() {
    const int logged = drainEvents();
    drainSystem();
    return logged;
}

int TLogDrain::drainEvents() {
    // Monotonic time, so setting the PC clock does not change the wait.
    if (m_blocked && m_clock.monotonicMs() < m_retryAt)
        return 0;
    int logged = 0;
    for (;;) {
        const std::size_t bar = m_eventQueue.find('|');
        if (bar == ByteString::npos)
            break;
        // With no kind character, bar - 1 below would wrap around.
        if (bar == 0) {
            m_eventQueue.erase(0, 1);
            continue;
        }
        std::string line = m_eventQueue.substr(1, bar - 1);
        const QDateTime now = m_clock.now();
        // The waiting text belongs to the front message, which the drain leaves in the queue until
        // its write succeeds.
        if (m_eventQueue[0] == '*')
            line = m_waitingLine.value_or(EventStamp(now) + ' ' + line);
        const std::uint16_t serial = SerialOf ? SerialOf() : m_main.Serial;
        const QString file = LogFileName(m_workDir, serial, line, now.date());
        try {
            AppendLogLine(file, line);
        } catch (const std::exception& e) {
            // Only the first failure of an outage is reported; failed retries just move the retry
            // time.
            if (!m_blocked) {
                m_newOutage = ErrorText(e);
                m_out.addSysLine(SysStamp(now) + " Event log cannot be written, events wait: " +
                                 LineSafe(e.what()));
            }
            m_blocked = true;
            m_retryAt = m_clock.monotonicMs() + RetryMs;
            // Stamped once: written later, the line carries the time it was drained first.
            m_waitingLine = line;
            break;
        }
        if (m_blocked) {
            m_blocked = false;
            m_out.addSysLine(SysStamp(now) + " Event log written again");
        }
        if (!m_written.contains(file)) {
            try {
                m_written.emplace(file, OpenRegularFile(file, FileAccess::Sync, Links::Refuse));
            } catch (const std::exception&) {
                // Written a moment ago, gone now: nothing left to put on disk under this name.
            }
        }
        m_waitingLine.reset();
        // Removed only after the write and before showing, so a throw from the output cannot make
        // the next call write the line twice.
        m_eventQueue.erase(0, bar + 1);
        m_out.addEventLine(line);
        ++logged;
    }
    return logged;
}

int TLogDrain::Waiting() const {
    if (!m_blocked)
        return 0;
    int events = 0;
    for (std::size_t at = 0; at < m_eventQueue.size();) {
        // The kind follows each bar: "@a|*b|@c|" counts 2.
        if (m_eventQueue[at] == '@')
            ++events;
        const std::size_t bar = m_eventQueue.find('|', at);
        if (bar == ByteString::npos)
            break;
        at = bar + 1;
    }
    return events;
}

std::vector<RegularFile> TLogDrain::TakeWritten() {
    std::vector<RegularFile> written;
    written.reserve(m_written.size());
    for (auto& [name, file] : m_written)
        written.push_back(std::move(file));
    m_written.clear();
    return written;
}

void TLogDrain::SyncWritten() {
    for (RegularFile& file : TakeWritten()) {
        file.syncData();
        file.close();
    }
}

void TLogDrain::drainSystem() {
    while (auto message = TakeMessage(m_sysQueue)) {
        // An empty message has no kind character, and substr(1) would throw.
        if (message->empty())
            continue;
        const std::string rest = message->substr(1);
        // A message of any other kind is dropped.
        if ((*message)[0] == '*')
            m_out.addSysLine(SysStamp(m_clock.now()) + ' ' + rest);
        else if ((*message)[0] == '@')
            m_out.addSysLine(rest);
    }
}
