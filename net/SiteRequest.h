#pragma once

#include "net/MqttClient.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// A request from the broker as the logger's handlers take it: read once at the door, with the
// sender's wishes checked there.
struct SiteRequest {
    std::optional<std::uint16_t> serial; // tarvik/<site>/<SSSS>/<verb>; none: the site's own
    QByteArray verb;                     // "set/card", "history/get", "acl/set", ...
    QByteArray payload;
    bool retained = false; // an old message the broker keeps: refused, never carried out
    // Where an MQTT 5 requester wants its answer, with its correlation; empty unless the topic is
    // a bounded one under the site's answers prefix and the correlation is bounded too.
    MqttResponseTo answerTo;
};

// The correlation an answer echoes, at most: what a waiting command keeps for its answers.
inline constexpr qsizetype kMaxCorrelation = 128;

// The request a message on the site's topics carries; nullopt for a message that is none: another
// site's or spelling's topic, or an empty retained message (someone clearing a retained command).
std::optional<SiteRequest> ReadSiteRequest(const QString& site, const QByteArray& topic,
                                           const QByteArray& payload, const MqttDelivery& delivery);

// The reason a retained request is refused with.
QString RetainedRefusal();
