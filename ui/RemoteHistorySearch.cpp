#include "ui/RemoteHistorySearch.h"

#include "events/HistoryFiles.h"
#include "events/HistoryScan.h"
#include "net/client/RemoteSite.h"
#include "net/site/HistoryPage.h"

#include <QDate>
#include <QJsonArray>
#include <QTimer>

#include <algorithm>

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
        if (searchingAny() && !m_site.BrokerUp()) {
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
    std::vector<QString> lines = m_site.Lines().Running();
    if (lines.empty())
        lines.push_back(QString());
    for (const QString& line : lines)
        m_lines[line] = {};
    for (const QString& line : lines)
        if (m_lines.count(line) != 0)
            ask(line, {});
}

void TRemoteHistorySearch::Stop() {
    m_lines.clear();
    m_state = State::Idle;
}

void TRemoteHistorySearch::ask(const QString& line, const QString& next) {
    LinePages& pages = m_lines[line];
    pages.next = next;
    QJsonObject request = HistoryPageRequest(m_query, kMaxPageRows, next);
    if (!line.isEmpty())
        request.insert(QStringLiteral("line"), line);
    try {
        pages.ask = m_site.SearchHistory(request);
    } catch (const std::exception& e) {
        emit failed(QString::fromUtf8(e.what()));
        end(State::Idle);
    }
}

void TRemoteHistorySearch::take(int asked, const QJsonObject& answer) {
    const auto it = std::find_if(m_lines.begin(), m_lines.end(),
                                 [asked](const auto& l) { return l.second.ask == asked; });
    if (it == m_lines.end())
        return;
    const QString line = it->first;
    it->second.ask.reset();
    const QString reason = answer.value(QStringLiteral("reason")).toString();
    if (reason == QLatin1String("busy")) {
        // Other windows' searches go first: this page is asked again in a moment.
        it->second.ask = -1;
        QTimer::singleShot(kBusyRetryMs, this, [this, line, next = it->second.next] {
            const auto l = m_lines.find(line);
            if (l != m_lines.end() && l->second.ask == -1)
                ask(line, next);
        });
        return;
    }
    if (answer.value(QStringLiteral("state")).toString() != QLatin1String("answered")) {
        const QString who = line.isEmpty() ? QStringLiteral("The logger")
                                           : QStringLiteral("The logger of line %1").arg(line);
        emit failed(QStringLiteral("%1 did not search: %2").arg(who, reason));
        end(State::Idle);
        return;
    }
    for (const QJsonValue skipped : answer.value(QStringLiteral("notices")).toArray())
        emit notice(skipped.toString());
    auto rows = std::make_shared<std::vector<HistoryRow>>();
    for (const QJsonValue v : answer.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = v.toObject();
        const auto serial = SerialFromText(row.value(QStringLiteral("serial")).toString());
        const QByteArray text = row.value(QStringLiteral("line")).toString().toUtf8();
        if (serial)
            AnyRow().Block(
                std::string_view(text.constData(), static_cast<std::size_t>(text.size())), *serial,
                m_last, *rows);
    }
    m_rows += rows->size();
    if (!rows->empty())
        emit found(rows);
    const bool more = answer.value(QStringLiteral("more")).toBool();
    ++m_pages;
    const int left = static_cast<int>(m_lines.size()) - (more ? 0 : 1);
    emit progress(m_pages, m_pages + left);
    if (more && m_rows < kMaxRows) {
        ask(line, answer.value(QStringLiteral("next")).toString());
        return;
    }
    m_lines.erase(line);
    if (more)
        emit notice(
            QStringLiteral("Only the first %1 events are shown: narrow the search").arg(m_rows));
    if (!m_lines.empty())
        return;
    // The logger's new lines follow when the range reaches today.
    end(LastDateOf(m_query) >= DateNumber(QDate::currentDate()) ? State::Following : State::Idle);
}

void TRemoteHistorySearch::end(State state) {
    m_lines.clear();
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
