#pragma once

#include "net/mqtt/MqttClient.h"
#include "support/BrokerProcess.h"

// A client's settings for the test's own broker.
inline MqttSettings ClientOf(const BrokerProcess& broker) {
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = broker.port();
    return s;
}
