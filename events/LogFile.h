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

// Creates the file's folder with its parents, then appends line + CR LF with its own open and
// close, so the file is complete on disk after every line. Raises IoError on failure.
void AppendLogLine(const QString& fileName, std::string_view line);
