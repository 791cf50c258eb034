/*
 * Holds the MQTT discovery configs built for a site's hub and doors against a hand-written copy of
 * the hub's schema. The key sets and kComponents are the schema. CheckConfig takes one topic and
 * payload, finds the component in the topic and checks keys, types and values against its entry.
 * The first test runs CheckConfig over whole message lists and also compares configs with each
 * other, for unique ids and the link from door to hub device. The later tests pick single configs
 * with Payload, or call the node id, known-topic and event JSON functions directly, and pin exact
 * names, topics and templates. No state passes from one test to another.
 */
#include "events/LogLine.h"
#include "net/logger/HaDiscovery.h"
#include "net/site/EventJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// The hub's documented discovery schema, as far as these components go: the keys every MQTT
// entity may carry, then each component's own, required ones marked. Keys are the full names;
// an abbreviation ("stat_t", "dev", "uniq_id"...) is not among them, so a payload that used one,
// or both spellings, fails.
const std::set<QString> kEntityKeys = {
    "availability",
    "availability_mode",
    "availability_template",
    "availability_topic",
    "default_entity_id",
    "device",
    "enabled_by_default",
    "encoding",
    "entity_category",
    "entity_picture",
    "icon",
    "json_attributes_template",
    "json_attributes_topic",
    "name",
    "origin",
    "payload_available",
    "payload_not_available",
    "qos",
    "unique_id",
};
// The schema of one component beyond kEntityKeys. A key that is in none of the three key sets
// fails CheckConfig, so a newly published key must be added here or there first. The device
// classes are accepted values of "device_class", not keys.
struct Component {
    std::set<QString> required;
    std::set<QString> optional;
    std::set<QString> deviceClasses;
};
// Each entry is filled by position: required keys, optional keys, device classes. The map key is
// the second level of the config topic, and a component without an entry fails in CheckConfig.
const std::map<QString, Component> kComponents = {
    {"event",
     {{"state_topic", "event_types"},
      {"device_class", "value_template"},
      {"button", "doorbell", "motion"}}},
    {"sensor",
     {{"state_topic"},
      {"device_class", "expire_after", "force_update", "last_reset_value_template", "options",
       "suggested_display_precision", "state_class", "unit_of_measurement", "value_template"},
      {"timestamp", "enum"}}},
    {"binary_sensor",
     {{"state_topic"},
      {"device_class", "expire_after", "force_update", "off_delay", "payload_off", "payload_on",
       "value_template"},
      {"connectivity", "door", "problem", "safety", "tamper"}}},
    {"button",
     {{"command_topic"},
      {"command_template", "device_class", "payload_press", "retain"},
      {"identify", "restart", "update"}}},
};
// Keys allowed inside the nested "device" object; they are checked apart from the entity's own, so
// "model" at the top level of a config still fails.
const std::set<QString> kDeviceKeys = {
    "configuration_url", "connections",    "hw_version", "identifiers",
    "manufacturer",      "model",          "model_id",   "name",
    "serial_number",     "suggested_area", "sw_version", "via_device",
};
const std::set<QString> kOriginKeys = {"name", "sw_version", "support_url"};
const std::set<QString> kAvailabilityKeys = {"topic", "payload_available", "payload_not_available",
                                             "value_template"};

// The named list matters: two calls of o.keys() would give a begin and an end from two different
// temporaries.
std::set<QString> Keys(const QJsonObject& o) {
    const QStringList keys = o.keys();
    return {keys.begin(), keys.end()};
}

// True when each key is in at least one of the sets, and so also true for no keys at all. A
// missing "device" or "origin" object therefore passes here, and the check of its name has to
// catch it. The sets come as pointers because a list of sets would copy them.
bool Within(const std::set<QString>& keys, std::initializer_list<const std::set<QString>*> sets) {
    for (const QString& k : keys) {
        bool known = false;
        for (const auto* set : sets)
            known = known || set->count(k) != 0;
        if (!known)
            return false;
    }
    return true;
}

// A topic the hub subscribes to or publishes on: no wildcard, no empty level.
bool PlainTopic(const QJsonValue& v) {
    // toString() turns a value of another type into an empty string, so a number or a missing
    // topic is refused as well as a wildcard.
    const QString t = v.toString();
    return v.isString() && !t.isEmpty() && !t.contains('+') && !t.contains('#') &&
           !t.contains("//");
}

