#pragma once

#include "data/Clock.h"
#include "net/logger/EventOutbox.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class TMqttClient;

// Every logged line of the followed controllers goes to tarvik/<site>/<SSSS>/event, QoS 1, at
// least once: the daily logs are the outbox and each controller's cursor moves only over what
// the broker has acknowledged. At most Window messages are in flight; a lost connection sends
// the unacknowledged ones again, with the same ids. A message the broker refuses (an ACL, a
// quota) holds its controller's lines back: named once, sent again after 1 s, doubling to 60 s.
class TEventPublisher : public QObject {
    Q_OBJECT
public:
    // Past the broker's receive maximum the messages wait in the client library, whose work for
    // each acknowledgement grows with them: a backlog went at half the rate with 2000.
    static constexpr int Window = 500;
    // After acknowledgements the window is filled again once this much of it is free, in one
    // burst, rather than a message each time one is acknowledged.
    static constexpr int Refill = Window / 2;
    // Cursors are written this often while acknowledgements come, and at Stop.
    static constexpr int CursorSaveMs = 250;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 60000;

    TEventPublisher(TMqttClient& client, QString site, QString workDir, const IClock& clock,
                    QObject* parent = nullptr);
    ~TEventPublisher() override;

    // Publishes this controller's lines from now on, naming it so.
    void Follow(std::uint16_t serial, const QString& name);
    // Publishes soon what came since: after the lines that have just been logged.
    void PollSoon();
    // Publishes what is new, up to the window: of every controller, or of one.
    void Poll();
    void Poll(std::uint16_t serial);
    bool Follows(std::uint16_t serial) const { return m_followed.contains(serial); }
    // Writes the cursors that moved.
    void SaveCursors();

    // Sees each event as it is handed to the broker (again after a lost connection).
    std::function<void(std::uint16_t serial, const QByteArray& payload)> OnEvent;

signals:
    // A log or cursor file that cannot be read or written, once per cause.
    void errorReport(const QString& text);

private:
    struct Followed {
        std::unique_ptr<TEventOutbox> outbox;
        QString name;
        QByteArray topic;
        int retryMs = 0; // after a refusal; 0 once the broker takes them again
        bool held = false;
    };
    // False when no more can go now.
    bool poll(std::uint16_t serial, Followed& f);
    void acked(int mid);
    void refused(int mid, const QString& reason);
    void lost();
    void report(const QString& text);

    TMqttClient& m_client;
    QString m_site;
    QString m_workDir;
    const IClock& m_clock;
    std::map<std::uint16_t, Followed> m_followed;
    struct Sent {
        std::uint16_t serial;
        std::uint64_t seq;
    };
    std::unordered_map<int, Sent> m_inFlight; // by mid
    std::vector<OutboxMessage> m_batch;
    QTimer m_pollTmr;
    QTimer m_saveTmr;
    QString m_lastError;
};
