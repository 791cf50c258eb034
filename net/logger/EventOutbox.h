#pragma once

#include "data/Clock.h"
#include "data/RegularFile.h"
#include "net/logger/OutboxCursor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

// A place in a controller's log files.
struct OutboxPosition {
    int date = 0; // yyyymmdd of the day file
    std::int64_t offset = 0;
    bool operator==(const OutboxPosition&) const = default;
};

// One logged line to publish.
struct OutboxMessage {
    QByteArray id;      // "<SSSS>-<yyyymmdd>-<offset of the line>", the same on every resend
    QByteArray payload; // EventJson of the line
    std::uint64_t seq = 0;
    OutboxPosition after; // just after the line
};

// One controller's daily log files as a durable outbox: hands out each whole line once, and
// keeps a cursor (Logs/<SSSS>/mqtt.cursor) that moves only over lines the broker acknowledged.
//
// Lines are filed by their own stamp, so a day file can grow after a later one exists (a
// controller's clock behind the PC's at midnight, events fetched after days off line). So the
// outbox watches every day file dated up to WatchDays before today, each with its own offset,
// and reads them oldest first. A day file replaced or cut below what was handed out is read
// again from its start (its lines are sent again; nothing in it is skipped) and named in the
// notices.
class TEventOutbox {
public:
    static constexpr int WatchDays = 31;
    // How often day files other than the newest are looked at for new lines.
    static constexpr qint64 RecheckMs = 1000;

    // Starts from the cursor file, or without one at the start of today's log (days before it
    // as they are now), so that enabling publishing replays no years. With `from`, starts at the
    // start of that day's log instead (0: the first log) and ignores the cursor file. Raises
    // IoError naming the cursor file when it cannot be read or holds no cursor; the caller may
    // then start from a date, and the next save replaces the file.
    TEventOutbox(QString workDir, std::uint16_t serial, const IClock& clock,
                 std::optional<int> from = std::nullopt);
    ~TEventOutbox();
    TEventOutbox(const TEventOutbox&) = delete;
    TEventOutbox& operator=(const TEventOutbox&) = delete;

    // The name the payloads give the controller from now on.
    void SetControllerName(QString name) { m_name = std::move(name); }

    // Replaces `out` with up to max messages of the whole lines after the read position, oldest
    // day first; returns how many. When nothing is new it costs a look at the folder and a
    // read of today's file. Raises IoError naming a log file that cannot be read.
    int Next(int max, std::vector<OutboxMessage>& out);
    // The broker has the message: the cursor moves to the end of the longest acknowledged run
    // of each day. Acks may come in any order; one unknown or given before Rewind is ignored.
    void Acked(std::uint64_t seq);
    // The connection was lost: what was in flight is handed out again, with the same ids.
    void Rewind();
    int InFlight() const { return m_inFlight; }

    // Writes the cursor file when the cursor moved since the last save. Raises IoError naming
    // the file.
    void SaveCursor();
    const QString& CursorFileName() const { return m_cursorFile; }
    // Day files passed over or read again, once each, for the operator.
    QStringList TakeNotices() { return std::exchange(m_notices, QStringList()); }

private:
    struct Sent {
        std::uint64_t seq;
        std::int64_t after;
        bool acked;
    };
    struct Day {
        QString path;
        std::int64_t acked = 0;   // the cursor of the day
        std::int64_t read = 0;    // handed out up to here
        std::vector<char> buffer; // bytes read: [at, end), buffer[at] at offset `read`
        std::size_t at = 0;
        std::size_t end = 0;
        std::optional<RegularFile> file;
        disk::FileId id;  // of the file the offsets are in; not known yet at first
        bool more = true; // may have bytes after the buffer
        bool refused = false;
        std::deque<Sent> sent; // in flight, by seq

        std::size_t buffered() const { return end - at; }
        void drop() { at = end = 0; }
    };

    int today() const;
    Day& watch(int date, std::int64_t offset);
    void startAt(int from);
    void startFrom(const OutboxCursor& cursor);
    std::int64_t folderTime() const;
    void scanFolder(bool force);
    void recheck();
    void restart(Day& day);
    bool open(Day& day);
    void close(Day& day);
    void read(int date, Day& day, bool live, int max, std::vector<OutboxMessage>& out);
    void take(int date, Day& day, std::size_t length, std::vector<OutboxMessage>& out);

    QString m_workDir;
    std::uint16_t m_serial;
    const IClock& m_clock;
    QString m_name;
    QString m_folder;
    QString m_cursorFile;
    QString m_idPrefix;
    int m_today; // yyyymmdd, as of the last recheck
    std::map<int, Day> m_days;
    QDateTime m_now; // of this Next: older events are the backlog
    std::uint64_t m_seq = 0;
    int m_inFlight = 0;
    bool m_dirty = false;
    qint64 m_recheckAt = 0;
    std::int64_t m_folderTime = 0; // ns
    bool m_rescan = true;
    QStringList m_notices;
};
