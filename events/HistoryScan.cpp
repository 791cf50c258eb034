/*
 * Reads daily log files one day at a time and yields the matching rows in time order. The
 * constructor lists the files and counts their days; each NextDay takes the next run of files with
 * one date, matches them on several threads, then merges the rows of each file into the caller's
 * vector. SearchHistory drives this loop and hands rows and notices to its callbacks. Cancel sets
 * an atomic flag that the threads and NextDay check, and nothing clears it.
 */
#include "events/HistoryScan.h"

#include "events/HistoryFiles.h"
#include "events/HistoryMatch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace {

// Both cores of the machine this runs on; more gain little against the page cache.
unsigned Readers() {
    // hardware_concurrency may return 0 when the count is unknown; the lower bound guarantees
    // readers[0], which readDay uses on the calling thread.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

struct Reader {
    std::vector<char> buffer;
};

bool Earlier(const HistoryRow& a, const HistoryRow& b) {
    return a.when < b.when;
}

// Rows of several files, each in time order, into one: of one time, the earlier file first.
void Merge(std::vector<std::vector<HistoryRow>>& files, std::vector<HistoryRow>& out) {
    using Head = std::pair<std::int64_t, std::size_t>; // time, file
    std::vector<Head> heads;
    std::vector<std::size_t> at(files.size(), 0);
    std::size_t total = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        total += files[f].size();
        if (!files[f].empty())
            heads.emplace_back(files[f][0].when, f);
    }
    out.reserve(out.size() + total);
    // The heap functions keep the largest on top, so the reversed comparison puts the earliest
    // time there, and the lower file index on a tie.
    auto later = [](const Head& a, const Head& b) { return b < a; };
    std::make_heap(heads.begin(), heads.end(), later);
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const std::size_t f = heads.back().second;
        // With times {5, 9} and {5, 7} the order is 5 of file 0, 5 of file 1, 7, 9; the file's
        // next row takes over the freed head.
        out.push_back(std::move(files[f][at[f]++]));
        if (at[f] < files[f].size()) {
            heads.back().first = files[f][at[f]].when;
            std::push_heap(heads.begin(), heads.end(), later);
        } else {
            heads.pop_back();
        }
    }
}

} // namespace

int FirstDateOf(const HistoryQuery& query) {
    return query.from <= 0 ? 0 : static_cast<int>(query.from / 1000000);
}

int LastDateOf(const HistoryQuery& query) {
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    return query.to / 1000000 >= kMax ? static_cast<int>(kMax)
                                      : static_cast<int>(query.to / 1000000);
}

struct THistoryScan::Impl {
    HistoryQuery query;
    THistoryMatch match;
    std::vector<LogDayFile> files;
    std::size_t next = 0; // the first file of the next day
    std::size_t total = 0, done = 0;
    std::vector<Reader> readers = std::vector<Reader>(Readers());
    QStringList notices;
    std::atomic<bool> cancelled{false};
    std::size_t keep = 0; // rows of a day kept, 0: all

    // Only the first `keep` rows in time order; ties stay in file order.
    void prune(std::vector<HistoryRow>& rows) const {
        // Rows kept earlier stand before newly matched ones, so a stable sort leaves lines of one
        // time in file order.
        if (!std::is_sorted(rows.begin(), rows.end(), Earlier))
            std::stable_sort(rows.begin(), rows.end(), Earlier);
        if (keep != 0 && rows.size() > keep)
            rows.resize(keep);
    }

    Impl(const QString& workDir, const HistoryQuery& q, int lastDate) : query(q), match(q) {
        files = ListLogFiles(workDir, q.controllers, FirstDateOf(q),
                             std::min(LastDateOf(q), lastDate), notices);
        // Days are counted at date changes, so files of one date must be adjacent, as NextDay also
        // needs: dates 1, 1, 2 give 2.
        for (std::size_t i = 0; i < files.size(); ++i)
            total += i == 0 || files[i].date != files[i - 1].date;
    }

