#include "net/client/AclRequester.h"

#include "data/CardCode.h"
#include "net/client/Correlation.h"
#include "net/site/SiteTopics.h"

#include <QJsonDocument>

#include <stdexcept>

TAclRequester::TAclRequester(TMqttClient& client, QString site, QString account, QByteArray answers,
                             QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_account(std::move(account)),
      m_answers(std::move(answers)) {
    m_client.Subscribe(m_answers);
    connect(&m_client, &TMqttClient::message, this, &TAclRequester::take);
}

QByteArray TAclRequester::send(const char* verb, QJsonObject request) {
    // The id names the request in the logger's trail; the correlation, which nobody can guess,
    // tells its answers.
    const QByteArray id = m_answers + '#' + QByteArray::number(m_next++);
    request.insert(QStringLiteral("id"), QString::fromUtf8(id.mid(id.lastIndexOf('/') + 1)));
    MqttResponseTo to{m_answers, NewCorrelation()};
    to.request = true;
    if (!m_client.Publish(RequestTopicOf(m_site, m_account, std::nullopt, verb),
                          QJsonDocument(request).toJson(QJsonDocument::Compact), 1, false, &to))
        throw std::runtime_error("Not sent: the MQTT broker cannot be reached");
    return to.correlation;
}

void TAclRequester::Get() {
    m_list = {};
    m_unread.clear();
    m_get = send("acl/get", {});
}

void TAclRequester::Set(QJsonObject request, bool dry) {
    if (dry)
        request.insert(QStringLiteral("dry"), true);
    m_change = send("acl/set", std::move(request));
}

void TAclRequester::Revoke(std::uint32_t card, bool dry) {
    QJsonObject request{{"card", QString::fromStdString(CardToText(card))}};
    if (dry)
        request.insert(QStringLiteral("dry"), true);
    m_change = send("acl/revoke", std::move(request));
}

void TAclRequester::take(const QByteArray& topic, const QByteArray& payload,
                         const MqttDelivery& delivery) {
    const QByteArray& correlation = delivery.responseTo.correlation;
    if (topic != m_answers || correlation.isEmpty() ||
        (correlation != m_get && correlation != m_change))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    const QJsonObject reply = doc.object();
    const QString state = reply.value(QStringLiteral("state")).toString();
    if (!doc.isObject() || state == QLatin1String("refused") ||
        (state == QLatin1String("failed") && reply.value(QStringLiteral("doors")).isUndefined())) {
        emit refused(doc.isObject() ? reply.value(QStringLiteral("reason")).toString()
                                    : QStringLiteral("an answer that is not JSON"));
        return;
    }
    if (reply.value(QStringLiteral("command")).toString() != QLatin1String("acl/get")) {
        emit answered(ReadAclAnswer(reply));
        return;
    }
    QString why;
    if (!ReadAclListPage(reply, m_list, m_unread, why)) {
        emit refused(why);
        return;
    }
    const QJsonValue next = reply.value(QStringLiteral("next"));
    if (next.isUndefined()) {
        emit listed(m_list, m_unread);
        return;
    }
    try {
        m_get = send("acl/get", {{"from", next.toInteger()}});
    } catch (const std::runtime_error& e) {
        emit refused(QString::fromUtf8(e.what()));
    }
}
