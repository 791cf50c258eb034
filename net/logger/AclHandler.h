#pragma once

#include "engine/SiteCardsDesk.h"
#include "net/logger/SiteRequest.h"
#include "net/mqtt/MqttClient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <utility>

class TCommandAudit;
class TLineSession;

// The site card list on the broker, for every controller of ctrls.txt at once:
//   tarvik/<site>/acl/get     the list the records hold, in pages ({"from": row});
//   tarvik/<site>/acl/set     a whole list or a delta, compared with the records and each door's
//                             share handed to the edit door ({"dry": true}: the compare only);
//   tarvik/<site>/acl/revoke  one card ({"card"}) from every door.
// Answers go to the request's response topic under the site's answers prefix, and set and revoke
// answers to tarvik/<site>/acl/reply as well: first one with every door's compare and outcome
// (accepted, waiting, unchanged, refused, failed), then one per door as it changes (taken once
// that controller holds its share, failed), with how many doors are still to take theirs. Each
// door's share leaves its trail once it is taken, refused or failed.
class TAclHandler : public QObject {
    Q_OBJECT
public:
    TAclHandler(TMqttClient& client, TLineSession& session, QString site, TCommandAudit& audit,
                QObject* parent = nullptr);

    // An acl/... request as the logger's door read it.
    void Take(const SiteRequest& request);
    // A site of several lines: this logger's line, named in its answers; a site-wide list is
    // taken for this line's doors only.
    void SetLine(const QString& line) { m_line = line; }

signals:
    void errorReport(const QString& text);

private:
    struct Asker {
        QJsonValue id;
        MqttResponseTo responseTo;
    };
    QJsonObject get(const QJsonObject& request);
    // set or revoke: the first answer; the shares handed on are answered later under request.
    TAclAnswer change(const QString& command, const QJsonObject& request, std::uint64_t& key);
    // A door's share, once it ends (taken, refused, failed), in that door's trail.
    struct Trail {
        QString detail;
        QJsonValue id;
        MqttResponseTo responseTo;
        QString sender;
    };
    void audit(const QString& command, const TAclDoorAnswer& door, const Trail& trail);
    void keepTrail(const std::pair<std::uint64_t, std::uint16_t>& share, const Trail& trail);
    void answered(std::uint64_t request, const TAclAnswer& answer);
    void answer(const QString& command, QJsonObject reply, const MqttResponseTo& responseTo);

    TMqttClient& m_client;
    QString m_site;
    QString m_line;
    TCommandAudit& m_audit;
    TSiteCardsDesk m_desk;
    // Shares handed on, by the desk's request and the door, until they end; as many as the desk
    // watches requests of 32 doors, at most.
    static constexpr std::size_t kMaxTrails = TSiteCardsDesk::kMaxWatched * 32;
    std::map<std::pair<std::uint64_t, std::uint16_t>, Trail> m_trails;
    std::map<std::uint64_t, Asker> m_askers; // by the desk's request, while shares are pending
};