// Checks one config against the schema; returns its component.
QString CheckConfig(const QByteArray& topic, const QByteArray& payload) {
    // The levels are component, node id and object id:
    // "homeassistant/event/tarvik_north_00AB/access/config" captures "event". A dot fits neither
    // id, so a site name such as "north.wing" put in unchanged would fail here.
    static const QRegularExpression form(
        "^homeassistant/([a-z_]+)/([a-zA-Z0-9_-]+)/([a-zA-Z0-9_-]+)/config$");
    const QRegularExpressionMatch m = form.match(QString::fromUtf8(topic));
    // The function returns a value, so the fatal ASSERT macros cannot be used in it. A topic that
    // does not match leaves the component empty, which then ends the check at the lookup below.
    EXPECT_TRUE(m.hasMatch()) << "the hub refuses the topic";
    const QString component = m.captured(1);
    const auto c = kComponents.find(component);
    if (c == kComponents.end()) {
        ADD_FAILURE() << "no such component: " << component.toStdString();
        // The return is needed because the checks below read through the iterator, which points at
        // no entry here.
        return component;
    }
    QJsonParseError error{};
    // A payload that does not parse gives an empty object, so the required keys are reported
    // missing along with the parse error.
    const QJsonObject o = QJsonDocument::fromJson(payload, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    const std::set<QString> keys = Keys(o);
    for (const QString& k : c->second.required)
        EXPECT_TRUE(keys.count(k)) << "required: " << k.toStdString();
    EXPECT_TRUE(Within(keys, {&kEntityKeys, &c->second.required, &c->second.optional}))
        << "a key the schema does not have";
    // The key is in none of the sets, so Within has already failed on it; this check adds the
    // reason to the output.
    EXPECT_FALSE(keys.count("object_id")) << "retired by the hub";

    // Types and values.
    EXPECT_TRUE(o.value("name").isString());
    EXPECT_TRUE(o.value("unique_id").isString());
    static const QRegularExpression entityId("^([a-z_]+)\\.[a-z0-9_]+$");
    // The part before the dot is captured: an id "event.front_door" gives "event", which has to
    // equal the component taken from the topic.
    const auto id = entityId.match(o.value("default_entity_id").toString());
    EXPECT_TRUE(id.hasMatch()) << o.value("default_entity_id").toString().toStdString();
    EXPECT_EQ(id.captured(1), component) << "the entity id's domain is the component";
    EXPECT_EQ(o.value("qos"), QJsonValue(1));
    // An optional key passes when it is absent or when its value is allowed; the optional keys
    // below are tested in the same form.
    EXPECT_TRUE(!o.contains("entity_category") || o.value("entity_category") == "config" ||
                o.value("entity_category") == "diagnostic");
    // A class has to suit its component: "door" passes for a binary_sensor and fails for a sensor.
    // A value that is not a string reads as empty, which no class set holds, and fails too.
    EXPECT_TRUE(!o.contains("device_class") ||
                c->second.deviceClasses.count(o.value("device_class").toString()))
        << o.value("device_class").toString().toStdString();
    for (const char* t : {"state_topic", "command_topic", "json_attributes_topic"})
        EXPECT_TRUE(!o.contains(t) || PlainTopic(o.value(t))) << t;
    for (const char* t : {"value_template", "json_attributes_template", "payload_on", "payload_off",
                          "payload_press", "icon"})
        EXPECT_TRUE(!o.contains(t) || o.value(t).isString()) << t;
    EXPECT_TRUE(!o.contains("retain") || o.value("retain") == QJsonValue(false))
        << "a retained command is refused";
    if (o.contains("event_types")) {
        // An empty list has to be refused separately, because the loop over it would check nothing
        // and pass. The device's identifiers are treated likewise.
        EXPECT_FALSE(o.value("event_types").toArray().isEmpty());
        for (const QJsonValue& v : o.value("event_types").toArray())
            EXPECT_TRUE(v.isString());
    }
    if (o.contains("availability")) {
        EXPECT_TRUE(o.value("availability").isArray());
        for (const QJsonValue& v : o.value("availability").toArray()) {
            EXPECT_TRUE(PlainTopic(v.toObject().value("topic")));
            EXPECT_TRUE(Within(Keys(v.toObject()), {&kAvailabilityKeys}));
        }
    }
    EXPECT_TRUE(!o.contains("availability_mode") || o.value("availability_mode") == "all" ||
                o.value("availability_mode") == "any" || o.value("availability_mode") == "latest");

    const QJsonObject device = o.value("device").toObject();
    EXPECT_TRUE(Within(Keys(device), {&kDeviceKeys}));
    EXPECT_TRUE(device.value("name").isString() && !device.value("name").toString().isEmpty());
    EXPECT_FALSE(device.value("identifiers").toArray().isEmpty());
    for (const QJsonValue& v : device.value("identifiers").toArray())
        EXPECT_TRUE(v.isString());
    for (const char* k :
         {"manufacturer", "model", "serial_number", "suggested_area", "sw_version", "via_device"})
        EXPECT_TRUE(!device.contains(k) || device.value(k).isString()) << k;
    const QJsonObject origin = o.value("origin").toObject();
    EXPECT_TRUE(origin.value("name").isString()) << "an origin needs its name";
    EXPECT_TRUE(Within(Keys(origin), {&kOriginKeys}));
    return component;
}

// Finds the first config whose topic has this ending, so callers can leave out the node id. The
// leading slash in the ending matters: "/access/config" does not match ".../last_access/config",
// while "access/config" would. When nothing matches, the failure is recorded and an empty object
// lets the caller's own comparisons run on.
QJsonObject Payload(const std::vector<HaMessage>& messages, const QByteArray& topicEnd) {
    for (const auto& [topic, payload] : messages)
        if (topic.endsWith(topicEnd))
            return QJsonDocument::fromJson(payload).object();
    ADD_FAILURE() << "no config ending " << topicEnd.constData();
    return {};
}

} // namespace

