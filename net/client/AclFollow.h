#pragma once

#include "engine/ApplyProgress.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <set>

class TDoorWatch;
class TSiteLines;

// "tarvik acl apply|revoke --follow": the doors whose share is on its way, followed in the
// records their loggers retain until none has a write left, as the Site cards window does.
class TAclFollow {
public:
    explicit TAclFollow(const TDoorWatch& watch) : m_watch(watch) {}

    struct Door {
        QString name;
        int writes = 0; // what its share sends, as the answer's compare names it
    };
    // The doors whose share was handed on, by serial.
    void Start(const std::map<std::uint16_t, Door>& doors, qint64 nowMs);
    bool Started() const { return m_started; }
    // A door whose share failed: not followed further.
    void Drop(std::uint16_t serial) { m_dropped.insert(serial); }
    // Reads the records again; true when more writes are done than at the last look.
    bool Update(qint64 nowMs);
    // No door followed has a write left, as far as the records say.
    bool Sent() const;
    // "1200 of 16384 writes sent, about 7:12 left; 00AB Front: 300 to send, about 3:10 left; ..."
    // with the doors still working.
    QString ProgressText() const;
    // "all 16384 writes sent in 8:02"
    QString SentText(qint64 nowMs) const;
    // Of the doors with writes left or not answered taken yet (awaited), a line per door that
    // cannot go on: its controller, seen online since the start, is offline now, or its line's
    // logger is. One offline from the start may be found yet (the timeout bounds that wait).
    QStringList Offline(const TSiteLines& lines, const std::set<std::uint16_t>& awaited) const;
    // A line per door with writes left or awaited: "00AB Front: 120 of 512 writes sent".
    QStringList Unsent(const std::set<std::uint16_t>& awaited) const;

private:
    bool unfinished(const TApplyProgress::Door& d, const std::set<std::uint16_t>& awaited) const {
        return m_dropped.count(d.serial) == 0 && (d.left != 0 || awaited.count(d.serial) != 0);
    }
    QString sentText(const TApplyProgress::Door& d) const;

    const TDoorWatch& m_watch;
    // The writes each door has left: its record's, but no fewer than its share's until a record
    // after the start has come.
    std::map<std::uint16_t, int> left() const;
    void noteOnline();

    std::map<std::uint16_t, Door> m_doors;
    std::map<std::uint16_t, unsigned> m_recordsAtStart;
    std::set<std::uint16_t> m_seenOnline;
    std::set<std::uint16_t> m_dropped;
    TApplyProgress m_progress;
    qint64 m_startMs = 0;
    int m_done = 0;
    bool m_started = false;
};
