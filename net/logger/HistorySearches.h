#pragma once

#include "net/logger/AnswerQueue.h"
#include "net/logger/SiteRequest.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/HistoryPage.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstddef>
#include <cstdint>
#include <optional>

// The logger's answers to history/search: the site's (tarvik/<site>/history/search) or one
// controller's (tarvik/<site>/<SSSS>/history/search). A search reads the logs on a thread of
// its own, one at a time (the next once the broker has the answer before), so that a search over
// years of logs holds up neither the events nor the commands; the page is answered on the request's
// MQTT 5 response topic when it lies under the site's answers prefix, else on
// tarvik/<site>/[<SSSS>/]history/found.
class THistorySearches : public QObject {
    Q_OBJECT
public:
    // Searches waiting while one runs, at most; more are refused "busy".
    static constexpr std::size_t kMaxQueued = TAnswerQueue<int>::kMaxQueued;

    THistorySearches(TMqttClient& client, QString site, QString workDir, QObject* parent = nullptr);
    ~THistorySearches() override;

    void Take(const SiteRequest& request);
    // A site of several lines: this logger's line, named in its answers.
    void SetLine(const QString& line) { m_line = line; }

signals:
    // A log that cannot be read.
    void errorReport(const QString& text);

private:
    // Where a search's answers go.
    struct Asker {
        std::optional<std::uint16_t> serial;
        MqttResponseTo responseTo;
    };
    struct Ask {
        Asker asker;
        HistoryPageAsk page; // read at once: a waiting search keeps no payload
    };
    void run(const Ask& ask);
    std::optional<int> answer(const Asker& asker, const QByteArray& json);

    TMqttClient& m_client;
    QString m_site;
    QString m_line;
    QString m_workDir;
    QThreadPool m_pool;
    TAnswerQueue<Ask> m_answers;
};