// Every config, for a plain site name and for names the hub would refuse in a topic, with
// commands on and off, named or not yet.
TEST(HaDiscovery, EveryConfigFitsTheHubsSchema) {
    struct Case {
        const char* site;
        bool commands;
        const char* name;
        const char* area;
        // Four configs without commands: the event, the last access, the door alarm and the
        // connectivity. Commands add the resend and reload buttons, which makes six.
        std::size_t doorConfigs;
    };
    const Case cases[] = {
        {"north", true, "Front door", "Hall", 6},
        {"north.wing", false, "", "", 4},
        {"a-b_C", true, "Gate", "", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        const HaSite site{c.site, "1.2.3.4", c.commands};
        const auto hub = HaHubMessages(site);
        const auto door = HaDoorMessages(site, {0x00AB, c.name, c.area});
        ASSERT_EQ(door.size(), c.doorConfigs);
        // Made anew for each case but shared by the hub's and the door's configs, so an id or
        // topic used by both is caught: insert() reports false in "second" for a value already
        // there.
        std::set<QString> uniqueIds, topics;
        std::map<QString, int> components;
        for (const auto* list : {&hub, &door}) {
            for (const auto& [topic, payload] : *list) {
                SCOPED_TRACE(topic.constData());
                // One call both checks the config and counts it under its component, for the
                // totals after the loop.
                ++components[CheckConfig(topic, payload)];
                const QJsonObject o = QJsonDocument::fromJson(payload).object();
                EXPECT_TRUE(uniqueIds.insert(o.value("unique_id").toString()).second);
                EXPECT_TRUE(topics.insert(QString::fromUtf8(topic)).second);
            }
        }
        EXPECT_EQ(components["event"], 1);
        EXPECT_EQ(components["sensor"], 1);
        EXPECT_EQ(components["binary_sensor"], 3); // logger, door alarm, connectivity
        EXPECT_EQ(components["button"], c.commands ? 2 : 0);

        // The doors hang off the logger's hub device, which carries the version.
        const QJsonObject hubDevice =
            QJsonDocument::fromJson(hub[0].second).object()["device"].toObject();
        EXPECT_EQ(hubDevice["sw_version"], "1.2.3.4");
        for (const auto& [topic, payload] : door) {
            const QJsonObject o = QJsonDocument::fromJson(payload).object();
            // The link holds only if the text is the same as the hub device's first identifier; a
            // change to how either is built has to be made to both.
            EXPECT_EQ(o["device"].toObject()["via_device"],
                      hubDevice["identifiers"].toArray().at(0));
            EXPECT_EQ(o["origin"].toObject()["sw_version"], "1.2.3.4");
        }
    }
}

TEST(HaDiscovery, ASiteNameTheHubRefusesGivesAValidNodeIdOfItsOwn) {
    EXPECT_EQ(HaNodeId("north"), "tarvik_north") << "a valid name keeps its topics";
    EXPECT_EQ(HaNodeId("a-b_C"), "tarvik_a-b_C");
    const QString dotted = HaNodeId("north.wing");
    // The dot becomes an underscore and eight hex digits are added. Without the digits
    // "north.wing" and "north_wing" would both give "tarvik_north_wing", and two sites would share
    // their config topics.
    EXPECT_TRUE(QRegularExpression("^tarvik_north_wing_[0-9a-f]{8}$").match(dotted).hasMatch())
        << dotted.toStdString();
    EXPECT_NE(dotted, HaNodeId("north_wing"));
    // Config topics contain the node id, so digits that changed between runs would offer the same
    // doors again under new topics.
    EXPECT_EQ(dotted, HaNodeId("north.wing")) << "the same every run";
}

TEST(HaDiscovery, TheDeviceIsNamedAsItsRecordAndSuggestsItsArea) {
    const HaSite site{"north", "1.2.3.4", false};
    const QJsonObject named =
        Payload(HaDoorMessages(site, {0x00AB, "Front door", "Hall"}), "/access/config")["device"]
            .toObject();
    EXPECT_EQ(named["name"], "Front door");
    EXPECT_EQ(named["suggested_area"], "Hall");
    // An empty name falls back to the serial in four hex digits, and an empty area leaves the key
    // out instead of sending an empty text.
    const QJsonObject unnamed =
        Payload(HaDoorMessages(site, {0x00AB, "", ""}), "/access/config")["device"].toObject();
    EXPECT_EQ(unnamed["name"], "Door 00AB");
    EXPECT_FALSE(unnamed.contains("suggested_area"));
}

// The entities an integrator expects, with the topics and templates that feed them.
TEST(HaDiscovery, TheDoorsEntitiesReadTheEventAndStatusTopicsAndTheButtonsSendCommands) {
    const auto messages = HaDoorMessages({"north", "1.2.3.4", true}, {0x00AB, "Front door", ""});
    const QJsonObject event =
        Payload(messages, "homeassistant/event/tarvik_north_00AB/access/config");
    EXPECT_EQ(event["state_topic"], "tarvik/north/00AB/event");
    EXPECT_EQ(event["event_types"].toArray().size(), static_cast<qsizetype>(std::size(kAllKinds)));
    // The default(false) covers events that carry no "backlog" field: they count as live and are
    // passed on.
    EXPECT_TRUE(event["value_template"].toString().startsWith(
        "{% if not value_json.backlog | default(false) %}"))
        << "an event of the backlog fires nothing";
    EXPECT_EQ(event["unique_id"], "tarvik_north_00AB_event") << "the hub keeps its entity";
    // With "all", the entity is available only while both of its topics say so.
    EXPECT_EQ(event["availability_mode"], "all");
    EXPECT_EQ(event["availability"].toArray().size(), 2);

    // Who came last and the alarm come from the door's retained state, which a hub that starts
    // now reads at once.
    const QJsonObject last = Payload(messages, "/last_access/config");
    EXPECT_EQ(last["state_topic"], "tarvik/north/00AB/door");
    EXPECT_EQ(last["json_attributes_topic"], "tarvik/north/00AB/door");
    EXPECT_TRUE(last["json_attributes_template"].toString().contains("dict(value_json.access,"));
    const QJsonObject alarm = Payload(messages, "/door_alarm/config");
    EXPECT_EQ(alarm["state_topic"], "tarvik/north/00AB/door");
    EXPECT_EQ(alarm["value_template"], "{{ value_json.alarm }}");

    const QJsonObject connectivity = Payload(messages, "/connectivity/config");
    EXPECT_EQ(connectivity["entity_category"], "diagnostic");
    EXPECT_EQ(connectivity["state_topic"], "tarvik/north/00AB/status");
    EXPECT_EQ(connectivity["availability"].toArray().size(), 1)
        << "off rather than unavailable while the controller is away";

    for (const char* verb : {"resend", "reload"}) {
        // The verb is both the object id in the config topic and the last level of the command
        // topic. The pressed payload is a string that itself holds JSON, so it is parsed a second
        // time to reach its "id".
        const QJsonObject button = Payload(messages, QByteArray("/") + verb + "/config");
        EXPECT_EQ(button["command_topic"], QStringLiteral("tarvik/north/00AB/%1").arg(verb));
        EXPECT_EQ(
            QJsonDocument::fromJson(button["payload_press"].toString().toUtf8()).object()["id"],
            "home-assistant");
    }
}

// Where names stay out of the hub, the access event's attributes are a set of fields without
// the holder, the card and the line that names them.
TEST(HaDiscovery, WithoutNamesTheEventEntityCarriesNoHolderCardOrLine) {
    HaSite site{"north", "1.2.3.4", false};
    const auto with = Payload(HaDoorMessages(site, {0x00AB, "", ""}), "/access/config");
    // The names are included unless switched off. dict(value_json, ...) passes on the whole event
    // with whatever fields it has, so leaving the holder out takes a template that lists its
    // fields one by one.
    EXPECT_TRUE(with["value_template"].toString().contains("dict(value_json, "));
    site.names = false;
    const QString without =
        Payload(HaDoorMessages(site, {0x00AB, "", ""}), "/access/config")["value_template"]
            .toString();
    EXPECT_FALSE(without.contains("dict(value_json")) << without.toStdString();
    for (const char* field : {"holder", "card", "line"})
        EXPECT_FALSE(without.contains(QStringLiteral("value_json.%1").arg(field))) << field;
    EXPECT_TRUE(without.contains("'event_type': value_json.kind"));
}

// The door's state reads what the events say: on when forced or left open, off at a reset or a
// restore, nothing from any other event.
TEST(HaDiscovery, TheEventsSayWhenTheDoorAlarmStartsAndEnds) {
    struct Case {
        const char* line;
        const char* alarm; // nullptr: no door_alarm field
    };
    const Case cases[] = {
        {"2026/12/16 09:54:09-Door forced open, Front door", "on"},
        {"2026/12/16 09:54:09-Door left open, Front door", "on"},
        {"2026/12/16 09:54:09-Alarm reset by REX, Front door", "off"},
        {"2026/12/16 09:54:09-Alarm restored, Front door", "off"},
        {"2026/12/16 09:54:09-Alarm reset by card, card 0C:12345, Ann Lee, Front door", "off"},
        {"2026/12/16 09:54:09-Access granted on entry, card 0C:12345, Ann Lee, Front door",
         nullptr},
        {"2026.12.16 09:54:09 Controller communication faild:Front door", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QJsonObject o =
            QJsonDocument::fromJson(EventJson(c.line, 0x00AB, "Front door", {})).object();
        // value() gives Undefined for a key that is not there, so the nullptr cases demand that
        // the field is absent; a JSON null would fail.
        EXPECT_EQ(o.value("door_alarm"), c.alarm ? QJsonValue(c.alarm) : QJsonValue::Undefined);
    }
}

TEST(HaDiscovery, TheKnownTopicsCoverEveryConfigOfferedAndTheOlderNodeIds) {
    // This site name is used because its node id differs from the plain name, so the current and
    // the older topics are distinct. For "north" both would be "tarvik_north".
    const auto known = HaKnownTopics("north.wing", 0x00AB);
    const auto has = [&](const QByteArray& t) {
        return std::find(known.begin(), known.end(), t) != known.end();
    };
    // Commands are on so that the button topics are covered too. The check goes one way: the known
    // topics may include more than is offered now, as the older ones below are.
    for (const auto& [topic, payload] : HaDoorMessages({"north.wing", {}, true}, {0x00AB, {}, {}}))
        EXPECT_TRUE(has(topic)) << topic.constData();
    EXPECT_TRUE(has("homeassistant/event/tarvik_north.wing_00AB/access/config"))
        << "what an earlier version published under the name as it was";
    // Without a serial the list is for the hub itself, and holds just the topic of its one config.
    const auto hub = HaKnownTopics("north.wing", std::nullopt);
    ASSERT_EQ(hub.size(), 1u);
    EXPECT_EQ(hub[0], HaHubMessages({"north.wing", {}, false})[0].first);
}

// A site of several lines: each line's logger offers its own connectivity sensor on the hub, and
// its doors are there while that line's logger is.
TEST(HaDiscovery, EachLineHasItsSensorAndItsDoorsFollowIt) {
    HaSite site{"north", {}, false};
    site.line = "b";
    const auto hub = HaHubMessages(site);
    ASSERT_EQ(hub.size(), 1u);
    // The node id stays that of the site and the line goes into the object id and the unique id,
    // so the loggers of several lines do not overwrite each other's sensor.
    EXPECT_EQ(hub[0].first, "homeassistant/binary_sensor/tarvik_north/logger_b/config");
    const QJsonObject sensor = QJsonDocument::fromJson(hub[0].second).object();
    EXPECT_EQ(sensor["state_topic"], "tarvik/north/lines/b/status");
    EXPECT_EQ(sensor["unique_id"], "tarvik_north_logger_b");
    EXPECT_EQ(sensor["name"], "Logger b");
    const auto door = HaDoorMessages(site, {0x00AB, "Front door", ""});
    const QJsonObject event = Payload(door, "/access/config");
    // The first availability entry is the status of the line's own logger, so a logger that stops
    // on another line leaves these doors available.
    EXPECT_EQ(event["availability"].toArray()[0].toObject()["topic"],
              "tarvik/north/lines/b/status");
}
