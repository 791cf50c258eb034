#include "net/logger/SiteRequest.h"

#include "net/site/SiteTopics.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <iterator>

namespace {

// The verbs of the site's own topics; every other request names a controller.
constexpr const char* kSiteVerbs[] = {"acl/get", "acl/set", "acl/revoke", "history/search"};

// The body and id of a payload within its bound, or why not.
void ReadPayload(const QByteArray& payload, SiteRequest& r) {
    if (payload.trimmed().isEmpty())
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        r.refusal =
            QStringLiteral("bad JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset);
        return;
    }
    if (!doc.isObject()) {
        r.refusal = QStringLiteral("bad JSON: the payload is not an object");
        return;
    }
    r.body = doc.object();
    const QJsonValue id = r.body.value(QStringLiteral("id"));
    if (id.isUndefined() || id.isDouble() ||
        (id.isString() && id.toString().size() <= kMaxRequestId))
        r.id = id;
    else
        r.refusal = id.isString()
                        ? QStringLiteral("'id' is longer than %1 characters").arg(kMaxRequestId)
                        : QStringLiteral("'id' must be a text or a number");
}

} // namespace

qsizetype PayloadBound(const QByteArray& verb) {
    return verb == "set/users" || verb == "acl/set" || verb == "acl/revoke" ? kMaxLargePayload
                                                                            : kMaxCommandPayload;
}

std::optional<SiteRequest> ReadSiteRequest(const QString& site, const QByteArray& topic,
                                           const QByteArray& payload,
                                           const MqttDelivery& delivery) {
    // A retained message is cleared by an empty one, which the broker hands on as well.
    if (delivery.retained && payload.isEmpty())
        return std::nullopt;
    const auto parsed = ParseRequestTopic(site, topic);
    if (!parsed || (!parsed->serial && std::find(std::begin(kSiteVerbs), std::end(kSiteVerbs),
                                                 parsed->verb) == std::end(kSiteVerbs)))
        return std::nullopt;
    SiteRequest r;
    r.account = parsed->account;
    r.serial = parsed->serial;
    r.verb = parsed->verb;
    // A named account is answered only where it alone reads; elsewhere (another account's level)
    // on the shared topics, as a request without a response topic.
    const MqttResponseTo& to = delivery.responseTo;
    const bool ownTopic = r.account.isEmpty() ? IsAnswersTopic(site, to.topic)
                                              : IsAnswersTopicOf(site, r.account, to.topic);
    if (ownTopic && to.correlation.size() <= kMaxCorrelation)
        r.answerTo = to;
    // Too big: not parsed, and echoed neither whole nor by its id.
    if (const qsizetype bound = PayloadBound(r.verb); payload.size() > bound)
        r.refusal = QStringLiteral("the payload is over %1 bytes").arg(bound);
    else
        ReadPayload(payload, r);
    // The broker keeps it for every new subscriber: it would be carried out again at every start.
    if (r.refusal.isEmpty() && delivery.retained)
        r.refusal = QStringLiteral("a retained command is not carried out");
    return r;
}
