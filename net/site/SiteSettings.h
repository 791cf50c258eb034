#pragma once

#include "net/mqtt/MqttClient.h"

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

// A setting that cannot be used; what() names where it came from and why.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A site name is a topic level of every topic, at most this long (a host name's length).
inline constexpr int kMaxSiteName = 64;

// How this program meets its site on the broker.
struct SiteSettings {
    static constexpr int DefaultSessionExpiry = 24 * 3600;
    static MqttSettings LoggerSession() {
        MqttSettings m;
        m.sessionExpirySeconds = DefaultSessionExpiry;
        return m;
    }

    bool enabled = false; // a broker was named
    // The logger's session: its client id (tarvik-<site> when none is given) and how long the
    // broker keeps it, with the commands that come meanwhile.
    MqttSettings mqtt = LoggerSession();
    QString site; // the topic level under tarvik/
    // The line this logger serves when the site has several (its own status and will under
    // tarvik/<site>/lines/<line>/); empty: the site is one line and its status is the site's.
    QString line;
    bool commands = false;
    bool haDiscovery = false;
    // False: the hub's entities and the doors' retained states carry no holder name and no
    // card number (the event topic still does, for those its ACL lets read it).
    bool haNames = true;
    // [journal] events: the event lines, with their cards and holders, go to the service's
    // journal too; else only the day logs keep them.
    bool journalEvents = false;
    // [line] turnaround_ms: how long a controller needs after its answer before it listens
    // again. nullopt: the line's default.
    std::optional<std::chrono::microseconds> turnaround;
};

// What the command line says; nullopt where it says nothing.
struct SiteArguments {
    std::optional<QString> url, site;
    bool commands = false;
    std::optional<QString> config; // --config: the file, which must be there
};

// tarvik.conf in the working folder, when there is one (or the file --config names), under the
// command line: its [mqtt] and [journal] sections. Files named in it are found from the working
// folder; the password is read from its file here. Raises SettingsError or IoError naming the
// file; both are errors of the configuration.
SiteSettings ReadSiteSettings(const QString& workDir, const SiteArguments& args);

// "mqtt://host[:port]" or "mqtts://host[:port]" into settings. Raises SettingsError.
void ApplyMqttUrl(const QString& url, MqttSettings& settings);
