#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// At most this much of a day's log goes into one answer.
inline constexpr qint64 kMaxDayLogAnswer = 16 << 20;

// The whole lines of Logs/<SSSS>/<date>.log (date yyyymmdd), the last `max` bytes of them when
// the file is bigger; empty when there is no such file. Raises IoError naming the file.
QByteArray DayLogTail(const QString& workDir, std::uint16_t serial, int date,
                      qint64 max = kMaxDayLogAnswer);

// A day log's bytes in UTF-8, each line as the history reads it (Windows-1252, or UTF-8 where a
// line already is), line ends kept: answers on the network are UTF-8.
QByteArray DayLogUtf8(const QByteArray& bytes);
