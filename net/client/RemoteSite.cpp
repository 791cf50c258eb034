#include "net/client/RemoteSite.h"

#include "data/WorkFiles.h"
#include "events/LogLine.h"
#include "net/client/Correlation.h"
#include "net/client/RemoteEdits.h"
#include "net/site/DayLog.h"
#include "net/site/SiteTopics.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Named apart from the logger's client and from every other window, which the broker would
// otherwise drop: a client_id of tarvik.conf is the logger's. A window keeps no session.
SiteSettings Identified(SiteSettings s) {
    static int made = 0;
    s.mqtt.clientId = QStringLiteral("tarvik-attach-%1-%2-%3")
                          .arg(s.site)
                          .arg(QCoreApplication::applicationPid())
                          .arg(++made);
    s.mqtt.sessionExpirySeconds = 0;
    // The largest message the logger sends is a day's log: the broker drops a bigger one.
    s.mqtt.maxPacketBytes = static_cast<int>(kMaxDayLogAnswer) + (64 << 10);
    return s;
}

std::optional<QJsonObject> JsonObject(const QByteArray& payload) {
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// "set/users: accepted", "set/users: refused: <reason>", "set/card position 7: taken".
QString ReplyText(const QJsonObject& reply) {
    QString text = reply.value(QStringLiteral("command")).toString();
    if (reply.contains(QStringLiteral("position")))
        text += QStringLiteral(" position %1").arg(reply.value(QStringLiteral("position")).toInt());
    text += QStringLiteral(": ") + reply.value(QStringLiteral("state")).toString();
    if (reply.contains(QStringLiteral("reason")))
        text += QStringLiteral(": ") + reply.value(QStringLiteral("reason")).toString();
    return text;
}

} // namespace

TRemoteSite::TRemoteSite(SiteSettings settings, QObject* parent)
    : QObject(parent), m_settings(Identified(std::move(settings))), m_client(m_settings.mqtt),
      m_lines(m_settings.site),
      // Below the account's name when it has one, so that a broker ACL can give each account its
      // own (a client id of ours is not the one the broker knows when it takes the user name).
      m_answers(AnswersTopic(m_settings.site, m_settings.mqtt.username, m_settings.mqtt.clientId,
                             "history")) {
    // The logger's own status last: once it has come, every subscription stands.
    m_client.Subscribe(m_answers);
    // A record is taken only retained, as the logger publishes it.
    m_client.Subscribe(SiteTopic(m_settings.site, "+/record"), 1, true);
    // The answers to our commands come on our own topic too: the shared reply topics, which
    // anyone may write to under a request id read there, are not taken.
    for (const char* leaf : {"+/status", "+/event", "+/system", "status"})
        m_client.Subscribe(SiteTopic(m_settings.site, leaf));
    m_client.Subscribe(LineStatusFilter(m_settings.site));
    connect(&m_client, &TMqttClient::message, this,
            [this](const QByteArray& topic, const QByteArray& payload, const MqttDelivery& d) {
                if (topic == m_answers)
                    takeAnswer(payload, d.responseTo.correlation);
                else
                    take(topic, payload, d.retained);
            });
    m_askLater.setSingleShot(true);
    connect(&m_askLater, &QTimer::timeout, this, [this] {
        m_holdAsks = false;
        askWaiting();
    });
    connect(&m_client, &TMqttClient::connected, this, [this] {
        // What was logged while we were away is in the days, asked for again after a back-off
        // with jitter; the statuses that come meanwhile do not ask at once.
        if (m_wasConnected) {
            m_holdAsks = true;
            const auto ms = static_cast<int>(m_backoffMs / 2 +
                                             QRandomGenerator::global()->bounded(m_backoffMs / 2));
            m_askLater.start(ms);
            m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
        }
        m_wasConnected = true;
        m_announced = Announced::Waiting;
        m_announceWait.start(kAnnounceWaitMs);
        emit reachChanged();
    });
    m_announceWait.setSingleShot(true);
    connect(&m_announceWait, &QTimer::timeout, this, [this] {
        if (m_announced != Announced::Waiting)
            return;
        m_announced = Announced::No;
        emit reachChanged();
    });
    connect(&m_client, &TMqttClient::disconnected, this, [this] {
        // What the logger says is known again once the broker is back.
        m_loggerUp = false;
        m_announced = Announced::Waiting;
        m_announceWait.stop();
        m_askLater.stop();
        for (auto& [serial, ask] : m_days)
            ask = DayAsk::None;
        emit reachChanged();
    });
}

TRemoteSite::~TRemoteSite() = default;

void TRemoteSite::Start() {
    m_client.Start();
}

void TRemoteSite::Stop() {
    m_client.Stop();
}

QString TRemoteSite::BrokerName() const {
    return ::BrokerName(m_settings.mqtt);
}

