#pragma once

#include "engine/EditDesk.h"
#include "net/MqttClient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

class TLineSession;

// The site card list on the broker, for every controller of ctrls.txt at once:
//   tarvik/<site>/acl/get     the list the records hold, in pages ({"from": row});
//   tarvik/<site>/acl/set     a whole list or a delta, compared with the records and each door's
//                             share handed to the edit door ({"dry": true}: the compare only);
//   tarvik/<site>/acl/revoke  one card ({"card"}) from every door.
// Answers go to the request's response topic under the site's answers prefix, and set and revoke
// answers to tarvik/<site>/acl/reply as well: first one with every door's compare and outcome
// (accepted, waiting, unchanged, refused, failed), then one per door as it changes (taken once
// that controller holds its share, failed), with how many doors are still to take theirs.
class TAclHandler : public QObject {
    Q_OBJECT
public:
    // Door shares waiting for their controller, at most; the oldest answers are given up beyond.
    static constexpr std::size_t kMaxWatched = 1000;

    TAclHandler(TMqttClient& client, TLineSession& session, QString site,
                QObject* parent = nullptr);

signals:
    void errorReport(const QString& text);

private:
    struct Request {
        QString command;
        QJsonValue id;
        MqttResponseTo responseTo;
        std::set<std::uint16_t> pending; // doors whose share the controller does not hold yet
    };
    struct Share {
        std::uint64_t request;
        std::uint16_t serial;
    };
    void take(const QByteArray& topic, const QByteArray& payload, const MqttDelivery& delivery);
    QJsonObject get(const QJsonObject& request);
    // set or revoke: the first answer; the doors handed on are watched under key.
    QJsonObject change(const QString& command, const QJsonObject& request, std::uint64_t key);
    void answered(const TEditAnswer& answer);
    void answer(const QString& command, QJsonObject reply, const MqttResponseTo& responseTo);

    TMqttClient& m_client;
    TLineSession& m_session;
    QString m_site;
    std::uint64_t m_nextKey = 1;
    std::map<std::uint64_t, Request> m_requests;
    std::map<std::uint64_t, Share> m_shares; // by the edit's id
};
