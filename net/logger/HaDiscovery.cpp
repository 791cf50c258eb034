#include "net/logger/HaDiscovery.h"

#include "events/LogLine.h"
#include "net/site/SiteTopics.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The entities of a controller, by the object id of their config topic.
constexpr const char* kDoorObjects[][2] = {
    {"event", "access"},
    {"sensor", "last_access"},
    {"binary_sensor", "door_alarm"},
    {"binary_sensor", "connectivity"},
    {"button", "resend"},
    {"button", "reload"},
};
constexpr const char* kHubObject[2] = {"binary_sensor", "logger"};

QString HubId(const QString& site) {
    return QStringLiteral("tarvik_%1").arg(site);
}

// Unique ids and device identifiers keep the site as it is: the hub allows any text there, and a
// changed one would make new entities of the old ones.
QString DoorId(const QString& site, std::uint16_t serial) {
    return QStringLiteral("tarvik_%1_%2").arg(site, SerialText(serial));
}

// An entity id is lower case letters, digits and "_"; the hub adds a number where one is taken.
QString EntitySlug(const QString& text) {
    static const QRegularExpression other(QStringLiteral("[^a-z0-9_]"));
    return text.toLower().replace(other, QStringLiteral("_"));
}

QByteArray ConfigTopic(const char* component, const QString& node, const char* object) {
    return QByteArray("homeassistant/") + component + '/' + node.toUtf8() + '/' + object +
           "/config";
}

QByteArray Compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject Origin(const HaSite& s) {
    QJsonObject o{{"name", "tarvik"}};
    if (!s.version.isEmpty())
        o.insert("sw_version", s.version);
    return o;
}

QJsonObject SiteAvailability(const HaSite& s) {
    return {{"topic", QString::fromUtf8(StatusTopic(s.site, s.line))},
            {"payload_available", "online"},
            {"payload_not_available", "offline"}};
}

// What every entity of a device carries.
QJsonObject Entity(const HaSite& s, const QJsonObject& device, const QString& uniqueId,
                   const char* component, const QString& name) {
    return {{"name", name},
            {"unique_id", uniqueId},
            {"default_entity_id", QStringLiteral("%1.%2").arg(component, EntitySlug(uniqueId))},
            {"device", device},
            {"origin", Origin(s)},
            // Events are published at least once; at QoS 0 the hub could miss one.
            {"qos", 1}};
}

} // namespace

QString HaNodeId(const QString& site) {
    static const QRegularExpression refused(QStringLiteral("[^a-zA-Z0-9_-]"));
    if (!site.contains(refused))
        return HubId(site);
    const QByteArray digest =
        QCryptographicHash::hash(site.toUtf8(), QCryptographicHash::Sha1).left(4).toHex();
    return HubId(QString(site).replace(refused, QStringLiteral("_"))) + '_' +
           QString::fromLatin1(digest);
}

std::vector<HaMessage> HaHubMessages(const HaSite& s) {
    QJsonObject hub{
        {"identifiers", QJsonArray{HubId(s.site)}},
        {"name", QStringLiteral("Tarvik %1").arg(s.site)},
        {"manufacturer", "Tarvik"},
        {"model", "site logger"},
    };
    if (!s.version.isEmpty())
        hub.insert("sw_version", s.version);
    // One sensor per line: each line's logger has its own status.
    const QString suffix = s.line.isEmpty() ? QString() : '_' + EntitySlug(s.line);
    QJsonObject logger =
        Entity(s, hub, HubId(s.site) + "_logger" + suffix, kHubObject[0],
               s.line.isEmpty() ? QStringLiteral("Logger") : QStringLiteral("Logger ") + s.line);
    logger.insert("device_class", "connectivity");
    logger.insert("entity_category", "diagnostic");
    logger.insert("state_topic", QString::fromUtf8(StatusTopic(s.site, s.line)));
    logger.insert("payload_on", "online");
    logger.insert("payload_off", "offline");
    const QByteArray object = kHubObject[1] + suffix.toUtf8();
    return {{ConfigTopic(kHubObject[0], HaNodeId(s.site), object.constData()), Compact(logger)}};
}