std::vector<TRemoteController> TRemoteSite::Controllers() const {
    std::vector<TRemoteController> list;
    for (const auto& [serial, c] : m_ctrls)
        list.push_back(c);
    // By line; those without a position after those with one.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (a.line != b.line)
            return a.line < b.line;
        return static_cast<unsigned>(a.position) < static_cast<unsigned>(b.position);
    });
    return list;
}

const TRemoteController* TRemoteSite::Controller(std::uint16_t serial) const {
    const auto it = m_ctrls.find(serial);
    return it == m_ctrls.end() ? nullptr : &it->second;
}

void TRemoteSite::take(const QByteArray& topic, const QByteArray& payload, bool retained) {
    if (m_lines.Take(topic, payload)) {
        // The site is up while any of its lines is.
        const bool up = m_lines.Online();
        // The logger has just connected, its commands subscribed: an ask not answered yet may
        // have found it away.
        if (up && !retained) {
            for (auto& [serial, ask] : m_days)
                if (ask == DayAsk::Asked)
                    ask = DayAsk::None;
            askWaiting();
        }
        // An empty message clears the status: as if none had been there.
        bool any = false;
        for (const auto& [line, state] : m_lines.Lines())
            any = any || state != QLatin1String("gone");
        const Announced announced = any ? Announced::Yes : Announced::No;
        if (up != m_loggerUp || announced != m_announced || !retained) {
            m_loggerUp = up;
            m_announced = announced;
            emit reachChanged();
        }
        return;
    }
    const auto t = ParseCommandTopic(m_settings.site, topic);
    if (!t)
        return;
    const std::uint16_t serial = t->serial;
    if (t->verb == "status")
        takeStatus(serial, topic, payload);
    else if (t->verb == "record")
        takeRecord(serial, topic, payload, retained);
    else if (t->verb == "event")
        takeEvent(serial, payload);
    else if (t->verb == "system")
        emit systemLine(serial, QString::fromUtf8(payload));
}

void TRemoteSite::takeStatus(std::uint16_t serial, const QByteArray& topic,
                             const QByteArray& payload) {
    const TRemoteController* known = Controller(serial);
    TRemoteController read = known ? *known : TRemoteController{};
    if (const auto wrong = ReadStatus(topic, payload, read)) {
        emit problem(*wrong);
        return;
    }
    read.serial = serial;
    const auto [it, fresh] = m_ctrls.try_emplace(serial);
    const TRemoteController was = std::exchange(it->second, std::move(read));
    const TRemoteController& c = it->second;
    // The event list shows every controller's day: asked once on each connection, as the
    // statuses come when our subscriptions stand.
    if (m_days.try_emplace(serial, DayAsk::None).second && !m_holdAsks)
        askHistory(serial);
    if (fresh || c.name != was.name || c.online != was.online || c.position != was.position ||
        c.line != was.line || c.in != was.in || c.out != was.out)
        emit controllerChanged(serial);
}

void TRemoteSite::takeRecord(std::uint16_t serial, const QByteArray& topic,
                             const QByteArray& payload, bool retained) {
    TRecordRead read = ReadRecord(serial, topic, payload, retained);
    if (!read.record) {
        if (!read.problem.isEmpty())
            emit problem(read.problem);
        return;
    }
    const auto [it, fresh] = m_ctrls.try_emplace(serial);
    it->second.serial = serial;
    it->second.record = std::move(read.record);
    if (fresh)
        emit controllerChanged(serial);
    emit recordChanged(serial);
}

TRemoteSite::Shown& TRemoteSite::shown(std::uint16_t serial) {
    const QDate today = QDate::currentDate();
    if (today != m_shownDay) {
        m_shown.clear();
        m_shownDay = today;
    }
    return m_shown[serial];
}

void TRemoteSite::takeEvent(std::uint16_t serial, const QByteArray& payload) {
    const auto o = JsonObject(payload);
    if (!o)
        return;
    Shown& s = shown(serial);
    // At least once: a repeat carries the id it came with.
    const QString id = o->value(QStringLiteral("id")).toVariant().toString();
    if (!id.isEmpty() && !s.ids.insert(id).second)
        return;
    const QString line = o->value(QStringLiteral("line")).toString();
    // A history answered between the logging and the publishing has shown it already.
    int& count = s.lineCount[line];
    if (++s.eventCount[line] <= count)
        return;
    ++count;
    emit eventLine(serial, line);
}

void TRemoteSite::takeAnswer(const QByteArray& payload, const QByteArray& correlation) {
    const auto it = m_awaited.find(correlation);
    if (it == m_awaited.end())
        return; // not ours, or given up
    const Awaited awaited = it->second;
    bool last = true;
    if (awaited.kind == Awaited::Kind::Command) {
        const auto o = JsonObject(payload);
        const QString state = o ? o->value(QStringLiteral("state")).toString() : QString();
        // Accepted and waiting are followed by a last answer.
        last = state != QLatin1String("accepted") && state != QLatin1String("waiting");
    }
    if (last) {
        m_awaited.erase(it);
        std::erase(m_awaitedOrder, correlation);
    }
    switch (awaited.kind) {
    case Awaited::Kind::Command:
        takeReply(awaited.serial, payload);
        break;
    case Awaited::Kind::Day:
        takeHistory(awaited.serial, payload);
        break;
    case Awaited::Kind::Search:
        if (const auto o = JsonObject(payload))
            emit historyFound(awaited.search, *o);
        break;
    }
}

