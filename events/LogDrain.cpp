#include "events/LogDrain.h"

#include "events/LogFile.h"

std::string EventStamp(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")).toStdString();
}

std::string SysStamp(const QDateTime& t) {
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString();
}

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
    int logged = 0;
    while (auto message = TakeMessage(m_eventQueue)) {
        if (message->empty())
            continue;
        std::string line = message->substr(1);
        const QDateTime now = m_clock.now();
        if ((*message)[0] == '*')
            line = EventStamp(now) + ' ' + line;
        m_out.addEventLine(line);
        const std::uint16_t serial = SerialOf ? SerialOf() : m_main.Serial;
        AppendLogLine(LogFileName(m_workDir, serial, line, now.date()), line);
        ++logged;
    }
    return logged;
}

void TLogDrain::drainSystem() {
    while (auto message = TakeMessage(m_sysQueue)) {
        if (message->empty())
            continue;
        const std::string rest = message->substr(1);
        if ((*message)[0] == '*')
            m_out.addSysLine(SysStamp(m_clock.now()) + ' ' + rest);
        else if ((*message)[0] == '@')
            m_out.addSysLine(rest);
    }
}