std::vector<HaMessage> HaDoorMessages(const HaSite& s, const HaDoor& door) {
    const QString id = DoorId(s.site, door.serial);
    const QString node = HaNodeId(s.site) + '_' + SerialText(door.serial);
    QJsonObject device{
        {"identifiers", QJsonArray{id}},
        {"name",
         door.name.isEmpty() ? QStringLiteral("Door %1").arg(SerialText(door.serial)) : door.name},
        {"manufacturer", "Tarvik"},
        {"model", "single-door controller"},
        {"serial_number", SerialText(door.serial)},
        {"via_device", HubId(s.site)},
    };
    if (!door.area.isEmpty())
        device.insert("suggested_area", door.area);
    const QString eventTopic = QString::fromUtf8(CtrlTopic(s.site, door.serial, "event"));
    const QString doorTopic = QString::fromUtf8(CtrlTopic(s.site, door.serial, "door"));
    const QString statusTopic = QString::fromUtf8(CtrlTopic(s.site, door.serial, "status"));
    // What the door tells comes only while the program and the controller are both there.
    const QJsonArray both{SiteAvailability(s),
                          QJsonObject{{"topic", statusTopic},
                                      {"value_template", "{{ value_json.state }}"},
                                      {"payload_available", "online"},
                                      {"payload_not_available", "offline"}}};
    const auto entity = [&](const char* component, const char* object, const QString& name) {
        return Entity(s, device, id + '_' + object, component, name);
    };
    const auto ofTheDoor = [&](QJsonObject o, const QString& stateTopic) {
        o.insert("availability", both);
        o.insert("availability_mode", "all");
        o.insert("state_topic", stateTopic);
        return o;
    };

    QJsonArray kinds;
    for (EventKind k : kAllKinds)
        kinds.append(QString::fromLatin1(KindName(k)));
    QJsonObject access = ofTheDoor(entity("event", "event", "Access"), eventTopic);
    access.insert("event_types", kinds);
    // The hub wants the type under its own name; the rest of the event comes along, without the
    // holder, the card and the line that names them both where names stay out of the hub. An
    // event of the backlog renders nothing, which the hub ignores: no automation fires on it.
    const QString attributes =
        s.names ? QStringLiteral("dict(value_json, event_type=value_json.kind)")
                : QStringLiteral("{'event_type': value_json.kind, 'id': value_json.id, "
                                 "'time': value_json.time, 'serial': value_json.serial, "
                                 "'controller': value_json.controller, "
                                 "'door': value_json.door | default('')}");
    access.insert("value_template", "{% if not value_json.backlog | default(false) %}{{ " +
                                        attributes + " | tojson }}{% endif %}");

    // Who came last, from the door's retained state: the holder, else the card, else (names
    // left out) whether it was granted.
    QJsonObject last = ofTheDoor(entity("sensor", "last_access", "Last access"), doorTopic);
    last.insert("icon", "mdi:card-account-details");
    last.insert("value_template",
                "{% if value_json.access is defined %}{{ value_json.access.holder | "
                "default(value_json.access.card) | default(value_json.access.kind) }}"
                "{% else %}{{ this.state }}{% endif %}");
    last.insert("json_attributes_topic", doorTopic);
    last.insert("json_attributes_template",
                "{% if value_json.access is defined %}{{ dict(value_json.access, "
                "granted=value_json.access.kind == 'granted') | tojson }}"
                "{% else %}{{ this.attributes | tojson }}{% endif %}");

    // On while the door is forced or left open, off after a reset or restore, as the door's
    // retained state says. An alarm that began and ended in a backlog never shows.
    QJsonObject alarm = ofTheDoor(entity("binary_sensor", "door_alarm", "Door alarm"), doorTopic);
    alarm.insert("device_class", "safety");
    alarm.insert("value_template", "{{ value_json.alarm }}");
    alarm.insert("payload_on", "on");
    alarm.insert("payload_off", "off");

    // Off rather than unavailable while the controller is away.
    QJsonObject connectivity = entity("binary_sensor", "connectivity", "Connected");
    connectivity.insert("availability", QJsonArray{SiteAvailability(s)});
    connectivity.insert("device_class", "connectivity");
    connectivity.insert("entity_category", "diagnostic");
    connectivity.insert("state_topic", statusTopic);
    connectivity.insert("value_template", "{{ value_json.state }}");
    connectivity.insert("payload_on", "online");
    connectivity.insert("payload_off", "offline");

    std::vector<HaMessage> out{
        {ConfigTopic("event", node, "access"), Compact(access)},
        {ConfigTopic("sensor", node, "last_access"), Compact(last)},
        {ConfigTopic("binary_sensor", node, "door_alarm"), Compact(alarm)},
        {ConfigTopic("binary_sensor", node, "connectivity"), Compact(connectivity)},
    };
    if (!s.commands)
        return out;
    // Commands for a controller away wait for it: the program's status is enough.
    for (const auto& [object, name] :
         {std::pair{"resend", "Re-Send cards"}, std::pair{"reload", "Re-Load cards"}}) {
        QJsonObject button = entity("button", object, QString::fromLatin1(name));
        button.insert("availability", QJsonArray{SiteAvailability(s)});
        button.insert("entity_category", "config");
        button.insert("command_topic", QString::fromUtf8(CtrlTopic(s.site, door.serial, object)));
        // The id comes back in the answer and in the audit line.
        button.insert("payload_press", R"({"id":"home-assistant"})");
        // A retained command is refused.
        button.insert("retain", false);
        out.push_back({ConfigTopic("button", node, object), Compact(button)});
    }
    return out;
}

std::vector<QByteArray> HaKnownTopics(const QString& site, std::optional<std::uint16_t> serial) {
    std::vector<QByteArray> topics;
    if (!serial) {
        topics.push_back(ConfigTopic(kHubObject[0], HaNodeId(site), kHubObject[1]));
        return topics;
    }
    // Earlier versions put the site into the node id as it was.
    for (const QString& node : {HaNodeId(site), HubId(site)}) {
        for (const auto& [component, object] : kDoorObjects) {
            const QByteArray topic =
                ConfigTopic(component, node + '_' + SerialText(*serial), object);
            if (std::find(topics.begin(), topics.end(), topic) == topics.end())
                topics.push_back(topic);
        }
    }
    return topics;
}
