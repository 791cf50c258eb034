#pragma once

#include "data/Clock.h"
#include "net/logger/SiteCommand.h"
#include "net/mqtt/MqttClient.h"

#include <QObject>
#include <QString>

#include <cstdint>

// The trail of a command from the broker, in the words of a day-log line: what it was, the
// position it named, its outcome, the request's id (or an MQTT 5 correlation) and the sending
// account ("sender unknown" for a topic without one). Empty for an outcome that is not the last
// (accepted, waiting). detail: what else it named ("day 20261215").
QString AuditText(const CommandOutcome& outcome, const MqttResponseTo& responseTo,
                  const QString& detail = {});

// Whether a line of a system topic is the trail of a read (history/...), stamped as published.
bool IsReadTrail(const QString& systemLine);

// Where the trail goes: for a command that changes a controller, a line in its day log (where the
// cards and holders already are); for every command, the line on the controller's system topic,
// and, when refused or failed, to the service's journal. A read (history/...) leaves no line in
// the day log it reads: the next answer would carry it. The journal names a refusal's reason only
// when events may go there (a reason can quote a card) or no day log keeps it.
class TCommandAudit : public QObject {
    Q_OBJECT
public:
    TCommandAudit(TMqttClient& client, QString site, QString workDir, const IClock& clock,
                  bool reasonsToJournal, QObject* parent = nullptr);

    // served: the controller is one of the session's, with a log folder of its own. Called
    // before the answer goes out: the trail is there when the sender hears.
    void Record(std::uint16_t serial, bool served, const CommandOutcome& outcome,
                const MqttResponseTo& responseTo, const QString& detail = {});

signals:
    // A command refused or failed, or its line that could not be logged.
    void commandError(const QString& text);

private:
    TMqttClient& m_client;
    QString m_site;
    QString m_workDir;
    const IClock& m_clock;
    bool m_reasons;
};
