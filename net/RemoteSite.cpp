#include "net/RemoteSite.h"

#include "data/Ansi.h"
#include "data/WorkFiles.h"
#include "net/RemoteEdits.h"
#include "net/SiteTopics.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>
#include <stdexcept>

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
    : QObject(parent), m_settings(Identified(std::move(settings))), m_client(m_settings.mqtt) {
    // The logger's own status last: once it has come, every subscription stands.
    for (const char* leaf :
         {"+/status", "+/record", "+/event", "+/system", "+/reply", "+/history", "status"})
        m_client.Subscribe(SiteTopic(m_settings.site, leaf));
    connect(&m_client, &TMqttClient::message, this,
            [this](const QByteArray& topic, const QByteArray& payload, const MqttDelivery& d) {
                take(topic, payload, d.retained);
            });
    connect(&m_client, &TMqttClient::connected, this, &TRemoteSite::reachChanged);
    connect(&m_client, &TMqttClient::disconnected, this, [this] {
        // What the logger says is known again once the broker is back, and what it logged
        // meanwhile is asked for again.
        m_loggerUp = false;
        m_asked.clear();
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
    // Those without a position after those with one.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return static_cast<unsigned>(a.position) < static_cast<unsigned>(b.position);
    });
    return list;
}

const TRemoteController* TRemoteSite::Controller(std::uint16_t serial) const {
    const auto it = m_ctrls.find(serial);
    return it == m_ctrls.end() ? nullptr : &it->second;
}

void TRemoteSite::take(const QByteArray& topic, const QByteArray& payload, bool retained) {
    if (topic == SiteTopic(m_settings.site, "status")) {
        const bool up = payload == "online";
        // The logger has just connected, its commands subscribed: whatever was asked before
        // may have found it away.
        if (up && !retained) {
            m_asked.clear();
            for (const auto& [serial, c] : m_ctrls)
                askHistory(serial);
        }
        if (up != m_loggerUp) {
            m_loggerUp = up;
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
        takeRecord(serial, topic, payload);
    else if (t->verb == "event")
        takeEvent(serial, payload);
    else if (t->verb == "system")
        emit systemLine(serial, QString::fromUtf8(payload));
    else if (t->verb == "reply")
        takeReply(serial, payload);
    else if (t->verb == "history")
        takeHistory(serial, payload);
}

void TRemoteSite::takeStatus(std::uint16_t serial, const QByteArray& topic,
                             const QByteArray& payload) {
    const auto o = JsonObject(payload);
    if (!o) {
        emit problem(QStringLiteral("%1: the status is not a JSON object: %2")
                         .arg(QString::fromUtf8(topic), QString::fromUtf8(payload.left(80))));
        return;
    }
    TRemoteController& c = m_ctrls[serial];
    c.serial = serial;
    c.name = o->value(QStringLiteral("controller")).toString();
    c.online = o->value(QStringLiteral("state")).toString() == QLatin1String("online");
    c.position = o->value(QStringLiteral("position")).toInt(-1);
    const auto number = [&o](const char* key) -> std::optional<int> {
        const QJsonValue v = o->value(QLatin1String(key));
        return v.isDouble() ? std::optional<int>(v.toInt()) : std::nullopt;
    };
    c.in = number("in");
    c.out = number("out");
    // The event list shows every controller's day: asked once on each connection, as the
    // statuses come when our subscriptions stand.
    if (!m_asked.contains(serial))
        askHistory(serial);
    emit controllersChanged();
}

void TRemoteSite::takeRecord(std::uint16_t serial, const QByteArray& topic,
                             const QByteArray& payload) {
    if (payload.size() != static_cast<qsizetype>(sizeof(TSystemRec))) {
        // An empty one clears what the broker kept.
        if (!payload.isEmpty())
            emit problem(QStringLiteral("%1: %2 bytes, not the %3 of a system record; ignored")
                             .arg(QString::fromUtf8(topic))
                             .arg(payload.size())
                             .arg(sizeof(TSystemRec)));
        return;
    }
    auto rec = std::make_shared<TSystemRec>();
    std::memcpy(static_cast<void*>(rec.get()), payload.constData(), sizeof(TSystemRec));
    TRemoteController& c = m_ctrls[serial];
    const bool fresh = c.serial != serial || c.name.isEmpty();
    c.serial = serial;
    c.record = std::move(rec);
    if (fresh)
        emit controllersChanged();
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

void TRemoteSite::takeHistory(std::uint16_t serial, const QByteArray& payload) {
    // Its lines have no id: a line is shown as often as the log holds it.
    std::map<QString, int> inLog;
    Shown& s = shown(serial);
    for (const QByteArray& raw : payload.split('\n')) {
        QByteArray bytes = raw;
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.isEmpty())
            continue;
        const QString line = FromAnsi(bytes.toStdString());
        int& count = s.lineCount[line];
        if (++inLog[line] <= count)
            continue;
        ++count;
        emit eventLine(serial, line);
    }
}

void TRemoteSite::takeReply(std::uint16_t serial, const QByteArray& payload) {
    const auto o = JsonObject(payload);
    if (!o)
        return;
    const QString request = o->value(QStringLiteral("request")).toVariant().toString();
    if (!m_requests.contains(request))
        return;
    // Accepted and waiting are followed by a last answer.
    const QString state = o->value(QStringLiteral("state")).toString();
    if (state != QLatin1String("accepted") && state != QLatin1String("waiting"))
        m_requests.erase(request);
    emit replied(serial, ReplyText(*o));
}

void TRemoteSite::send(std::uint16_t serial, const char* verb, QJsonObject command) {
    const QString id = QStringLiteral("%1-%2").arg(m_settings.mqtt.clientId).arg(m_nextRequest++);
    command.insert(QStringLiteral("id"), id);
    const QByteArray topic = CtrlTopic(m_settings.site, serial, verb);
    if (!m_client.Publish(topic, QJsonDocument(command).toJson(QJsonDocument::Compact), 1, false))
        throw std::runtime_error(QStringLiteral("Not sent: the MQTT broker %1 cannot be reached; "
                                                "%2 is not changed")
                                     .arg(BrokerName(), SerialText(serial))
                                     .toStdString());
    m_requests.insert(id);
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
    m_asked.insert(serial);
    m_client.Publish(CtrlTopic(m_settings.site, serial, "history/get"), "{}", 1, false);
}
