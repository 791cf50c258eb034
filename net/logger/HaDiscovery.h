#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The retained configuration messages that make a site and its controllers devices of a home
// automation hub reading "homeassistant/...". Keys are written out in full, never abbreviated.

// What every message of one site shares.
struct HaSite {
    QString site;
    QString version;       // the program's, for the origin and the hub device; none when empty
    bool commands = false; // the buttons need the broker's commands
    bool names = true;     // false: no entity carries a holder's name or a card number
    // The logger's line in a site of several: its doors are there while that line's logger is,
    // and the hub has a connectivity sensor per line.
    QString line = {};
};

// One controller as its record names it; before its record is there the name is empty.
struct HaDoor {
    std::uint16_t serial = 0;
    QString name;
    QString area; // the hub's suggested area: the area the door lets into
};

using HaMessage = std::pair<QByteArray, QByteArray>; // config topic, payload

// The node id of the site in config topics: "tarvik_<site>" where the site name fits the hub's
// [a-zA-Z0-9_-]; otherwise the other characters become "_" and a digest of the name follows, so
// that "a.b" and "a_b" stay apart.
QString HaNodeId(const QString& site);

// The logger itself: a hub device with the program's version and a connectivity sensor of the
// site's status. The doors are reached through it.
std::vector<HaMessage> HaHubMessages(const HaSite& site);

// One controller: its access events, its last access and a door alarm (from the door's retained
// state, so that a hub that starts now sees them), its connectivity (a diagnostic) and, with
// commands, Re-Send and Re-Load buttons.
std::vector<HaMessage> HaDoorMessages(const HaSite& site, const HaDoor& door);

// Every config topic this program offers or offered for the hub (no serial) or a controller:
// what to clear when nothing better is known of an earlier run.
std::vector<QByteArray> HaKnownTopics(const QString& site, std::optional<std::uint16_t> serial);
