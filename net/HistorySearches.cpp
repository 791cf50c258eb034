#include "net/HistorySearches.h"

#include "data/IoError.h"
#include "engine/HandOver.h"
#include "net/CommandFields.h"
#include "net/HistoryPage.h"
#include "net/SiteCommand.h"
#include "net/SiteTopics.h"

namespace {

constexpr char kVerb[] = "history/search";

QByteArray Refusal(const QByteArray& payload, const QString& reason, CommandState state) {
    CommandOutcome out = RefuseSiteCommand(kVerb, payload, reason);
    out.State = state;
    return ReplyJson(out);
}

} // namespace

THistorySearches::THistorySearches(TMqttClient& client, QString site, QString workDir,
                                   QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_workDir(std::move(workDir)) {
    m_pool.setMaxThreadCount(1);
    // A connection starts clean: the asker asks again.
    connect(&m_client, &TMqttClient::disconnected, this, [this] {
        m_queue.clear();
        if (m_onWay)
            done();
    });
    // Refused by the broker or not, the answer is no longer on its way.
    const auto sent = [this](int mid) {
        if (m_onWay == mid)
            done();
    };
    connect(&m_client, &TMqttClient::published, this, sent);
    connect(&m_client, &TMqttClient::publishRefused, this, sent);
}

THistorySearches::~THistorySearches() {
    // Its answer would come to an object that is gone.
    m_pool.waitForDone();
    HandOver::Take();
}

void THistorySearches::Take(const SiteRequest& request) {
    const Ask ask{request.serial, request.payload, request.answerTo};
    if (auto out = RefuseOutOfBounds(kVerb, request.payload))
        answer(ask, ReplyJson(*out));
    else if (request.retained)
        answer(ask, Refusal(request.payload, RetainedRefusal(), CommandState::Refused));
    else if (!m_running)
        run(ask);
    else if (m_queue.size() < kMaxQueued)
        m_queue.push_back(ask);
    else
        answer(ask, Refusal(request.payload, QStringLiteral("busy"), CommandState::Refused));
}

void THistorySearches::run(const Ask& ask) {
    HistoryPageAsk page;
    try {
        page = ParseHistoryPageAsk(ask.payload, ask.serial);
    } catch (const CommandRefused& e) {
        answer(ask, Refusal(ask.payload, QString::fromUtf8(e.what()), CommandState::Refused));
        return;
    }
    m_running = true;
    HandOver::Start(m_pool, [this, ask, page, workDir = m_workDir] {
        QByteArray json;
        QString error;
        try {
            json = HistoryPageJson(workDir, page);
        } catch (const std::exception& e) {
            error = ErrorText(e);
            json = Refusal(ask.payload, error, CommandState::Failed);
        }
        HandOver::Invoke(this, [this, ask, json, error] {
            if (!error.isEmpty())
                emit errorReport(error);
            m_onWay = answer(ask, json);
            // Not sent (the broker away): nothing to wait for.
            if (!m_onWay)
                done();
        });
    });
}

void THistorySearches::done() {
    m_running = false;
    m_onWay.reset();
    while (!m_running && !m_queue.empty()) {
        const Ask next = std::move(m_queue.front());
        m_queue.pop_front();
        run(next);
    }
}

std::optional<int> THistorySearches::answer(const Ask& ask, const QByteArray& json) {
    if (!ask.responseTo.topic.isEmpty())
        return m_client.Publish(ask.responseTo.topic, json, 1, false, &ask.responseTo,
                                kJsonContent);
    const QByteArray topic = ask.serial ? CtrlTopic(m_site, *ask.serial, "history/found")
                                        : SiteTopic(m_site, "history/found");
    return m_client.Publish(topic, json, 1, false, nullptr, kJsonContent);
}