QByteArray TRemoteSite::requestTopic(std::optional<std::uint16_t> serial, const char* verb) const {
    // Logged in with a user name: under the account's level, where the broker lets no other
    // account send and the logger names us in its trail.
    return RequestTopicOf(m_settings.site, m_settings.mqtt.username, serial, verb);
}

bool TRemoteSite::request(const QByteArray& topic, const QByteArray& payload,
                          const Awaited& awaited) {
    MqttResponseTo to{m_answers, NewCorrelation()};
    to.request = true;
    if (!m_client.Publish(topic, payload, 1, false, &to))
        return false;
    while (m_awaitedOrder.size() >= kMaxAwaited) {
        m_awaited.erase(m_awaitedOrder.front());
        m_awaitedOrder.pop_front();
    }
    m_awaited[to.correlation] = awaited;
    m_awaitedOrder.push_back(to.correlation);
    return true;
}

void TRemoteSite::takeHistory(std::uint16_t serial, const QByteArray& payload) {
    const auto it = m_days.find(serial);
    if (it == m_days.end())
        return;
    // A log line starts with its stamp; a JSON object is the logger's refusal ("busy").
    if (payload.startsWith('{')) {
        it->second = DayAsk::None;
        if (!m_askLater.isActive()) {
            m_askLater.start(m_backoffMs / 2 +
                             QRandomGenerator::global()->bounded(m_backoffMs / 2));
            m_backoffMs = std::min(m_backoffMs * 2, kMaxBackoffMs);
        }
        return;
    }
    it->second = DayAsk::Answered;
    m_backoffMs = kFirstBackoffMs;
    // Its lines have no id: a line is shown as often as the log holds it.
    QHash<QString, int> inLog;
    Shown& s = shown(serial);
    QStringList lines;
    for (const QByteArray& raw : payload.split('\n')) {
        QByteArray bytes = raw;
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.isEmpty())
            continue;
        // UTF-8; a logger of before read as Windows-1252.
        QString line = LogLineText(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        int& count = s.lineCount[line];
        if (++inLog[line] <= count)
            continue;
        ++count;
        lines.push_back(std::move(line));
    }
    if (!lines.isEmpty())
        emit eventLines(serial, lines);
}

void TRemoteSite::takeReply(std::uint16_t serial, const QByteArray& payload) {
    if (const auto o = JsonObject(payload))
        emit replied(serial, ReplyText(*o));
}

void TRemoteSite::send(std::uint16_t serial, const char* verb, QJsonObject command) {
    // The id names the command in the logger's trail; the correlation tells its answers.
    const QString id = QStringLiteral("%1-%2").arg(m_settings.mqtt.clientId).arg(m_nextRequest++);
    command.insert(QStringLiteral("id"), id);
    if (!request(requestTopic(serial, verb), QJsonDocument(command).toJson(QJsonDocument::Compact),
                 {Awaited::Kind::Command, serial, 0}))
        throw std::runtime_error(QStringLiteral("Not sent: the MQTT broker %1 cannot be reached; "
                                                "%2 is not changed")
                                     .arg(BrokerName(), SerialText(serial))
                                     .toStdString());
}

void TRemoteSite::SendUsers(std::uint16_t serial, const TUsersEdit& edit) {
    QJsonObject command = UsersCommand(edit);
    if (!command.value(QStringLiteral("positions")).toArray().isEmpty())
        send(serial, "set/users", std::move(command));
}

void TRemoteSite::SendSettings(std::uint16_t serial, const TSystemRec& base,
                               const TSystemRec& work) {
    QJsonObject command = SettingsCommand(base, work);
    if (!command.isEmpty())
        send(serial, "set/settings", std::move(command));
}

void TRemoteSite::askHistory(std::uint16_t serial) {
    if (request(requestTopic(serial, "history/get"), "{}", {Awaited::Kind::Day, serial, 0}))
        m_days[serial] = DayAsk::Asked;
}

void TRemoteSite::askWaiting() {
    if (m_holdAsks)
        return;
    for (auto& [serial, ask] : m_days)
        if (ask == DayAsk::None)
            askHistory(serial);
}

int TRemoteSite::SearchHistory(const QJsonObject& request) {
    const int ask = m_nextSearch++;
    if (!this->request(requestTopic(std::nullopt, "history/search"),
                       QJsonDocument(request).toJson(QJsonDocument::Compact),
                       {Awaited::Kind::Search, 0, ask}))
        throw std::runtime_error(
            QStringLiteral("Not searched: the MQTT broker %1 cannot be reached")
                .arg(BrokerName())
                .toStdString());
    return ask;
}
