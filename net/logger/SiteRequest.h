#pragma once

#include "net/mqtt/MqttClient.h"
#include "net/site/RequestBounds.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

// A request from the broker, read once at the logger's door: its topic and payload taken apart,
// and every rule a sender's wishes meet checked there for every verb (the payload's bound and
// JSON, the id's bound, a retained message, the response topic), so that no handler parses the
// payload again or repeats a check.
struct SiteRequest {
    // The account the topic names (tarvik/<site>/by/<account>/...), which the broker's ACL lets
    // only that account send under; empty for a topic without one: the sender is not known.
    QString account;
    std::optional<std::uint16_t> serial; // tarvik/<site>/<SSSS>/<verb>; none: the site's own
    QByteArray verb;                     // "set/card", "history/get", "acl/set", ...
    QJsonObject body;                    // the payload; an empty one is an empty object
    // The id echoed in every answer; undefined when none was given or it is beyond its bound.
    QJsonValue id{QJsonValue::Undefined};
    // Where an MQTT 5 requester wants its answer, with its correlation; empty unless the topic is
    // a bounded one under the site's answers prefix (under the account's own level for a request
    // that names one) and the correlation is bounded too.
    MqttResponseTo answerTo;
    // Why the door refuses it (too big, bad JSON, an id too long, retained); empty: carried on.
    QString refusal;
};

// The payload bound of a verb.
qsizetype PayloadBound(const QByteArray& verb);

// The request a message on the site's topics carries; nullopt for a message that is none: another
// site's or spelling's topic, or an empty retained message (someone clearing a retained command).
std::optional<SiteRequest> ReadSiteRequest(const QString& site, const QByteArray& topic,
                                           const QByteArray& payload, const MqttDelivery& delivery);
