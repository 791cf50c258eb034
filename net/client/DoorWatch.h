#pragma once

#include "net/client/ControllerReport.h"
#include "net/mqtt/MqttClient.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

// The retained statuses and records of a site's controllers, on a connection of the caller's:
// what a command line needs to follow a change down the line, without the windows' event lists
// and day logs. Subscribes at once; the retained ones come with every connection.
class TDoorWatch : public QObject {
    Q_OBJECT
public:
    TDoorWatch(TMqttClient& client, QString site, QObject* parent = nullptr);

    const TRemoteController* Controller(std::uint16_t serial) const;
    // The writes each of these controllers still has to send, as its last retained record
    // says; one whose record has not come is not named.
    std::map<std::uint16_t, int> WritesLeft(const std::vector<std::uint16_t>& serials) const;
    // How many records of the controller have come: one retained before a change may not hold
    // it yet, the next one does.
    unsigned RecordsSeen(std::uint16_t serial) const;

signals:
    // A controller's status or record came.
    void changed(std::uint16_t serial);
    // A message that cannot be used, named with its topic and why.
    void problem(const QString& text);

private:
    void take(const QByteArray& topic, const QByteArray& payload, bool retained);

    QString m_site;
    std::map<std::uint16_t, TRemoteController> m_ctrls;
    std::map<std::uint16_t, unsigned> m_recordsSeen;
};
