#pragma once

#include "net/MqttClient.h"
#include "net/SiteCommand.h"
#include "net/SiteTopics.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class TLineSession;

// Card and setting commands from the broker for the session's controllers: each goes through
// the dialogs' edits on the controller's main record, is saved as a dialog's OK is, and is
// answered on tarvik/<site>/<SSSS>/reply (and where an MQTT 5 request asked): accepted or
// refused at once, taken once the engine has given it to the controller.
class TCommandHandler : public QObject {
    Q_OBJECT
public:
    // Commands waiting for their controller to take them, at most.
    static constexpr std::size_t kMaxWatched = 1000;

    TCommandHandler(TMqttClient& client, TLineSession& session, QString site,
                    QObject* parent = nullptr);

    // Answers the commands the controllers have taken since.
    void CheckTaken();

signals:
    // A save that failed; the edit stays in the record and is saved with the next save.
    void errorReport(const QString& text);

private:
    struct Watched {
        QByteArray replyTopic;
        std::uint16_t serial;
        CommandOutcome outcome;
        MqttResponseTo responseTo;
    };
    void take(const QByteArray& topic, const QByteArray& payload, const MqttDelivery& delivery);
    // A day's log for an attached window.
    void answerHistory(const CommandTopic& command, const QByteArray& payload,
                       const MqttResponseTo& responseTo);
    void answer(const QByteArray& replyTopic, const CommandOutcome& outcome,
                const MqttResponseTo& responseTo);

    TMqttClient& m_client;
    TLineSession& m_session;
    QString m_site;
    std::vector<Watched> m_watched;
};
