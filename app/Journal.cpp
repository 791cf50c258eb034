#include "app/Journal.h"

#include <QList>

#include <cstdlib>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#ifdef TARVIK_SYSTEMD_JOURNAL
#include <systemd/sd-journal.h>

#include <QLibrary>
#endif

namespace {

#ifdef TARVIK_SYSTEMD_JOURNAL
// systemd's client library is loaded by the logger when it first writes an entry: the command
// line and --version do not pay for it and what it brings at every start.
decltype(&::sd_journal_sendv) JournalSend() {
    static const auto send = [] {
        static QLibrary library(QStringLiteral("systemd"), 0);
        return reinterpret_cast<decltype(&::sd_journal_sendv)>(library.resolve("sd_journal_sendv"));
    }();
    return send;
}
#endif

// False when the journal's socket is not there: the caller writes the stream instead. The
// library drops an entry silently then, so the socket is looked for first.
bool SendEntry(const std::vector<QByteArray>& fields) {
#ifdef TARVIK_SYSTEMD_JOURNAL
    static const bool there = ::access("/run/systemd/journal/socket", W_OK) == 0;
    const auto send = there ? JournalSend() : nullptr;
    if (send == nullptr)
        return false;
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (const QByteArray& f : fields)
        parts.push_back({const_cast<char*>(f.constData()), static_cast<std::size_t>(f.size())});
    return send(parts.data(), static_cast<int>(parts.size())) >= 0;
#else
    (void)fields;
    return false;
#endif
}

} // namespace

bool IsJournal(std::FILE* stream) {
    const char* named = std::getenv("JOURNAL_STREAM");
    if (named == nullptr)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(named, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0)
        return false;
    return st.st_dev == device && st.st_ino == inode;
}

QByteArray JournalLines(Priority priority, const QString& text) {
    const QByteArray level = '<' + QByteArray::number(static_cast<int>(priority)) + '>';
    QByteArray out;
    for (const QByteArray& line : text.toLocal8Bit().split('\n'))
        out += level + line + '\n';
    return out;
}

std::vector<QByteArray> JournalFields(Priority priority, const QString& text,
                                      std::optional<std::uint16_t> controller) {
    std::vector<QByteArray> fields{
        "MESSAGE=" + text.toUtf8(),
        "PRIORITY=" + QByteArray::number(static_cast<int>(priority)),
        // As the service's stream is named, so that -t tarvik finds both.
        "SYSLOG_IDENTIFIER=tarvik",
    };
    if (controller)
        fields.push_back("TARVIK_CONTROLLER=" +
                         QByteArray::number(*controller, 16).toUpper().rightJustified(4, '0'));
    return fields;
}

void Tell(std::FILE* stream, Priority priority, const QString& text,
          std::optional<std::uint16_t> controller) {
    const bool journal = IsJournal(stream);
    if (journal && SendEntry(JournalFields(priority, text, controller)))
        return;
    const QByteArray bytes = journal ? JournalLines(priority, text) : text.toLocal8Bit() + '\n';
    // The line's thread tells too: a line is never cut by another.
    flockfile(stream);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
    funlockfile(stream);
}
