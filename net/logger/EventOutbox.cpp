#include "net/logger/EventOutbox.h"

#include "data/IoError.h"
#include "data/RegularFile.h"
#include "data/WorkFiles.h"
#include "events/HistoryFiles.h"
#include "events/LogFile.h"
#include "net/site/EventJson.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr std::size_t kChunk = 64 << 10;
// A longer line (no line end in sight) goes out in pieces of this size.
constexpr std::size_t kMaxLine = 64 << 10;

// The day files of one folder: date -> path.
std::map<int, QString> DayFiles(const QString& workDir, std::uint16_t serial,
                                QStringList& notices) {
    std::map<int, QString> files;
    for (const LogDayFile& f : ListLogFiles(workDir, {serial}, 0, 99999999, notices))
        files.emplace(f.date, f.path);
    return files;
}

// What is at the path now; nothing when it cannot be looked at.
disk::Status Look(const QString& path) {
    try {
        return disk::StatusOf(FilePath(path));
    } catch (const IoError&) {
        return {};
    }
}

} // namespace

TEventOutbox::TEventOutbox(QString workDir, std::uint16_t serial, const IClock& clock,
                           std::optional<int> from)
    : m_workDir(std::move(workDir)), m_serial(serial), m_clock(clock),
      m_folder(LogFolderName(m_workDir, serial)),
      m_cursorFile(OutboxCursorFileName(m_workDir, serial)),
      m_idPrefix(SerialText(serial) + QLatin1Char('-')), m_today(today()) {
    std::optional<OutboxCursor> cursor;
    if (!from)
        cursor = ReadOutboxCursor(m_cursorFile);
    if (cursor)
        startFrom(*cursor);
    else
        startAt(from.value_or(m_today));
    m_recheckAt = m_clock.monotonicMs() + RecheckMs;
}

TEventOutbox::~TEventOutbox() {
    for (auto& [date, day] : m_days)
        close(day);
}

int TEventOutbox::today() const {
    return DateNumber(m_clock.now().date());
}

TEventOutbox::Day& TEventOutbox::watch(int date, std::int64_t offset) {
    Day& day = m_days[date];
    day.path = DayLogFileName(m_workDir, m_serial, date);
    day.acked = day.read = offset;
    return day;
}

void TEventOutbox::startAt(int from) {
    const int floor = AddDays(m_today, -WatchDays);
    for (const auto& [date, path] : DayFiles(m_workDir, m_serial, m_notices)) {
        if (date >= from) {
            watch(date, 0);
        } else if (date >= floor) {
            // Its lines up to now count as sent; lines filed there later are not.
            const disk::Status st = Look(path);
            if (st.kind == disk::Kind::File)
                watch(date, st.size);
        }
    }
    // Never an empty cursor: the day to start at is watched even before its file exists.
    const int start = from > 0 ? from : m_today;
    if (m_days.empty() || m_days.rbegin()->first < start)
        watch(start, 0);
    m_dirty = true;
    scanFolder(true);
    recheck();
}

void TEventOutbox::startFrom(const OutboxCursor& cursor) {
    for (const auto& [date, offset] : cursor)
        watch(date, offset);
    scanFolder(true);
    recheck();
}

std::int64_t TEventOutbox::folderTime() const {
    return Look(m_folder).modifiedNs;
}

// New day files, when the folder changed: dated after the first watched day, or within
// WatchDays of today.
void TEventOutbox::scanFolder(bool force) {
    const std::int64_t changed = folderTime();
    if (!force && changed == m_folderTime)
        return;
    m_folderTime = changed;
    // A file made in the same tick of the folder's clock as the last look leaves the time as
    // it was: one more look at the next recheck.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    m_rescan = now - changed < 2'000'000'000;

    const int floor = AddDays(m_today, -WatchDays);
    const int first = m_days.empty() ? floor : m_days.begin()->first;
    for (const auto& [date, path] : DayFiles(m_workDir, m_serial, m_notices)) {
        if (!m_days.contains(date) && (date > first || date >= floor)) {
            watch(date, 0);
            m_dirty = true;
        }
    }
    for (auto& [date, day] : m_days)
        day.more = true;
}

// Looks at every watched day by name: grown, replaced or cut. Drops the oldest days once they
// are done and older than WatchDays.
void TEventOutbox::recheck() {
    m_today = today();
    const int floor = AddDays(m_today, -WatchDays);
    for (auto it = m_days.begin(); it != m_days.end();) {
        Day& day = it->second;
        disk::Status st = Look(day.path);
        if (st.kind == disk::Kind::Missing) {
            // Gone, or never made: nothing to send from it.
            close(day);
            st.id = day.id;
            st.size = day.read;
        } else if (!day.id.known()) {
            day.id = st.id;
        }
        if (st.size < day.read + static_cast<std::int64_t>(day.buffered())) {
            // Cut within the unfinished last line: read it again from the file.
            day.drop();
        }
        const auto buffered = static_cast<std::int64_t>(day.buffered());
        if (st.id != day.id || st.size < day.read) {
            restart(day);
        } else if (st.size > day.read + buffered) {
            day.more = true;
        } else if (it == m_days.begin() && std::next(it) != m_days.end() && it->first < floor &&
                   day.sent.empty() && buffered == 0 && st.size == day.read) {
            close(day);
            it = m_days.erase(it);
            m_dirty = true;
            continue;
        }
        ++it;
    }
}

