#include "net/SiteRequest.h"

#include "net/SiteTopics.h"

namespace {

// The verbs of the site's own topics; every other request names a controller.
constexpr const char* kSiteVerbs[] = {"acl/get", "acl/set", "acl/revoke", "history/search"};

} // namespace

std::optional<SiteRequest> ReadSiteRequest(const QString& site, const QByteArray& topic,
                                           const QByteArray& payload,
                                           const MqttDelivery& delivery) {
    // A retained message is cleared by an empty one, which the broker hands on as well.
    if (delivery.retained && payload.isEmpty())
        return std::nullopt;
    SiteRequest r;
    if (const auto command = ParseCommandTopic(site, topic)) {
        r.serial = command->serial;
        r.verb = command->verb;
    } else {
        for (const char* verb : kSiteVerbs)
            if (topic == SiteTopic(site, verb))
                r.verb = verb;
        if (r.verb.isEmpty())
            return std::nullopt;
    }
    r.payload = payload;
    r.retained = delivery.retained;
    const MqttResponseTo& to = delivery.responseTo;
    if (IsAnswersTopic(site, to.topic) && to.correlation.size() <= kMaxCorrelation)
        r.answerTo = to;
    return r;
}

QString RetainedRefusal() {
    return QStringLiteral("a retained command is not carried out");
}
