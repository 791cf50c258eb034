#pragma once

#include "data/SiteCards.h"
#include "net/client/SiteLines.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/AclJson.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

// A logger's site card list asked for through the broker: acl/get page by page, acl/set and
// acl/revoke as MQTT 5 requests whose answers come to our own topic below the site's answers
// prefix. One list asked at a time and one change: a new one forgets the answers of the one
// before. A site of several lines is asked once: every running line answers for its own doors,
// its list pages are asked of that line alone, and the lines' lists are merged into the site's.
class TAclRequester : public QObject {
    Q_OBJECT
public:
    // answers: our topic under tarvik/<site>/answers/ (subscribed here, as the lines' statuses);
    // account: the user name the client logs in with, whose level the requests go under (none:
    // the site's own topics).
    TAclRequester(TMqttClient& client, QString site, QString account, QByteArray answers,
                  QObject* parent = nullptr);

    // Each raises std::runtime_error when the broker cannot take the request. The lines running
    // then are those whose answers are awaited.
    void Get();
    // A whole list (AclListRequest) or a delta; dry: compared, nothing changed.
    void Set(QJsonObject request, bool dry);
    void Revoke(std::uint32_t card, bool dry);

    const TSiteLines& Lines() const { return m_lines; }
    // The lines awaited that have not answered the request yet (get: their whole list; set and
    // revoke: their first answer); "" for a site of one line.
    std::vector<QString> Unanswered() const;

signals:
    void listed(const TSiteCardList& list, const std::vector<int>& unread);
    // Every answer to a set or revoke: the first with each door's compare and outcome (in a site
    // of several lines, once every running line has given its own), then one per door as its
    // controller takes its share.
    void answered(const TAclAnswer& answer);
    // Each line's answers as they come.
    void lineAnswered(const TAclAnswer& answer, const QString& line);
    // A get or a request refused or failed, or an answer that does not read.
    void refused(const QString& reason);
    // A door two lines serve (a fault of the site's ctrls.txt files).
    void twice(std::uint16_t serial, const QString& line);
    // A line's status changed (came, went).
    void linesChanged();

private:
    // The request's correlation.
    QByteArray send(const char* verb, QJsonObject request);
    // A set or a revoke: the change answered now, awaited of every running line.
    void change(const char* verb, QJsonObject request, bool dry);
    // The lines running now, whose answers a request awaits.
    std::set<QString> running() const;
    void take(const QByteArray& topic, const QByteArray& payload, const MqttDelivery& delivery);
    void page(const QString& line, const QJsonObject& reply);

    TMqttClient& m_client;
    QString m_site;
    QString m_account;
    QByteArray m_answers;
    TSiteLines m_lines;
    // The correlations of the get's pages (line by line) and of the change answered now.
    std::set<QByteArray> m_get;
    QByteArray m_change;
    TAclAnswer m_first; // the lines' first answers so far
    int m_next = 1;
    std::map<QString, TLineList> m_lists;            // acl/get's pages so far, by line
    std::set<QString> m_awaitedGet, m_awaitedChange; // lines yet to answer
    bool m_getting = false;
};