void TEventOutbox::restart(Day& day) {
    m_notices << day.path +
                     QStringLiteral(": replaced or cut short; published again from its start");
    m_inFlight -= static_cast<int>(day.sent.size());
    day.sent.clear();
    day.acked = day.read = 0;
    day.drop();
    close(day);
    day.id = {};
    day.more = true;
    m_dirty = true;
}

bool TEventOutbox::open(Day& day) {
    QStringList notices;
    std::optional<RegularFile> file = OpenLogFile(day.path, notices);
    if (!notices.isEmpty() && !day.refused)
        m_notices << notices;
    day.refused = !notices.isEmpty();
    if (!file) {
        day.more = false;
        return false;
    }
    const disk::FileId id = file->id();
    if (day.id.known() && (id != day.id || file->size() < day.read))
        restart(day);
    day.file = std::move(file);
    day.id = id;
    return true;
}

void TEventOutbox::close(Day& day) {
    day.file.reset();
}

int TEventOutbox::Next(int max, std::vector<OutboxMessage>& out) {
    out.clear();
    m_now = m_clock.now();
    const qint64 now = m_clock.monotonicMs();
    const bool due = now >= m_recheckAt;
    scanFolder(due && m_rescan);
    if (due) {
        m_recheckAt = now + RecheckMs;
        recheck();
    }
    if (m_days.empty())
        return 0;
    // Today's file and any later one (a controller's clock ahead), or else the newest, are
    // kept open and read on every call; the others wait for a recheck to see them grow.
    const int live = std::min(m_today, m_days.rbegin()->first);
    try {
        for (auto& [date, day] : m_days) {
            if (static_cast<int>(out.size()) >= max)
                break;
            if (day.more || date >= live)
                read(date, day, date >= live, max, out);
        }
    } catch (const std::exception&) {
        // What was handed out is in flight: give it to the caller, the error comes again.
        if (out.empty())
            throw;
    }
    return static_cast<int>(out.size());
}

void TEventOutbox::read(int date, Day& day, bool live, int max, std::vector<OutboxMessage>& out) {
    if (!day.file && !open(day))
        return;
    while (static_cast<int>(out.size()) < max) {
        const std::string_view pending(day.buffer.data() + day.at, day.end - day.at);
        const std::size_t end = pending.find('\n');
        if (end != std::string_view::npos || pending.size() >= kMaxLine) {
            take(date, day, end != std::string_view::npos ? end + 1 : kMaxLine, out);
            continue;
        }
        if (day.buffer.size() - day.end < kChunk) {
            if (day.at > 0)
                std::memmove(day.buffer.data(), day.buffer.data() + day.at, pending.size());
            day.at = 0;
            day.end = pending.size();
            if (day.buffer.size() - day.end < kChunk)
                day.buffer.resize(day.end + kChunk);
        }
        const std::size_t n = day.file->readAt(day.read + static_cast<std::int64_t>(day.buffered()),
                                               day.buffer.data() + day.end, kChunk);
        day.end += n;
        if (n == 0) {
            day.more = false;
            if (!live) {
                close(day);
                if (day.buffered() == 0)
                    std::vector<char>().swap(day.buffer); // done for now: no memory held
            }
            break;
        }
    }
}

void TEventOutbox::take(int date, Day& day, std::size_t length, std::vector<OutboxMessage>& out) {
    std::string_view line(day.buffer.data() + day.at, length);
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    OutboxMessage& m = out.emplace_back();
    const QString id =
        m_idPrefix + QString::number(date) + QLatin1Char('-') + QString::number(day.read);
    m.id = id.toLatin1();
    m.payload = EventJson(line, m_serial, m_name, id, m_now);
    m.seq = ++m_seq;
    day.at += length;
    day.read += static_cast<std::int64_t>(length);
    m.after = {date, day.read};
    day.sent.push_back({m.seq, day.read, false});
    ++m_inFlight;
}

void TEventOutbox::Acked(std::uint64_t seq) {
    for (auto& [date, day] : m_days) {
        if (day.sent.empty() || seq < day.sent.front().seq || seq > day.sent.back().seq)
            continue;
        const auto it = std::lower_bound(day.sent.begin(), day.sent.end(), seq,
                                         [](const Sent& s, std::uint64_t q) { return s.seq < q; });
        if (it == day.sent.end() || it->seq != seq || it->acked)
            return;
        it->acked = true;
        --m_inFlight;
        while (!day.sent.empty() && day.sent.front().acked) {
            day.acked = day.sent.front().after;
            day.sent.pop_front();
            m_dirty = true;
        }
        return;
    }
}

void TEventOutbox::Rewind() {
    for (auto& [date, day] : m_days) {
        day.read = day.acked;
        day.drop();
        day.sent.clear();
        day.more = true;
    }
    m_inFlight = 0;
}

void TEventOutbox::SaveCursor() {
    if (!m_dirty)
        return;
    OutboxCursor cursor;
    for (const auto& [date, day] : m_days)
        cursor.emplace(date, day.acked);
    WriteOutboxCursor(m_cursorFile, cursor);
    m_dirty = false;
    // The rename changed the folder; a day file made meanwhile is found at the next recheck.
    m_folderTime = folderTime();
    m_rescan = true;
}
