/*
 * Reads one day's log from disk as whole lines and turns such bytes into UTF-8. The two steps are
 * separate: DayLogTail returns the bytes as logged, and DayLogUtf8 converts them line by line,
 * since each line may have its own encoding.
 */
#include "net/site/DayLog.h"

#include "data/IoError.h"
#include "events/HistoryFiles.h"
#include "events/LogFile.h"
#include "events/LogLine.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <vector>

QByteArray DayLogTail(const QString& workDir, std::uint16_t serial, int date, qint64 max) {
    const QString path = DayLogFileName(workDir, serial, date);
    QStringList notices;
    std::optional<RegularFile> log = OpenLogFile(path, notices);
    if (!log) {
        // No log and no notice is a day without a file, answered with empty bytes; a notice means
        // that something else bears the name.
        if (!notices.isEmpty())
            throw IoError(path, QStringLiteral("not a regular file"));
        return {};
    }
    const std::int64_t size = log->size();
    std::int64_t from = size > max ? size - max : 0;
    QByteArray out;
    // Grown by doubling it could take twice the day's log.
    out.reserve(static_cast<qsizetype>(size - from));
    std::vector<char> buffer;
    const std::atomic<bool> never{false};
    bool first = from > 0; // starts inside a line: that line is left out
    ReadLogLines(*log, from, false, buffer, never, [&](std::string_view block) {
        if (first) {
            // With a limit of 100 on a 250-byte log, reading starts at byte 150 and output begins
            // after the first line feed found there.
            const std::size_t nl = block.find('\n');
            block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
            first = false;
        }
        out.append(block.data(), static_cast<qsizetype>(block.size()));
    });
    return out;
}

QByteArray DayLogUtf8(const QByteArray& bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
        return bytes;
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', at);
        end = end < 0 ? bytes.size() : end;
        qsizetype text = end;
        if (text > at && bytes[text - 1] == '\r')
            --text;
        out += LogLineText(
                   std::string_view(bytes.constData() + at, static_cast<std::size_t>(text - at)))
                   .toUtf8();
        // The line end is copied unconverted: for "ab\r\n" text is 2 and end is 3, so two bytes
        // follow. A last line without a line feed adds none.
        out += bytes.mid(text, end - text + (end < bytes.size() ? 1 : 0));
        at = end + 1;
    }
    return out;
}
