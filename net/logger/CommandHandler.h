#pragma once

#include "engine/EditDesk.h"
#include "net/logger/AnswerQueue.h"
#include "net/logger/CommandAudit.h"
#include "net/logger/SiteCommand.h"
#include "net/logger/SiteRequest.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/SiteTopics.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

class TAclHandler;
class THistorySearches;
class TLineSession;

// The logger's one way in for requests from the broker: each message is read once into a
// request (net/logger/SiteRequest.h) and handed to the handler of its verb, the site card list's
// (TAclHandler), the searches' (THistorySearches) or this one's.
// Card and setting commands from the broker for the session's controllers: each becomes the
// edit a dialog would make and goes through the session's edit door; it is answered on
// tarvik/<site>/<SSSS>/reply (and where an MQTT 5 request asked, under the site's answers
// prefix): accepted, waiting, refused or failed at once, taken once the controller holds it.
class TCommandHandler : public QObject {
    Q_OBJECT
public:
    // Commands waiting for their controller to take them, at most.
    static constexpr std::size_t kMaxWatched = 1000;
    // Day logs asked while one is on its way to the broker, at most; more are refused "busy".
    // One answer in memory at a time keeps a burst of requests from filling it.
    static constexpr std::size_t kMaxHistoryQueued = TAnswerQueue<int>::kMaxQueued;

    // reasonsToJournal: a refusal's reason, which can quote a card, may go to the journal.
    TCommandHandler(TMqttClient& client, TLineSession& session, QString site,
                    bool reasonsToJournal = false, QObject* parent = nullptr);

    // The trail every command carried out leaves; the site card commands write theirs here too.
    TCommandAudit& Audit() { return m_audit; }
    TAclHandler& Acl() { return *m_acl; }
    // A site of several lines: a site-wide request that names a line ({"line": ...}) is that
    // line's alone, and the answers name this logger's line.
    void SetLine(const QString& line);

signals:
    // A save that failed; the edit stays in the record and is saved with the next save.
    void errorReport(const QString& text);
    // A command refused or failed, or its audit line not logged: for the journal as an error.
    void commandError(const QString& text);

private:
    struct Watched {
        QByteArray replyTopic;
        CommandOutcome outcome;
        MqttResponseTo responseTo;
    };
    struct HistoryAsk {
        std::uint16_t serial;
        int date; // yyyymmdd
        MqttResponseTo responseTo;
        QString sender;
    };
    void answered(const TEditAnswer& answer);
    void take(const QByteArray& topic, const QByteArray& payload, const MqttDelivery& delivery);
    void command(const SiteRequest& request);
    // A day's log for an attached window, now or once the one on its way is acknowledged.
    void askHistory(const SiteRequest& request);
    void sendHistory(const HistoryAsk& ask);
    void answer(const QByteArray& replyTopic, const CommandOutcome& outcome,
                const MqttResponseTo& responseTo);

    TMqttClient& m_client;
    TLineSession& m_session;
    QString m_site;
    QString m_line;
    std::map<std::uint64_t, Watched> m_watched; // by the edit's id
    TAnswerQueue<HistoryAsk> m_history;
    TCommandAudit m_audit;
    THistorySearches* m_searches; // a child
    TAclHandler* m_acl;           // a child
};
