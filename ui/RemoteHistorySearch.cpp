#include "ui/RemoteHistorySearch.h"

#include "events/HistoryFiles.h"
#include "events/HistoryScan.h"
#include "net/client/RemoteSite.h"
#include "net/site/HistoryPage.h"

#include <QDate>
#include <QJsonArray>
#include <QTimer>

namespace {

// Every row of a page: the fields are read from its line as the local search reads them.
const THistoryMatch& AnyRow() {
    static const THistoryMatch any{HistoryQuery{}};
    return any;
}

} // namespace

TRemoteHistorySearch::TRemoteHistorySearch(TRemoteSite& site, QObject* parent)
    : THistorySource(parent), m_site(site) {
    connect(&m_site, &TRemoteSite::historyFound, this, &TRemoteHistorySearch::take);
    connect(&m_site, &TRemoteSite::eventLine, this, &TRemoteHistorySearch::follow);
    // A page asked for when the broker went is not answered on the next connection.
    connect(&m_site, &TRemoteSite::reachChanged, this, [this] {
        if (m_ask && !m_site.BrokerUp()) {
            emit failed(QStringLiteral("The MQTT broker %1 went away during the search: search "
                                       "again once it is back")
                            .arg(m_site.BrokerName()));
            Stop();
            emit ended();
        }
    });
}

void TRemoteHistorySearch::Start(const HistoryQuery& query) {
    Stop();
    m_query = query;
    m_match.emplace(query);
    m_pages = 0;
    m_rows = 0;
    m_last = 0;
    m_state = State::Searching;
    ask({});
}

void TRemoteHistorySearch::Stop() {
    m_ask.reset();
    m_state = State::Idle;
}

void TRemoteHistorySearch::ask(const QString& next) {
    m_next = next;
    try {
        m_ask = m_site.SearchHistory(HistoryPageRequest(m_query, kMaxPageRows, next));
    } catch (const std::exception& e) {
        emit failed(QString::fromUtf8(e.what()));
        end(State::Idle);
    }
}

void TRemoteHistorySearch::take(int asked, const QJsonObject& answer) {
    if (m_ask != asked)
        return;
    m_ask.reset();
    const QString reason = answer.value(QStringLiteral("reason")).toString();
    if (reason == QLatin1String("busy")) {
        // Other windows' searches go first: this page is asked again in a moment.
        m_ask = -1;
        QTimer::singleShot(kBusyRetryMs, this, [this, next = m_next] {
            if (m_ask == -1)
                ask(next);
        });
        return;
    }
    if (answer.value(QStringLiteral("state")).toString() != QLatin1String("answered")) {
        emit failed(QStringLiteral("The logger did not search: %1").arg(reason));
        end(State::Idle);
        return;
    }
    for (const QJsonValue skipped : answer.value(QStringLiteral("notices")).toArray())
        emit notice(skipped.toString());
    auto rows = std::make_shared<std::vector<HistoryRow>>();
    for (const QJsonValue v : answer.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = v.toObject();
        const auto serial = SerialFromText(row.value(QStringLiteral("serial")).toString());
        const QByteArray line = row.value(QStringLiteral("line")).toString().toUtf8();
        if (serial)
            AnyRow().Block(
                std::string_view(line.constData(), static_cast<std::size_t>(line.size())), *serial,
                m_last, *rows);
    }
    m_rows += rows->size();
    if (!rows->empty())
        emit found(rows);
    const bool more = answer.value(QStringLiteral("more")).toBool();
    ++m_pages;
    emit progress(m_pages, more ? m_pages + 1 : m_pages);
    if (more && m_rows < kMaxRows) {
        ask(answer.value(QStringLiteral("next")).toString());
        return;
    }
    if (more)
        emit notice(
            QStringLiteral("Only the first %1 events are shown: narrow the search").arg(m_rows));
    // The logger's new lines follow when the range reaches today.
    end(LastDateOf(m_query) >= DateNumber(QDate::currentDate()) ? State::Following : State::Idle);
}

void TRemoteHistorySearch::end(State state) {
    m_ask.reset();
    m_state = state;
    if (state == State::Following)
        emit followingStarted();
    else
        emit ended();
}

void TRemoteHistorySearch::follow(std::uint16_t serial, const QString& line) {
    if (m_state != State::Following)
        return;
    const QByteArray bytes = line.toUtf8();
    auto rows = std::make_shared<std::vector<HistoryRow>>();
    m_match->Block(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                   serial, m_last, *rows);
    if (!rows->empty())
        emit found(rows);
}

std::vector<std::pair<std::uint16_t, QString>> TRemoteHistorySearch::Doors() const {
    std::vector<std::pair<std::uint16_t, QString>> doors;
    for (const TRemoteController& c : m_site.Controllers())
        doors.emplace_back(c.serial, c.name);
    return doors;
}
