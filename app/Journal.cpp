#include "app/Journal.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>

#include <sys/stat.h>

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

void Tell(std::FILE* stream, Priority priority, const QString& text) {
    const QByteArray bytes =
        IsJournal(stream) ? JournalLines(priority, text) : text.toLocal8Bit() + '\n';
    // The line's thread tells too: a line is never cut by another.
    flockfile(stream);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
    funlockfile(stream);
}
