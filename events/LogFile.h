#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <string_view>

// The daily log file of one event-list line, under the working folder with native separators:
// Logs/<serial as 4 uppercase hex digits>/<yyyymmdd>.log. The date is characters
// 1-4, 6-7 and 9-10 of the line when those eight are digits; otherwise it is `today`, so that
// no line can name a file outside its controller's folder.
QString LogFileName(const QString& workDir, std::uint16_t serial, std::string_view line,
                    const QDate& today);
// Logs/<serial>/ under the working folder, and the log file of a day (yyyymmdd) in it.
QString LogFolderName(const QString& workDir, std::uint16_t serial);
QString DayLogFileName(const QString& workDir, std::uint16_t serial, int date);

// Creates the file's folder with its parents (0750), then appends line + CR LF with its own
// open and close, so the file is complete after every line; a new file is made 0640. A symbolic
// link or anything but a regular file at the name, and a link as the file's folder or that
// folder's parent (Logs/<serial>/, Logs/), are refused. Raises IoError on failure.
void AppendLogLine(const QString& fileName, std::string_view line);

// Refuses, naming it, a symbolic link as the file's folder or that folder's parent
// (Logs/<serial>/, Logs/): a link there would lead a write out of the working folder.
void RefuseLinkedLogFolders(const QString& fileName);

// Puts the lines appended so far on disk (fdatasync): due before a save whose read index counts
// them. The same refusals as AppendLogLine; raises IoError when the file cannot be opened,
// synced or closed.
void SyncLogFile(const QString& fileName);
