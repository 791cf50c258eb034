/*
 * Writes lines and raw bytes to a C stream while holding that stream's lock, flushing before it is
 * released. TPrintedLines stands apart from these: its event and system lines go through Tell,
 * which chooses between a journal entry and plain text. System lines pass through m_levels first,
 * which remembers earlier ones, so they must be added in the order they were logged.
 */
#include "app/PrintLine.h"

#include "app/Journal.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The line's thread prints too: a line is never cut by another.
void Lock(std::FILE* stream) {
#ifdef _WIN32
    _lock_file(stream);
#else
    flockfile(stream);
#endif
}

void Unlock(std::FILE* stream) {
#ifdef _WIN32
    _unlock_file(stream);
#else
    funlockfile(stream);
#endif
}

} // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) == 1;
#endif
}

void PrintLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    Lock(stream);
    // The text and its line end are two writes, so the lock has to span both. It is recursive: the
    // stdio calls inside take it again without blocking.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    Unlock(stream);
}

void WriteBytes(std::FILE* stream, std::string_view bytes) {
#ifdef _WIN32
    // A text-mode stream would turn each CR LF of the bytes into CR CR LF.
    _setmode(_fileno(stream), _O_BINARY);
#endif
    Lock(stream);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
    Unlock(stream);
}

TPrintedLines::TPrintedLines(bool eventsToJournal, std::optional<std::uint16_t> selected)
    : m_events(eventsToJournal || !IsJournal(stdout)), m_levels(selected) {}

void TPrintedLines::addEventLine(const std::string& line) {
    if (m_events)
        Tell(stdout, Priority::Info, FromAnsi(line));
}

void TPrintedLines::addSysLine(const std::string& line) {
    const QString text = FromAnsi(line);
    const SysLineLevel level = m_levels.Of(text);
    Tell(stdout, level.priority, text, level.controller);
}