    void readFile(const LogDayFile& file, Reader& reader, std::vector<HistoryRow>& out,
                  QStringList& skipped) {
        std::optional<RegularFile> log = OpenLogFile(file.path, skipped);
        if (!log)
            return;
        // Midnight of the file's day, 20240131 giving 20240131000000; the LL factor makes the
        // product 64 bits wide.
        std::int64_t last = file.date * 1000000LL;
        ReadLogLines(*log, 0, true, reader.buffer, cancelled, [&](std::string_view block) {
            match.Block(block, file.serial, last, out);
            // A line further on may be stamped earlier: the whole file is read, but never more
            // than twice the rows kept are held.
            if (keep != 0 && out.size() > 2 * keep)
                prune(out);
        });
    }

    // The files [first, end) of one day, shared out among the readers as they come free.
    void readDay(std::size_t first, std::size_t end, std::vector<HistoryRow>& out) {
        const std::size_t n = end - first;
        // One slot per file: each index is claimed by one thread, so the slots need no lock, and
        // file order survives whichever thread finishes first.
        std::vector<std::vector<HistoryRow>> rows(n);
        std::vector<QStringList> skipped(n);
        std::vector<std::exception_ptr> errors(n);
        std::atomic<std::size_t> nextFile{0};
        auto work = [&](Reader& reader) {
            for (std::size_t i; (i = nextFile++) < n && !cancelled;) {
                // An exception leaving a thread function would end the process, so it is stored
                // for the calling thread.
                try {
                    readFile(files[first + i], reader, rows[i], skipped[i]);
                    prune(rows[i]);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            }
        };
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < std::min<std::size_t>(readers.size(), n); ++t)
            helpers.emplace_back(work, std::ref(readers[t]));
        work(readers[0]);
        for (std::thread& t : helpers)
            t.join();
        // After the joins, the error of the earliest file in order is thrown, with the notices up
        // to that file already kept.
        for (std::size_t i = 0; i < n; ++i) {
            notices += skipped[i];
            if (errors[i])
                std::rethrow_exception(errors[i]);
        }
        const std::size_t before = out.size();
        Merge(rows, out);
        // Each file may bring up to keep rows: three files with keep 10 merge into at most 30, cut
        // to 10; rows the caller already had stay.
        if (keep != 0 && out.size() > before + keep)
            out.resize(before + keep);
    }
};

THistoryScan::THistoryScan(const QString& workDir, const HistoryQuery& query, int lastDate)
    : m(std::make_unique<Impl>(workDir, query, lastDate)) {}

THistoryScan::~THistoryScan() = default;

// The reader threads use this value without a lock, so set it between NextDay calls, not during
// one.
void THistoryScan::KeepFirst(std::size_t rows) {
    m->keep = rows;
}

bool THistoryScan::NextDay(std::vector<HistoryRow>& out) {
    if (m->next == m->files.size() || m->cancelled)
        return false;
    std::size_t end = m->next;
    while (end < m->files.size() && m->files[end].date == m->files[m->next].date)
        ++end;
    const std::size_t first = m->next;
    // Moved on before reading, so after an exception the next call starts with the following day.
    m->next = end;
    ++m->done;
    m->readDay(first, end, out);
    return !m->cancelled;
}

std::size_t THistoryScan::daysTotal() const {
    return m->total;
}

std::size_t THistoryScan::daysDone() const {
    return m->done;
}

QStringList THistoryScan::TakeNotices() {
    return std::exchange(m->notices, {});
}

void THistoryScan::Cancel() {
    m->cancelled = true;
}

std::size_t SearchHistory(const QString& workDir, const HistoryQuery& query,
                          const std::function<void(const HistoryRow&)>& sink,
                          const std::function<void(const QString&)>& notice, int lastDate) {
    THistoryScan scan(workDir, query, lastDate);
    std::vector<HistoryRow> rows;
    std::size_t count = 0;
    auto tell = [&scan, &notice] {
        for (const QString& text : scan.TakeNotices())
            if (notice)
                notice(text);
    };
    tell();
    for (;;) {
        bool more = false;
        try {
            more = scan.NextDay(rows);
        } catch (...) {
            tell();
            throw;
        }
        tell();
        if (!more)
            break;
        for (const HistoryRow& row : rows)
            sink(row);
        count += rows.size();
        // NextDay appends, so rows left here would be sent again.
        rows.clear();
    }
    return count;
}
