#pragma once

#include "net/MqttClient.h"
#include "net/SiteRequest.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstddef>
#include <cstdint>
#include <deque>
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
    static constexpr std::size_t kMaxQueued = 4;

    THistorySearches(TMqttClient& client, QString site, QString workDir, QObject* parent = nullptr);
    ~THistorySearches() override;

    void Take(const SiteRequest& request);

signals:
    // A log that cannot be read.
    void errorReport(const QString& text);

private:
    struct Ask {
        std::optional<std::uint16_t> serial;
        QByteArray payload;
        MqttResponseTo responseTo;
    };
    void run(const Ask& ask);
    void done();
    std::optional<int> answer(const Ask& ask, const QByteArray& json);

    TMqttClient& m_client;
    QString m_site;
    QString m_workDir;
    QThreadPool m_pool;
    // From the start of a search until the broker has its answer: one page in memory at a time.
    bool m_running = false;
    std::optional<int> m_onWay;
    std::deque<Ask> m_queue;
};
