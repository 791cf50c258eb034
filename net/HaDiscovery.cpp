#include "net/HaDiscovery.h"

#include "events/LogLine.h"
#include "net/SiteTopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::vector<std::pair<QByteArray, QByteArray>>
HaDiscoveryMessages(const QString& site, std::uint16_t serial, const QString& name) {
    const QString id = QStringLiteral("tarvik_%1_%2").arg(site, SerialText(serial));
    const QJsonObject device{
        {"identifiers", QJsonArray{id}},
        {"name", name.isEmpty() ? QStringLiteral("Door %1").arg(SerialText(serial)) : name},
        {"manufacturer", "Tarvik"},
        {"model", "single-door controller"},
        {"serial_number", SerialText(serial)},
    };
    const QJsonObject availability{{"topic", QString::fromUtf8(SiteTopic(site, "status"))},
                                   {"payload_available", "online"},
                                   {"payload_not_available", "offline"}};
    // The door's events come only while the program and the controller are both there.
    const QJsonObject ctrlAvailability{
        {"topic", QString::fromUtf8(CtrlTopic(site, serial, "status"))},
        {"value_template", "{{ value_json.state }}"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"}};
    QJsonArray kinds;
    for (EventKind k : kAllKinds)
        kinds.append(QString::fromLatin1(KindName(k)));
    const QJsonObject event{
        {"name", "Access"},
        {"unique_id", id + "_event"},
        {"object_id", id + "_event"},
        {"device", device},
        {"availability", QJsonArray{availability, ctrlAvailability}},
        {"availability_mode", "all"},
        {"state_topic", QString::fromUtf8(CtrlTopic(site, serial, "event"))},
        // Events are published at least once; at QoS 0 the hub could miss one.
        {"qos", 1},
        {"event_types", kinds},
        // The hub wants the type under its own name; the rest of the event comes along. An event
        // of the backlog renders nothing, which the hub ignores: no automation fires on it.
        {"value_template", "{% if not value_json.backlog | default(false) %}"
                           "{{ dict(value_json, event_type=value_json.kind) | tojson }}"
                           "{% endif %}"},
    };
    const QJsonObject connectivity{
        {"name", "Connected"},
        {"unique_id", id + "_connectivity"},
        {"object_id", id + "_connectivity"},
        {"device", device},
        {"availability", QJsonArray{availability}},
        {"device_class", "connectivity"},
        {"state_topic", QString::fromUtf8(CtrlTopic(site, serial, "status"))},
        {"qos", 1},
        {"value_template", "{{ value_json.state }}"},
        {"payload_on", "online"},
        {"payload_off", "offline"},
    };
    const auto config = [&id](const char* component, const char* object) {
        return QByteArray("homeassistant/") + component + '/' + id.toUtf8() + '/' + object +
               "/config";
    };
    return {
        {config("event", "access"), QJsonDocument(event).toJson(QJsonDocument::Compact)},
        {config("binary_sensor", "connectivity"),
         QJsonDocument(connectivity).toJson(QJsonDocument::Compact)},
    };
}
