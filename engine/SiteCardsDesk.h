#pragma once

#include "data/SiteCards.h"
#include "engine/EditDesk.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class TLineSession;

// One door's outcome of a site card change: its compare, then its state as the answers name
// it: accepted, waiting (its controller's record not loaded yet), unchanged, compared (nothing
// handed on), then taken once the controller holds its share; refused or failed with a reason.
struct TAclDoorAnswer {
    TDoorCompare Compare;
    QString State;
    QString Reason;
};
// The answer to a change of the site card list: first every door, then one door at a time.
struct TAclAnswer {
    QString Command, State, Reason;
    std::vector<TAclDoorAnswer> Doors;
    int Pending = 0; // doors whose controller does not hold its share yet
};

// "00AB Front", or the serial alone.
QString DoorText(const TDoorCompare& d);
// "00AB Front: 1 to add, 0 to remove, 2 to change, 5 unchanged, no free position for 1", or why
// the door is left as it is.
QString CompareSummary(const TDoorCompare& d);
// The summary, then a line per card to add, remove or change and per card with no free
// position ("  add 0C:00003 at position 0: Cy"), holders from list where it names the card.
QStringList CompareLines(const TDoorCompare& d, const TSiteCardList& list);

// The site card list of a session's controllers (those of ctrls.txt), for every front: the list
// the records hold, the compare of a list or of a revoke, each door's share handed to the edit
// door, and the later outcome of each share. Lives on the thread of its front.
class TSiteCardsDesk : public QObject {
    Q_OBJECT
public:
    // Requests whose shares are watched, at most; the oldest are given up beyond.
    static constexpr std::size_t kMaxWatched = 1000;

    explicit TSiteCardsDesk(TLineSession& session, QObject* parent = nullptr);

    // What the records of ctrls.txt's controllers hold as their edits will find them; these
    // raise IoError. The list the records hold; unread: per door, its positions not read yet.
    TSiteCardList List(std::vector<int>& unread) const;
    // A list, or one card revoked, against the records. Raises IoError.
    std::vector<TDoorCompare> Compare(const TSiteCardList& list) const;
    std::vector<TDoorCompare> Revoke(std::uint32_t card) const;
    // Each door's share to the edit door: the first answer. Later answers come as answered()
    // with the key returned in request.
    TAclAnswer Hand(const QString& command, const std::vector<TDoorCompare>& doors,
                    std::uint64_t& request);
    // Each door as compared, nothing handed on.
    static TAclAnswer Compared(const QString& command, const std::vector<TDoorCompare>& doors);

signals:
    // One door of a request handed on: accepted (a waiting share applied), taken or failed.
    void answered(std::uint64_t request, const TAclAnswer& answer);

private:
    void editAnswered(const TEditAnswer& a);

    TLineSession& m_session;
    std::uint64_t m_next = 1;
    struct Share {
        std::uint64_t request;
        std::uint16_t serial;
    };
    std::map<std::uint64_t, Share> m_shares;                    // by the edit's id
    std::map<std::uint64_t, std::set<std::uint16_t>> m_pending; // by request
    std::map<std::uint64_t, QString> m_commands;
};
