#pragma once

#include "data/SystemRec.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/SiteSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class TLineSession;
class TEventPublisher;
class TCommandHandler;
class TDoorStates;

// The site on the broker: every logged event of the session's controllers out at least once,
// their state and system messages out, and, when allowed, commands in. The program's own status
// is retained "online" while it runs and "offline" (its will) when it ends or dies.
class TSiteLink : public QObject {
    Q_OBJECT
public:
    TSiteLink(TLineSession& session, SiteSettings settings, QString workDir,
              QObject* parent = nullptr);
    ~TSiteLink() override;

    void Start();
    // Says "offline", keeps what the broker has acknowledged, and disconnects.
    void Stop();
    bool Connected() const { return m_client.Connected(); }
    const SiteSettings& Settings() const { return m_settings; }
    TMqttClient& Client() { return m_client; }

signals:
    // "MQTT broker <host:port> away: <cause>" and "MQTT broker <host:port> back", once each.
    void brokerState(const QString& text, bool up);
    // A cursor could not be saved, a command could not be saved, the broker refused events or
    // a subscription...
    void errorReport(const QString& text);
    // A command from the broker refused or failed: an error for the journal.
    void commandError(const QString& text);

private:
    void onConnected();
    // A site of several lines: each line's doors retained on tarvik/<site>/lines/<line>/doors; a
    // serial another line lists too is named as a fault.
    void publishDoors();
    void otherDoors(const QByteArray& topic, const QByteArray& payload);
    QJsonObject commandsState() const;
    void publishStates(bool all);
    // Every served controller's lines are published.
    void followAll();
    // The hub's and every controller's discovery configs, again for one whose name or area
    // changed (its record loaded, renamed); what the broker holds of ours and no longer offered
    // is cleared.
    void publishDiscovery();
    void offerDiscovery(int serial, const std::vector<std::pair<QByteArray, QByteArray>>& messages);
    // Every config topic the broker may hold of ours for that key.
    std::vector<QByteArray> discoveryTopics(const std::pair<QString, int>& key) const;
    // Empty retained messages over what an earlier run left and this one does not hold: the
    // record when commands are off, discovery when it is off, everything of a controller that
    // left and of a site name no longer used.
    void clearStale();
    // serial: a controller's, or kSiteItself for the site's own status.
    void noteRetained(int serial);
    void loadRetained();
    void saveRetained();
    // The controller's main record for attached windows, when it changed.
    void publishRecord(std::uint16_t serial, const TSystemRec& rec, bool all);

    TLineSession& m_session;
    SiteSettings m_settings;
    QString m_workDir;
    TMqttClient m_client;
    std::unique_ptr<TEventPublisher> m_events;
    std::unique_ptr<TDoorStates> m_doors;
    std::unique_ptr<TCommandHandler> m_commands;
    QTimer m_stateTmr;
    std::map<std::uint16_t, QByteArray> m_states;  // what the broker holds for each controller
    std::map<std::uint16_t, QByteArray> m_records; // as published, pointers left out
    std::set<QByteArray> m_refusedFilters;         // named already
    std::set<QByteArray> m_refusedNow;             // on this connection, told in the statuses
    // (site, serial) the broker may keep a status, record or discovery configs of ours for, and
    // (site, kSiteItself) for a site's own status; also as Systems/published.txt: the broker
    // cannot say what an earlier run retained, and the logger may not read those topics.
    static constexpr int kSiteItself = -1;
    using Retained = std::pair<QString, int>;
    std::set<Retained> m_retained;
    std::map<int, Retained> m_clearing; // by mid, until the broker has the empty message
    // (site, line) of the named lines whose status and doors the logger retained, listed in the
    // same file as "<site> line <name>": those of a line or site renamed since are cleared.
    using Line = std::pair<QString, QString>;
    std::set<Line> m_lines;
    std::map<int, Line> m_clearingLines; // by mid, as m_clearing
    // The discovery config topics published for a key, as listed in the same file.
    std::map<Retained, std::set<QByteArray>> m_discovery;
    // The configs sent on this connection, by serial (kSiteItself: the hub).
    std::map<int, std::vector<std::pair<QByteArray, QByteArray>>> m_offered;
    QByteArray m_doorsHeld;                              // as the broker holds it
    std::set<std::pair<std::uint16_t, QString>> m_twice; // (serial, other line) named already
    bool m_away = false;
};
