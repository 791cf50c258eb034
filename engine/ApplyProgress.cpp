/*
 * Turns repeated counts of pending writes into a rate and a time left for each door. Start fixes
 * the doors and the start of the clock; Update matches later counts to them and passes over
 * serials Start was not given. Both set the done count before estimate(), which needs it through
 * Rate().
 */
#include "engine/ApplyProgress.h"

#include "data/SystemRec.h"

#include <algorithm>
#include <cmath>

void TApplyProgress::Start(const std::map<std::uint16_t, int>& left, qint64 nowMs) {
    m_doors.clear();
    for (const auto& [serial, n] : left)
        m_doors.push_back({serial, n, n, std::nullopt});
    m_startMs = nowMs;
    m_nowMs = nowMs;
    m_done = 0;
    estimate();
}

void TApplyProgress::Update(const std::map<std::uint16_t, int>& left, qint64 nowMs) {
    m_nowMs = nowMs;
    m_done = 0;
    for (Door& d : m_doors) {
        const auto it = left.find(d.serial);
        d.left = it == left.end() ? 0 : it->second;
        // Writes given meanwhile count as more to do, not as less done.
        d.total = std::max(d.total, d.left);
        // With total 10 and now 12 left, total has just risen to 12, so the door adds 0 and not
        // -2.
        m_done += d.total - d.left;
    }
    estimate();
}

int TApplyProgress::Total() const {
    int n = 0;
    for (const Door& d : m_doors)
        n += d.total;
    return n;
}

int TApplyProgress::Left() const {
    int n = 0;
    for (const Door& d : m_doors)
        n += d.left;
    return n;
}

std::optional<double> TApplyProgress::Rate() const {
    if (m_done <= 0 || m_nowMs <= m_startMs)
        return std::nullopt;
    return m_done * 1000.0 / static_cast<double>(m_nowMs - m_startMs);
}

std::optional<qint64> TApplyProgress::MsLeft() const {
    const auto rate = Rate();
    if (!rate)
        return Left() == 0 ? std::optional<qint64>(0) : std::nullopt;
    return static_cast<qint64>(std::ceil(Left() * 1000.0 / *rate));
}

void TApplyProgress::estimate() {
    const auto rate = Rate();
    for (Door& d : m_doors) {
        if (d.left == 0) {
            d.msLeft = 0;
            continue;
        }
        if (!rate) {
            d.msLeft.reset();
            continue;
        }
        // With 10 and 3 writes left at 2 a second, the second door waits for 3 + 3 = 6 writes,
        // 3000 ms, and the first for 10 + 3 = 13, 6500 ms.
        int before = 0; // the writes the line makes until this door's last
        for (const Door& other : m_doors)
            before += std::min(other.left, d.left);
        d.msLeft = static_cast<qint64>(std::ceil(before * 1000.0 / *rate));
    }
}

int WritesLeft(const TSystemRec& rec) {
    int n = (rec.SetConfLoPending != 0) + (rec.SetConfHiPending != 0);
    for (const TUserRec& u : rec.Users)
        n += u.SendPending != 0;
    return n;
}

QString DurationText(qint64 ms) {
    // Negative times count as 0, and 1 ms already shows as "0:01".
    const qint64 s = (std::max<qint64>(ms, 0) + 999) / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
