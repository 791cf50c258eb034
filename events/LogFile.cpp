/*
 * Names the daily log files and their folders under Logs, and appends to the files or syncs them.
 * AppendLogLine and SyncLogFile first check the two folders above the file for links, then open
 * the file itself with links refused, so folders and file name are both covered.
 */
#include "events/LogFile.h"

#include "data/IoError.h"
#include "data/RegularFile.h"
#include "data/WorkFiles.h"

#include <QDir>
#include <QFileInfo>

#include <string>

namespace {

// The eight date digits of a line that starts with a date in either stamp form, or nothing.
QString DateOfLine(std::string_view line) {
    if (line.size() < 10)
        return {};
    QString date;
    // Skips the separators at 4 and 7 unchecked, so 2024/01/31 and 2024.01.31 both give 20240131.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        const char c = line[i];
        if (c < '0' || c > '9')
            return {};
        date.append(QLatin1Char(c));
    }
    return date;
}

} // namespace

void RefuseLinkedLogFolders(const QString& fileName) {
    // Level 0 is the serial's folder, level 1 is Logs.
    QFileInfo folder(QFileInfo(fileName).path());
    // A Windows junction is a link here too, though Qt tells it apart.
    for (int level = 0; level < 2; ++level, folder = QFileInfo(folder.path())) {
        if (disk::StatusOf(FilePath(folder.filePath())).kind == disk::Kind::Link)
            throw IoError(QDir::toNativeSeparators(folder.filePath()),
                          QString::fromLatin1(kLinkRefused));
    }
}

QString LogFileName(const QString& workDir, std::uint16_t serial, std::string_view line,
                    const QDate& today) {
    QString date = DateOfLine(line);
    if (date.isEmpty())
        date = today.toString(QStringLiteral("yyyyMMdd"));
    return WorkFileName(workDir, QStringLiteral("Logs/") + SerialText(serial) + QLatin1Char('/') +
                                     date + QStringLiteral(".log"));
}

QString LogFolderName(const QString& workDir, std::uint16_t serial) {
    return WorkFileName(workDir, QStringLiteral("Logs/") + SerialText(serial));
}

QString DayLogFileName(const QString& workDir, std::uint16_t serial, int date) {
    // Zero-filled to eight digits, so the name equals the one LogFileName builds for that day.
    return WorkFileName(workDir, QStringLiteral("Logs/%1/%2.log")
                                     .arg(SerialText(serial))
                                     .arg(date, 8, 10, QLatin1Char('0')));
}

void AppendLogLine(const QString& fileName, std::string_view line) {
    // Checked before any folder is made, since making one could otherwise go through a link.
    RefuseLinkedLogFolders(fileName);
    MakeOwnFolders(QFileInfo(fileName).path());
    RegularFile file = OpenRegularFile(fileName, FileAccess::Append, Links::Refuse);
    // Line and line end go out in one writeAll call.
    std::string bytes(line);
    bytes.append("\r\n");
    file.writeAll(bytes);
    file.close();
}

void SyncLogFile(const QString& fileName) {
    RefuseLinkedLogFolders(fileName);
    RegularFile file = OpenRegularFile(fileName, FileAccess::Sync, Links::Refuse);
    file.syncData();
    file.close();
}
