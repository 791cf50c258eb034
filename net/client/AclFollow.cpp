/*
 * Follows how many writes the doors of an access change still have to send, reading the counts
 * from TDoorWatch. Start notes the doors and how many records each had shown by then; Update feeds
 * the remaining writes to m_progress, from which the texts and the lists of offline or unfinished
 * doors are made. Until Start has run, Update and Sent return false. A dropped door is left out of
 * those lists but still counts in the totals.
 */
#include "net/client/AclFollow.h"

#include "net/client/DoorWatch.h"
#include "net/client/SiteLines.h"

#include <algorithm>
#include <vector>

namespace {

QString LeftText(std::optional<qint64> ms) {
    return ms ? QStringLiteral("about %1 left").arg(DurationText(*ms))
              : QStringLiteral("time left not known yet");
}

} // namespace

std::map<std::uint16_t, int> TAclFollow::left() const {
    std::vector<std::uint16_t> serials;
    for (const auto& [serial, door] : m_doors)
        serials.push_back(serial);
    std::map<std::uint16_t, int> left = m_watch.WritesLeft(serials);
    for (const auto& [serial, door] : m_doors) {
        int& n = left[serial];
        // The record may still be from before the share arrived. With 300 writes in the share and
        // an old record showing 0, the count stays 300; once another record comes, showing 280, it
        // is 280.
        if (m_watch.RecordsSeen(serial) == m_recordsAtStart.at(serial))
            n = std::max(n, door.writes);
    }
    return left;
}

void TAclFollow::Start(const std::map<std::uint16_t, Door>& doors, qint64 nowMs) {
    m_doors = doors;
    m_recordsAtStart.clear();
    m_seenOnline.clear();
    // Has to be filled before left() runs, which looks up each door here with at().
    for (const auto& [serial, door] : doors)
        m_recordsAtStart[serial] = m_watch.RecordsSeen(serial);
    noteOnline();
    m_progress.Start(left(), nowMs);
    m_startMs = nowMs;
    m_done = 0;
    m_started = true;
}

bool TAclFollow::Update(qint64 nowMs) {
    if (!m_started)
        return false;
    noteOnline();
    m_progress.Update(left(), nowMs);
    const int done = m_progress.Total() - m_progress.Left();
    // Compared with the last look, not with the start, so unchanged progress gives false.
    const bool more = done > m_done;
    m_done = done;
    return more;
}

void TAclFollow::noteOnline() {
    for (const auto& [serial, door] : m_doors)
        if (const TRemoteController* c = m_watch.Controller(serial); c && c->online)
            m_seenOnline.insert(serial);
}

bool TAclFollow::Sent() const {
    if (!m_started)
        return false;
    // No awaited doors are passed, so the writes left alone decide; with no doors at all the
    // answer is true.
    for (const TApplyProgress::Door& d : m_progress.Doors())
        if (unfinished(d, {}))
            return false;
    return true;
}

QString TAclFollow::ProgressText() const {
    QString text = QStringLiteral("%1 of %2 writes sent, %3")
                       .arg(m_progress.Total() - m_progress.Left())
                       .arg(m_progress.Total())
                       .arg(LeftText(m_progress.MsLeft()));
    for (const TApplyProgress::Door& d : m_progress.Doors())
        if (unfinished(d, {}))
            text += QStringLiteral("; %1: %2 to send, %3")
                        .arg(m_doors.at(d.serial).name)
                        .arg(d.left)
                        .arg(LeftText(d.msLeft));
    return text;
}

QString TAclFollow::SentText(qint64 nowMs) const {
    return QStringLiteral("all %1 writes sent in %2")
        .arg(m_progress.Total())
        .arg(DurationText(nowMs - m_startMs));
}

QString TAclFollow::sentText(const TApplyProgress::Door& d) const {
    return QStringLiteral("%1 of %2 writes sent").arg(d.total - d.left).arg(d.total);
}

QStringList TAclFollow::Offline(const TSiteLines& lines,
                                const std::set<std::uint16_t>& awaited) const {
    QStringList offline;
    for (const TApplyProgress::Door& d : m_progress.Doors()) {
        const TRemoteController* c = m_watch.Controller(d.serial);
        // A door the watch does not know cannot be called offline, so it is left out here; Unsent
        // does not ask the watch and can still list it.
        if (c == nullptr || !unfinished(d, awaited))
            continue;
        const QString& name = m_doors.at(d.serial).name;
        // A line's will says only that line is gone; its doors' statuses stay as they were.
        const auto line = lines.Lines().find(c->line);
        // A line without a known status falls through to the check of the door's own controller.
        if (line != lines.Lines().end() && line->second != QLatin1String("online"))
            offline << QStringLiteral("%1: its logger%2 is %3, %4")
                           .arg(name,
                                c->line.isEmpty() ? QString()
                                                  : QStringLiteral(" (line %1)").arg(c->line),
                                line->second, sentText(d));
        else if (!c->online && m_seenOnline.count(d.serial) != 0)
            offline << QStringLiteral("%1: offline, %2").arg(name, sentText(d));
    }
    return offline;
}

QStringList TAclFollow::Unsent(const std::set<std::uint16_t>& awaited) const {
    QStringList unsent;
    for (const TApplyProgress::Door& d : m_progress.Doors())
        if (unfinished(d, awaited))
            unsent << m_doors.at(d.serial).name + QStringLiteral(": ") + sentText(d);
    return unsent;
}
