#pragma once

#include "data/SiteCards.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/AclJson.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

// A logger's site card list asked for through the broker: acl/get page by page, acl/set and
// acl/revoke as MQTT 5 requests whose answers come to our own topic below the site's answers
// prefix. One list asked at a time and one change: a new one forgets the answers of the one
// before.
class TAclRequester : public QObject {
    Q_OBJECT
public:
    // answers: our topic under tarvik/<site>/answers/ (subscribed here); account: the user name
    // the client logs in with, whose level the requests go under (none: the site's own topics).
    TAclRequester(TMqttClient& client, QString site, QString account, QByteArray answers,
                  QObject* parent = nullptr);

    // Each raises std::runtime_error when the broker cannot take the request.
    void Get();
    // A whole list (AclListRequest) or a delta; dry: compared, nothing changed.
    void Set(QJsonObject request, bool dry);
    void Revoke(std::uint32_t card, bool dry);

signals:
    void listed(const TSiteCardList& list, const std::vector<int>& unread);
    // Every answer to a set or revoke: the first with each door's compare and outcome, then one
    // per door as its controller takes its share.
    void answered(const TAclAnswer& answer);
    // A get or a request refused or failed, or an answer that does not read.
    void refused(const QString& reason);

private:
    // The request's correlation.
    QByteArray send(const char* verb, QJsonObject request);
    void take(const QByteArray& topic, const QByteArray& payload, const MqttDelivery& delivery);

    TMqttClient& m_client;
    QString m_site;
    QString m_account;
    QByteArray m_answers;
    // The correlations of the get and of the change answered now.
    QByteArray m_get, m_change;
    int m_next = 1;
    TSiteCardList m_list; // acl/get's pages so far
    std::vector<int> m_unread;
};
