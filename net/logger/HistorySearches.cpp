/*
 * Reads each search request into a page ask, lets the answer queue say when it runs, reads the
 * logs on a pool thread and hands the finished JSON back to this object to be published. The queue
 * learns the message id of a page on its way through OnWay, and the client's signals bring that id
 * back as settled. A refusal never enters the queue: Take publishes it straight away.
 */
#include "net/logger/HistorySearches.h"

#include "data/IoError.h"
#include "engine/HandOver.h"
#include "net/logger/SiteCommand.h"
#include "net/site/CommandFields.h"
#include "net/site/HistoryPage.h"
#include "net/site/SiteTopics.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr char kVerb[] = "history/search";

// RefuseSiteCommand leaves the state at Refused, so the caller's state is put in afterwards; run
// uses this to answer Failed in the same form.
QByteArray Refusal(const QJsonValue& id, const QString& reason, CommandState state) {
    CommandOutcome out = RefuseSiteCommand(kVerb, id, reason);
    out.State = state;
    return ReplyJson(out);
}

} // namespace

THistorySearches::THistorySearches(TMqttClient& client, QString site, QString workDir,
                                   QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_workDir(std::move(workDir)),
      m_answers([this](const Ask& ask) { run(ask); }) {
    m_pool.setMaxThreadCount(1);
    connect(&m_client, &TMqttClient::disconnected, this, [this] { m_answers.Drop(); });
    // Both signals go to Settled, so an answer the broker refuses is reported as finished just
    // like one it takes.
    connect(&m_client, &TMqttClient::published, this, [this](int mid) { m_answers.Settled(mid); });
    connect(&m_client, &TMqttClient::publishRefused, this,
            [this](int mid) { m_answers.Settled(mid); });
}

THistorySearches::~THistorySearches() {
    // Its answer would come to an object that is gone.
    m_pool.waitForDone();
    HandOver::Take();
}

void THistorySearches::Take(const SiteRequest& request) {
    // The asker is filled in before anything is parsed, since a refusal needs its address too.
    Ask ask{{request.serial, request.answerTo}, {}};
    QString refusal = request.refusal;
    if (refusal.isEmpty()) {
        try {
            ask.page =
                ParseHistoryPageAsk(TCommandFields(request.body), request.id, request.serial);
        } catch (const CommandRefused& e) {
            refusal = QString::fromUtf8(e.what());
        }
    }
    if (refusal.isEmpty() && !m_answers.Offer(ask))
        refusal = QStringLiteral("busy");
    if (!refusal.isEmpty())
        answer(ask.asker, Refusal(request.id, refusal, CommandState::Refused));
}

void THistorySearches::run(const Ask& ask) {
    // The worker gets its own copies of the ask and the folder, so it reads no member of this
    // object from the pool thread.
    HandOver::Start(m_pool, [this, ask, workDir = m_workDir] {
        QByteArray json;
        QString error;
        try {
            json = HistoryPageJson(workDir, ask.page);
        } catch (const std::exception& e) {
            // The text also marks the failure: the hand-over reports an error exactly when it is
            // not empty, and the asker gets an answer either way.
            error = ErrorText(e);
            json = Refusal(ask.page.request, error, CommandState::Failed);
        }
        HandOver::Invoke(this, [this, ask, json, error] {
            if (!error.isEmpty())
                emit errorReport(error);
            m_answers.OnWay(answer(ask.asker, json));
        });
    });
}

std::optional<int> THistorySearches::answer(const Asker& asker, const QByteArray& given) {
    QByteArray json = given;
    // The line is added here because pages and refusals both pass through, so neither needs to
    // know of it.
    if (!m_line.isEmpty()) {
        QJsonObject o = QJsonDocument::fromJson(given).object();
        o.insert(QStringLiteral("line"), m_line);
        json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    if (!asker.responseTo.topic.isEmpty())
        return m_client.Publish(asker.responseTo.topic, json, 1, false, &asker.responseTo,
                                kJsonContent);
    const QByteArray topic = asker.serial ? CtrlTopic(m_site, *asker.serial, "history/found")
                                          : SiteTopic(m_site, "history/found");
    return m_client.Publish(topic, json, 1, false, nullptr, kJsonContent);
}
