#pragma once

#include "net/logger/DoorState.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <set>

class TMqttClient;

// Each served controller's door state (DoorState) from the events as they are published, kept
// in its log folder for the next start and retained on tarvik/<site>/<SSSS>/door, QoS 1. The
// events of one poll are taken in before the state goes out, so an alarm that began and ended
// in a backlog fetched late sets nothing off. A door with no state yet publishes none.
class TDoorStates : public QObject {
    Q_OBJECT
public:
    TDoorStates(TMqttClient& client, QString site, QString workDir, bool names,
                QObject* parent = nullptr);

    // One event handed to the broker (its EventJson).
    void Take(std::uint16_t serial, const QByteArray& event);
    // The state of each of those controllers that has one, again (a new connection: the broker
    // may have lost what it retained).
    void PublishAll(const std::set<std::uint16_t>& serials);

signals:
    // The state's file could not be read or written, once per cause.
    void errorReport(const QString& text);

private:
    DoorState& state(std::uint16_t serial);
    void flush();
    bool publish(std::uint16_t serial);
    void report(const QString& text);

    TMqttClient& m_client;
    QString m_site;
    QString m_workDir;
    bool m_names;
    std::map<std::uint16_t, DoorState> m_states; // read from the file once
    std::set<std::uint16_t> m_known;             // with a state to tell
    std::set<std::uint16_t> m_changed;           // since the last flush
    QTimer m_flushTmr;
    QString m_lastError;
};
