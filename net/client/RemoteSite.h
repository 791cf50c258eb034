#pragma once

#include "data/SystemRec.h"
#include "net/client/ControllerReport.h"
#include "net/client/SiteLines.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/SiteSettings.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct TUsersEdit;

// A site's logger seen through the broker: its controllers with their state and records, their
// events and system messages as they come, and the dialogs' edits sent back as commands. Lives
// on the event loop of the thread that made it.
class TRemoteSite : public QObject {
    Q_OBJECT
public:
    explicit TRemoteSite(SiteSettings settings, QObject* parent = nullptr);
    ~TRemoteSite() override;

    void Start();
    void Stop();

    bool BrokerUp() const { return m_client.Connected(); }
    // Any of the site's loggers runs.
    bool LoggerUp() const { return m_loggerUp; }
    // The site's loggers (lines) and their states, as their retained statuses tell them.
    const TSiteLines& Lines() const { return m_lines; }
    // Whether the broker holds a status of the site's logger, as far as this connection knows:
    // the retained status comes right after the subscriptions, so none within kAnnounceWaitMs
    // means no logger has served the site on this broker (a site name mistyped).
    enum class Announced { Waiting, Yes, No };
    Announced LoggerAnnounced() const { return m_announced; }
    static constexpr int kAnnounceWaitMs = 3000;
    QString BrokerName() const;
    // The connection and its settings (client id included), for other requests of the window.
    TMqttClient& Client() { return m_client; }
    const SiteSettings& Settings() const { return m_settings; }
    // By line, then list position, then serial.
    std::vector<TRemoteController> Controllers() const;
    const TRemoteController* Controller(std::uint16_t serial) const;

    // One command on a controller of the logger; the answers come as replied(). Raises
    // std::runtime_error when the broker cannot take it. Nothing is sent for an edit that
    // changed nothing.
    void SendUsers(std::uint16_t serial, const TUsersEdit& edit);
    void SendSettings(std::uint16_t serial, const TSystemRec& base, const TSystemRec& work);
    // A page of the site's history/search (HistoryPageRequest), as an MQTT 5 request whose
    // answer comes as historyFound() with the number returned. Raises std::runtime_error when
    // the broker cannot take it.
    int SearchHistory(const QJsonObject& request);

signals:
    // A controller came, or what the list shows of it changed; a status that says what was known
    // already does not come.
    void controllerChanged(std::uint16_t serial);
    void recordChanged(std::uint16_t serial);
    // An event-list line, once: a repeat of a delivered event (same id), a line of the history
    // that has been shown already and an event whose line a history showed do not come again.
    void eventLine(std::uint16_t serial, const QString& line);
    // The lines of a controller's day not shown yet, in one batch. The day is asked for once on
    // each connection, as the controller becomes known; after a loss of the broker, once the
    // back-off has passed; when the logger comes, again only if it has not been answered.
    void eventLines(std::uint16_t serial, const QStringList& lines);
    void systemLine(std::uint16_t serial, const QString& line);
    // An answer to one of our own commands, as the system pane shows it.
    void replied(std::uint16_t serial, const QString& text);
    // The logger's answer to SearchHistory(): a page or a refusal, as it sent it.
    void historyFound(int ask, const QJsonObject& answer);
    // The broker or the logger came or went.
    void reachChanged();
    // A message that cannot be used, named with its topic and why.
    void problem(const QString& text);

private:
    void take(const QByteArray& topic, const QByteArray& payload, bool retained);
    void takeStatus(std::uint16_t serial, const QByteArray& topic, const QByteArray& payload);
    void takeRecord(std::uint16_t serial, const QByteArray& topic, const QByteArray& payload,
                    bool retained);
    void takeEvent(std::uint16_t serial, const QByteArray& payload);
    // An answer on our own topic, taken only when it names a request we wait for.
    void takeAnswer(const QByteArray& payload, const QByteArray& correlation);
    void takeReply(std::uint16_t serial, const QByteArray& payload);
    void takeHistory(std::uint16_t serial, const QByteArray& payload);
    void send(std::uint16_t serial, const char* verb, QJsonObject command);
    // The day's log of a controller so far; its lines not shown yet come as eventLine().
    void askHistory(std::uint16_t serial);
    void askWaiting();

    SiteSettings m_settings;
    TMqttClient m_client;
    bool m_loggerUp = false;
    TSiteLines m_lines;
    Announced m_announced = Announced::Waiting;
    QTimer m_announceWait;
    int m_nextRequest = 1;
    int m_nextSearch = 1;
    std::map<std::uint16_t, TRemoteController> m_ctrls;
    // Where the logger answers our history/get; no other window reads it.
    QByteArray m_answers;
    enum class DayAsk { None, Asked, Answered }; // on this connection
    std::map<std::uint16_t, DayAsk> m_days;
    // After a reconnect the days are asked for once this runs out: a broker back for many
    // windows at once does not get all their asks at once. It doubles at each reconnect that
    // gets no answer.
    QTimer m_askLater;
    bool m_holdAsks = false;
    bool m_wasConnected = false;
    int m_backoffMs = kFirstBackoffMs;
    static constexpr int kFirstBackoffMs = 1000;
    static constexpr int kMaxBackoffMs = 60000;
    // Our MQTT 5 requests by their correlation, until answered (a command: once taken, refused
    // or failed); the oldest are given up beyond kMaxAwaited.
    struct Awaited {
        enum class Kind { Command, Day, Search } kind;
        std::uint16_t serial = 0;
        int search = 0;
    };
    static constexpr std::size_t kMaxAwaited = 256;
    std::map<QByteArray, Awaited> m_awaited;
    std::deque<QByteArray> m_awaitedOrder;
    // Where a request of ours goes: tarvik/<site>/[by/<user>/][<SSSS>/]<verb>.
    QByteArray requestTopic(std::optional<std::uint16_t> serial, const char* verb) const;
    // Publishes a request whose answer comes on our own topic; false when not sent.
    bool request(const QByteArray& topic, const QByteArray& payload, const Awaited& awaited);
    struct Shown {
        std::set<QString> ids;          // of the events delivered
        QHash<QString, int> lineCount;  // how often each line has been shown
        QHash<QString, int> eventCount; // how often each line came as an event
    };
    std::map<std::uint16_t, Shown> m_shown;
    QDate m_shownDay; // what was shown is kept for one day: a window may run for months
    Shown& shown(std::uint16_t serial);
};
