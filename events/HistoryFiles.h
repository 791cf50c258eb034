#pragma once

#include "data/RegularFile.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

// One daily log file, Logs/<serial>/<yyyymmdd>.log.
struct LogDayFile {
    int date = 0; // yyyymmdd
    std::uint16_t serial = 0;
    QString path;
};

// The log files of the controllers asked for (every one when empty) dated from `first` to
// `last`, by date and then folder. An entry of Logs/ named as a serial that is no folder is
// named in `notices` and left out. A short range gives the names of its days without looking
// whether they exist: OpenLogFile tells.
std::vector<LogDayFile> ListLogFiles(const QString& workDir,
                                     const std::vector<std::uint16_t>& controllers, int first,
                                     int last, QStringList& notices);

// Opens a log file to read without following a link and without waiting on a FIFO or a
// device. None when there is no such file, or when it is no regular file (named in `notices`).
// Raises IoError naming the file when it cannot be read.
std::optional<RegularFile> OpenLogFile(const QString& path, QStringList& notices);

// Reads the open file from `offset` in blocks of whole lines and hands each block to `take`;
// a line longer than a block comes in pieces. With `whole`, a last line without a line end is
// taken too; otherwise it is left for a later read. Stops early when `cancel` is set. Returns
// the offset after the last byte taken. Raises IoError naming the file on a read error.
std::int64_t ReadLogLines(RegularFile& file, std::int64_t offset, bool whole,
                          std::vector<char>& buffer, const std::atomic<bool>& cancel,
                          const std::function<void(std::string_view)>& take);

// A date as yyyymmdd, and one given so plus `days`.
int DateNumber(const QDate& date);
int AddDays(int date, int days);
