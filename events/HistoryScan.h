#pragma once

#include "events/HistoryQuery.h"
#include "events/LogLine.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One matching log line with the controller whose folder holds it.
struct HistoryRow {
    std::int64_t when = 0; // yyyymmddhhnnss; a line without a stamp sorts after the line before it
    bool timed = false;    // the line has a stamp of its own
    std::uint16_t serial = 0;
    EventKind kind = EventKind::Text;
    std::uint32_t cardAt = 0, cardSize = 0, holderAt = 0, holderSize = 0;
    std::string line; // the bytes of the file, without the line end

    std::string_view card() const { return std::string_view(line).substr(cardAt, cardSize); }
    std::string_view holder() const { return std::string_view(line).substr(holderAt, holderSize); }
};

// Searches the daily log files Logs/<serial>/<yyyymmdd>.log under the working folder, one day
// at a time: only the files of the days in the query's range (and up to `lastDate`, yyyymmdd)
// are opened, the files of a day are read on every processor, and only the matches of one day
// are held. Anything in Logs/ that is no folder or regular file is skipped and named in the
// notices. A file that cannot be read raises IoError naming it.
class THistoryScan {
public:
    THistoryScan(const QString& workDir, const HistoryQuery& query,
                 int lastDate = std::numeric_limits<int>::max());
    ~THistoryScan();

    // Of each day, only the first `rows` matches in time order are kept (0: all): a page of a
    // search needs no more, and a huge day then holds no more than that in memory.
    void KeepFirst(std::size_t rows);
    // Appends the matches of the next day with files, of every controller, in time order
    // (lines of one time in folder and file order). False when no day is left or cancelled.
    bool NextDay(std::vector<HistoryRow>& out);
    std::size_t daysTotal() const;
    std::size_t daysDone() const;
    // What was skipped since the last call.
    QStringList TakeNotices();
    // From any thread: the day being read ends at the next block, and no other day is begun.
    void Cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The whole search; `sink` takes each match in time order, `notice` each entry skipped.
// Returns the number of matches.
std::size_t SearchHistory(const QString& workDir, const HistoryQuery& query,
                          const std::function<void(const HistoryRow&)>& sink,
                          const std::function<void(const QString&)>& notice = {},
                          int lastDate = std::numeric_limits<int>::max());

// The first day of the range as yyyymmdd (0 when open) and the last (INT_MAX when open).
int FirstDateOf(const HistoryQuery& query);
int LastDateOf(const HistoryQuery& query);
