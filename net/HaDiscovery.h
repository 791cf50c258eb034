#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// The retained configuration messages that make one controller a device of a home automation
// hub reading "homeassistant/...": an event entity for its access events and a connectivity
// sensor, both unavailable while the program's own status is "offline".
std::vector<std::pair<QByteArray, QByteArray>>
HaDiscoveryMessages(const QString& site, std::uint16_t serial, const QString& name);
