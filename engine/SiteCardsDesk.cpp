#include "engine/SiteCardsDesk.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/WorkFiles.h"
#include "engine/LineSession.h"
#include "engine/SiteRecords.h"

namespace {

QString StateText(EditState state) {
    switch (state) {
    case EditState::Accepted:
        return QStringLiteral("accepted");
    case EditState::Waiting:
        return QStringLiteral("waiting");
    case EditState::Taken:
        return QStringLiteral("taken");
    case EditState::Failed:
        return QStringLiteral("failed");
    case EditState::Refused:
        break;
    }
    return QStringLiteral("refused");
}

int UnreadOf(const TDoorRecord& d) {
    if (d.Rec == nullptr)
        return static_cast<int>(kUserCount);
    int unread = 0;
    for (const TUserRec& u : d.Rec->Users)
        unread += u.ReadPending != 0 ? 1 : 0;
    return unread;
}

TSiteRecords Records(TLineSession& session) {
    const auto serials = session.ListedSerials();
    return ReadSiteRecords(session.Edits(), session.WorkDir(), serials);
}

} // namespace

QString DoorText(const TDoorCompare& d) {
    const QString serial = SerialText(d.Serial);
    return d.Name.empty() ? serial : serial + QLatin1Char(' ') + FromAnsi(d.Name);
}

QString CompareSummary(const TDoorCompare& d) {
    const QString door = DoorText(d);
    if (!d.InList)
        return door + QStringLiteral(": not in the list, left as it is");
    if (d.Unread != 0)
        return door + QStringLiteral(": %1 of its positions not read yet, left as it is; compare "
                                     "again once the program has read its cards")
                          .arg(d.Unread);
    QString summary = door + QStringLiteral(": %1 to add, %2 to remove, %3 to change, %4 unchanged")
                                 .arg(d.Added.size())
                                 .arg(d.Removed.size())
                                 .arg(d.Changed.size())
                                 .arg(d.Unchanged);
    if (!d.NoRoom.empty())
        summary += QStringLiteral(", no free position for %1").arg(d.NoRoom.size());
    return summary;
}

QStringList CompareLines(const TDoorCompare& d, const TSiteCardList& list) {
    QStringList lines{CompareSummary(d)};
    if (!d.InList || d.Unread != 0)
        return lines;
    const auto holder = [&list](std::uint32_t card) {
        for (const TSiteCard& c : list.Cards)
            if (CardKey(c.Card) == CardKey(card))
                return c.Name.empty() ? QString() : QStringLiteral(": ") + FromAnsi(c.Name);
        return QString();
    };
    const auto card = [](std::uint32_t c) { return QString::fromStdString(CardToText(c)); };
    // An answer cut short gives the counts only (cards 0).
    const auto each = [&](const std::vector<TCardAt>& cards, const QString& what,
                          const QString& where) {
        for (const TCardAt& c : cards)
            if (c.Card != 0)
                lines << QStringLiteral("  %1 %2 %3 position %4%5")
                             .arg(what, card(c.Card), where)
                             .arg(c.Position)
                             .arg(holder(c.Card));
    };
    each(d.Added, QStringLiteral("add"), QStringLiteral("at"));
    each(d.Removed, QStringLiteral("remove"), QStringLiteral("from"));
    each(d.Changed, QStringLiteral("change the texts of"), QStringLiteral("at"));
    for (const std::uint32_t c : d.NoRoom)
        lines << QStringLiteral("  no free position for %1%2").arg(card(c), holder(c));
    return lines;
}

TSiteCardsDesk::TSiteCardsDesk(TLineSession& session, QObject* parent)
    : QObject(parent), m_session(session) {
    connect(&m_session.Edits(), &TEditDesk::answered, this, &TSiteCardsDesk::editAnswered);
}

TSiteCardList TSiteCardsDesk::List(std::vector<int>& unread) const {
    const TSiteRecords site = Records(m_session);
    unread.clear();
    for (const TDoorRecord& d : site.Doors)
        unread.push_back(UnreadOf(d));
    return SiteCardsOf(site.Doors);
}

std::vector<TDoorCompare> TSiteCardsDesk::Compare(const TSiteCardList& list) const {
    const TSiteRecords site = Records(m_session);
    return CompareSiteCards(list, site.Doors);
}

std::vector<TDoorCompare> TSiteCardsDesk::Revoke(std::uint32_t card) const {
    const TSiteRecords site = Records(m_session);
    return RevokeCard(card, site.Doors);
}

TAclAnswer TSiteCardsDesk::Compared(const QString& command,
                                    const std::vector<TDoorCompare>& doors) {
    TAclAnswer answer{command, QStringLiteral("compared"), {}, {}, 0};
    for (const TDoorCompare& d : doors)
        answer.Doors.push_back({d, QStringLiteral("compared"), {}});
    return answer;
}

TAclAnswer TSiteCardsDesk::Hand(const QString& command, const std::vector<TDoorCompare>& doors,
                                std::uint64_t& request) {
    request = m_next++;
    TAclAnswer answer{command, QStringLiteral("accepted"), {}, {}, 0};
    std::set<std::uint16_t> pending;
    for (const TDoorCompare& d : doors) {
        if (!d.Differs()) {
            answer.Doors.push_back({d, QStringLiteral("unchanged"), {}});
            continue;
        }
        const TEditAnswer a = m_session.Edits().Edit(d.Serial, d.Edit);
        answer.Doors.push_back({d, StateText(a.State), a.Reason});
        if (a.State == EditState::Refused || a.State == EditState::Failed)
            answer.State = QStringLiteral("partly refused");
        if (a.State == EditState::Accepted || a.State == EditState::Waiting) {
            pending.insert(d.Serial);
            if (m_shares.size() >= kMaxWatched)
                m_shares.erase(m_shares.begin());
            m_shares[a.Id] = {request, d.Serial};
        }
    }
    answer.Pending = static_cast<int>(pending.size());
    if (!pending.empty()) {
        if (m_pending.size() >= kMaxWatched) {
            m_commands.erase(m_pending.begin()->first);
            m_pending.erase(m_pending.begin());
        }
        m_pending[request] = std::move(pending);
        m_commands[request] = command;
    }
    return answer;
}

void TSiteCardsDesk::editAnswered(const TEditAnswer& a) {
    const auto share = m_shares.find(a.Id);
    if (share == m_shares.end())
        return;
    const auto [request, serial] = share->second;
    const auto pending = m_pending.find(request);
    if (pending == m_pending.end()) {
        m_shares.erase(share);
        return;
    }
    // Accepted: a waiting share applied once its record is loaded; taken or failed follows.
    if (a.State != EditState::Accepted) {
        pending->second.erase(serial);
        m_shares.erase(share);
    }
    TDoorCompare door;
    door.Serial = serial;
    TAclAnswer answer{m_commands[request],
                      StateText(a.State),
                      {},
                      {{door, StateText(a.State), a.Reason}},
                      static_cast<int>(pending->second.size())};
    if (pending->second.empty()) {
        m_pending.erase(pending);
        m_commands.erase(request);
    }
    emit answered(request, answer);
}
