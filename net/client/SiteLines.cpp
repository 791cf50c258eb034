/*
 * Keeps the latest status text of each logger line and, separately, joins the card lists of
 * several lines into one list. Take() fills a map keyed by line name, with the empty name for the
 * site's own status; Named(), Running(), Online() and Text() read it. The merge shares no state
 * with that map: it gives the doors their site columns first and then moves each card's rights
 * into them.
 */
#include "net/client/SiteLines.h"

#include "net/site/SiteTopics.h"

#include <QStringList>

TSiteLines::TSiteLines(QString site) : m_site(std::move(site)) {}

std::vector<QByteArray> TSiteLines::Filters() const {
    return {SiteTopic(m_site, "status"), LineStatusFilter(m_site)};
}

bool TSiteLines::Take(const QByteArray& topic, const QByteArray& payload) {
    std::optional<QString> line;
    if (topic == SiteTopic(m_site, "status"))
        line = QString();
    else
        line = LineOfStatus(m_site, topic);
    if (!line)
        return false;
    // An entry is overwritten but not erased here, so a named line that is cleared stays as "gone"
    // and Named() stays true.
    m_lines[*line] =
        payload.isEmpty() ? QStringLiteral("gone") : QString::fromUtf8(payload.left(32));
    return true;
}

bool TSiteLines::Named() const {
    // Keys are unique, so of two entries at least one has a name; a single entry counts only if
    // its key is not empty.
    return m_lines.size() > 1 || (m_lines.size() == 1 && m_lines.count(QString()) == 0);
}

std::vector<QString> TSiteLines::Running() const {
    // Named lines once there are any: a site status left by a run of one line says nothing of
    // them.
    const bool named = Named();
    std::vector<QString> running;
    // With "" online and "a" offline the result is empty, and Online() is false.
    for (const auto& [line, state] : m_lines)
        if (state == QLatin1String("online") && (!named || !line.isEmpty()))
            running.push_back(line);
    return running;
}

bool TSiteLines::Online() const {
    return !Running().empty();
}

QString TSiteLines::Text() const {
    QStringList parts;
    const bool named = Named();
    for (const auto& [line, state] : m_lines)
        if (!named || !line.isEmpty())
            parts << (line.isEmpty() ? state : line + QLatin1Char(' ') + state);
    return parts.join(QStringLiteral(", "));
}

namespace {
constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
} // namespace

TSiteListMerge MergeLineLists(const std::vector<TLineList>& lines) {
    TSiteListMerge m;
    // Per line, the site column of each of its doors (npos: a door another line has already).
    std::vector<std::vector<std::size_t>> columns;
    std::map<std::uint16_t, QString> owner;
    for (const TLineList& l : lines) {
        auto& cols = columns.emplace_back();
        for (std::size_t d = 0; d < l.List.Doors.size(); ++d) {
            const TSiteDoor& door = l.List.Doors[d];
            if (!owner.emplace(door.Serial, l.Line).second) {
                m.Twice.emplace_back(door.Serial, l.Line);
                // The placeholder keeps cols parallel to the line's own doors. Lines with doors
                // 10, 20 and 20, 30 get columns 0, 1 and none, 2.
                cols.push_back(kNoColumn);
                continue;
            }
            cols.push_back(m.List.Doors.size());
            m.List.Doors.push_back(door);
            m.Unread.push_back(d < l.Unread.size() ? l.Unread[d] : 0);
        }
    }
    // Cards wait until every door has its column, since each row is sized to the full door count.
    std::map<std::uint32_t, TSiteCard> cards; // by card key, as a line's list
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (const TSiteCard& card : lines[i].List.Cards) {
            auto [at, made] = cards.try_emplace(CardKey(card.Card), card);
            TSiteCard& row = at->second;
            // The copied flags follow the line's own columns, so they are cleared before being set
            // by site column.
            if (made)
                row.Doors.assign(m.List.Doors.size(), false);
            for (std::size_t d = 0; d < card.Doors.size() && d < columns[i].size(); ++d)
                if (columns[i][d] != kNoColumn && card.Doors[d])
                    row.Doors[columns[i][d]] = true;
        }
    // The map hands the cards over in ascending key order.
    for (auto& [key, card] : cards)
        m.List.Cards.push_back(std::move(card));
    return m;
}
