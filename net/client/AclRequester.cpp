/*
 * Sends requests to read, set or revoke the site's access lists and gathers the loggers' answers
 * into a few signals. Each line answers on its own, so Get and change note the running lines as
 * awaited, and take and page tick them off. The first answers to a change are merged into one
 * answered signal; a list is collected page by page for each line and merged once the last awaited
 * line is through. The correlation ties an answer to its request, and answers with an unknown one
 * are ignored.
 */
#include "net/client/AclRequester.h"

#include "data/CardCode.h"
#include "net/client/Correlation.h"
#include "net/site/RequestBounds.h"
#include "net/site/SiteTopics.h"

#include <QJsonDocument>

#include <stdexcept>
#include <utility>

TAclRequester::TAclRequester(TMqttClient& client, QString site, QString account, QByteArray answers,
                             QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_account(std::move(account)),
      m_answers(std::move(answers)), m_lines(m_site) {
    // Subscribed before a request can be sent, so that its answers are not missed.
    for (const QByteArray& filter : m_lines.Filters())
        m_client.Subscribe(filter);
    m_client.Subscribe(m_answers);
    connect(&m_client, &TMqttClient::message, this, &TAclRequester::take);
}

QByteArray TAclRequester::send(const char* verb, QJsonObject request) {
    // The id names the request in the logger's trail; the correlation, which nobody can guess,
    // tells its answers.
    const QByteArray id = m_answers + '#' + QByteArray::number(m_next++);
    // With an answers topic ending in /desk and m_next at 7, the id is desk#7.
    request.insert(QStringLiteral("id"), QString::fromUtf8(id.mid(id.lastIndexOf('/') + 1)));
    MqttResponseTo to{m_answers, NewCorrelation()};
    to.request = true;
    const QByteArray payload = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // The logger would refuse it after the whole transfer; say so before anything is sent.
    if (payload.size() > kMaxLargePayload)
        throw std::runtime_error(QStringLiteral("Not sent: the request is %1 bytes, over the %2 "
                                                "a logger takes")
                                     .arg(payload.size())
                                     .arg(kMaxLargePayload)
                                     .toStdString());
    if (!m_client.Publish(RequestTopicOf(m_site, m_account, std::nullopt, verb), payload, 1, false,
                          &to))
        throw std::runtime_error("Not sent: the MQTT broker cannot be reached");
    return to.correlation;
}

std::set<QString> TAclRequester::running() const {
    const std::vector<QString> lines = m_lines.Running();
    return {lines.begin(), lines.end()};
}

std::vector<QString> TAclRequester::Unanswered() const {
    // While a list is being gathered its lines are meant, otherwise those of the last change.
    const std::set<QString>& awaited = m_getting ? m_awaitedGet : m_awaitedChange;
    return {awaited.begin(), awaited.end()};
}

void TAclRequester::Get() {
    m_lists.clear();
    // With the old correlations gone, take ignores late answers to an earlier list, and their
    // pages cannot mix into this one.
    m_get.clear();
    m_awaitedGet = running();
    m_getting = true;
    m_get.insert(send("acl/get", {}));
}

void TAclRequester::Set(QJsonObject request, bool dry) {
    change("acl/set", std::move(request), dry);
}

void TAclRequester::Revoke(std::uint32_t card, bool dry) {
    change("acl/revoke", QJsonObject{{"card", QString::fromStdString(CardToText(card))}}, dry);
}

void TAclRequester::change(const char* verb, QJsonObject request, bool dry) {
    if (dry)
        request.insert(QStringLiteral("dry"), true);
    m_getting = false;
    m_awaitedChange = running();
    // Drops what an earlier change had gathered; its late answers will not match the new m_change
    // either.
    m_first = {};
    m_change = send(verb, std::move(request));
}

void TAclRequester::take(const QByteArray& topic, const QByteArray& payload,
                         const MqttDelivery& delivery) {
    if (m_lines.Take(topic, payload)) {
        emit linesChanged();
        return;
    }
    const QByteArray& correlation = delivery.responseTo.correlation;
    // m_change may still be empty when no change was sent, so an empty correlation is ruled out
    // before it could match.
    if (topic != m_answers || correlation.isEmpty() ||
        (m_get.count(correlation) == 0 && correlation != m_change))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    const QJsonObject reply = doc.object();
    const QString line = reply.value(QStringLiteral("line")).toString();
    const QString state = reply.value(QStringLiteral("state")).toString();
    const QString from = line.isEmpty() ? QString() : QStringLiteral("line %1: ").arg(line);
    const bool get = m_get.count(correlation) != 0;
    // A failed reply that lists doors is no refusal of the request; it goes on below as an answer
    // with those doors in it.
    if (!doc.isObject() || state == QLatin1String("refused") ||
        (state == QLatin1String("failed") && reply.value(QStringLiteral("doors")).isUndefined())) {
        (get ? m_awaitedGet : m_awaitedChange).erase(line);
        emit refused(from + (doc.isObject() ? reply.value(QStringLiteral("reason")).toString()
                                            : QStringLiteral("an answer that is not JSON")));
        // The other lines' first answers are not held back by one that refused.
        if (!get && m_awaitedChange.empty() && !m_first.Command.isEmpty())
            emit answered(std::exchange(m_first, {}));
        return;
    }
    if (!get) {
        const TAclAnswer answer = ReadAclAnswer(reply);
        // erase returns 0 when the line had already answered, so a further reply from it is passed
        // on alone instead of being merged.
        const bool first = m_awaitedChange.erase(line) != 0;
        emit lineAnswered(answer, line);
        if (!first) {
            emit answered(answer); // a door's later answer
            return;
        }
        // The first answers of the lines as one, every door's compare in it.
        if (m_first.Command.isEmpty()) {
            m_first = answer;
        } else {
            // With A's answer held and 3 pending, B's doors are appended and its 2 pending make 5.
            m_first.Doors.insert(m_first.Doors.end(), answer.Doors.begin(), answer.Doors.end());
            m_first.Pending += answer.Pending;
        }
        // exchange empties m_first before the slots run, so a slot that starts the next change
        // does not have its state cleared afterwards.
        if (m_awaitedChange.empty())
            emit answered(std::exchange(m_first, {}));
        return;
    }
    page(line, reply);
}

void TAclRequester::page(const QString& line, const QJsonObject& reply) {
    // After a failed page or a new change, pages still under way are dropped.
    if (!m_getting)
        return;
    TLineList& list = m_lists[line];
    list.Line = line;
    QString why;
    if (!ReadAclListPage(reply, list.List, list.Unread, why)) {
        m_getting = false;
        emit refused(line.isEmpty() ? why : QStringLiteral("line %1: %2").arg(line, why));
        return;
    }
    const QJsonValue next = reply.value(QStringLiteral("next"));
    // A next value means that the line has more to send; it stays awaited until a reply comes
    // without one.
    if (!next.isUndefined()) {
        QJsonObject more{{"from", next.toInteger()}};
        // The next page of this line's list only: the other lines have answered theirs.
        if (!line.isEmpty())
            more.insert(QStringLiteral("line"), line);
        try {
            m_get.insert(send("acl/get", more));
        } catch (const std::runtime_error& e) {
            // page runs inside a slot, and Qt does not support exceptions leaving one, so a failed
            // send is told through refused.
            m_getting = false;
            emit refused(QString::fromUtf8(e.what()));
        }
        return;
    }
    m_awaitedGet.erase(line);
    if (!m_awaitedGet.empty())
        return;
    m_getting = false;
    std::vector<TLineList> lines;
    for (auto& [name, l] : m_lists)
        lines.push_back(std::move(l));
    m_lists.clear();
    const TSiteListMerge merged = MergeLineLists(lines);
    // twice is emitted ahead of listed, so a receiver has these serials when the merged list
    // arrives.
    for (const auto& [serial, other] : merged.Twice)
        emit twice(serial, other);
    emit listed(merged.List, merged.Unread);
}
