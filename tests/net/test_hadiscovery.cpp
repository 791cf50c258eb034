#include "events/LogLine.h"
#include "net/HaDiscovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

TEST(HaDiscovery, AControllerIsADeviceWithAnEventPerKindAndAConnectivitySensor) {
    const auto messages = HaDiscoveryMessages("north", 0x00AB, "Front door");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, "homeassistant/event/tarvik_north_00AB/access/config");
    EXPECT_EQ(messages[1].first,
              "homeassistant/binary_sensor/tarvik_north_00AB/connectivity/config");

    const QJsonObject event = QJsonDocument::fromJson(messages[0].second).object();
    EXPECT_EQ(event.value("state_topic").toString(), "tarvik/north/00AB/event");
    EXPECT_EQ(event.value("event_types").toArray().size(),
              static_cast<qsizetype>(std::size(kAllKinds)));
    EXPECT_TRUE(event.value("event_types").toArray().contains("granted"));
    EXPECT_TRUE(event.value("value_template").toString().contains("event_type=value_json.kind"));
    EXPECT_TRUE(event.value("value_template")
                    .toString()
                    .startsWith("{% if not value_json.backlog | default(false) %}"))
        << "an event of the backlog fires nothing";
    const QJsonObject device = event.value("device").toObject();
    EXPECT_EQ(device.value("name").toString(), "Front door");

    const QJsonObject sensor = QJsonDocument::fromJson(messages[1].second).object();
    EXPECT_EQ(sensor.value("device_class").toString(), "connectivity");
    EXPECT_EQ(sensor.value("state_topic").toString(), "tarvik/north/00AB/status");
    // Both are unavailable while the program is away.
    for (const QJsonObject& o : {event, sensor})
        EXPECT_EQ(o.value("availability").toArray().at(0).toObject().value("topic").toString(),
                  "tarvik/north/status");
    EXPECT_NE(event.value("unique_id"), sensor.value("unique_id"));
    // The door's events also while the controller is online only; its connectivity says off
    // rather than unavailable when it is not.
    const QJsonObject door = event.value("availability").toArray().at(1).toObject();
    EXPECT_EQ(door.value("topic").toString(), "tarvik/north/00AB/status");
    EXPECT_EQ(door.value("value_template").toString(), "{{ value_json.state }}");
    EXPECT_EQ(event.value("availability_mode").toString(), "all");
    EXPECT_EQ(sensor.value("availability").toArray().size(), 1);
    for (const QJsonObject& o : {event, sensor})
        EXPECT_EQ(o.value("qos").toInt(), 1);
}
