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
