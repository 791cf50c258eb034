/*
 * Puts a site's line session on an MQTT broker: system lines, logged events, a status per
 * controller and, with commands on, the controllers' records. The session's signals drive the
 * immediate traffic, and a timer picks up the changes that no signal announces. Each connection
 * publishes states and records afresh, while m_states and m_records hold what the client last
 * accepted, so that in between only changes go out. Stop publishes the site's offline status
 * before it stops the client.
 */
#include "net/SiteLink.h"

#include "data/Ansi.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"
#include "net/CommandHandler.h"
#include "net/EventPublisher.h"
#include "net/HaDiscovery.h"
#include "net/SiteTopics.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kStateCheckMs = 1000;

// For site north the client id becomes tarvik-north, unless the settings name one. The will makes
// the broker itself put offline on tarvik/north/status when the connection breaks without a
// goodbye.
MqttSettings WithIdentity(MqttSettings s, const QString& site) {
    // Fixed, so that the broker keeps the session (and the commands sent meanwhile) for the
    // next start.
    if (s.clientId.isEmpty())
        s.clientId = QStringLiteral("tarvik-%1").arg(site);
    s.willTopic = SiteTopic(site, "status");
    s.willPayload = "offline";
    return s;
}

QByteArray StateOf(const TfrmComms& comms, std::uint16_t serial, int position) {
    const TSystemRec& rec = comms.MainRec();
    // CtrlFound alone is not enough: the comms object may be serving another serial, and the
    // record's pointers would then be told under the wrong controller.
    const bool online = comms.CtrlFound() != 0 && comms.ServedSerial() == serial;
    QJsonObject o{{"state", online ? "online" : "offline"},
                  {"serial", SerialText(serial)},
                  {"controller", FromAnsi(rec.Name.str())},
                  {"position", position}};
    if (online) {
        o.insert("in", rec.BufIn);
        o.insert("out", rec.BufOut);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// m_client is built from m_settings, not from the moved-from parameter, so m_settings has to be
// declared before it.
TSiteLink::TSiteLink(TLineSession& session, SiteSettings settings, QString workDir, QObject* parent)
    : QObject(parent), m_session(session), m_settings(std::move(settings)),
      m_workDir(std::move(workDir)), m_client(WithIdentity(m_settings.mqtt, m_settings.site)) {
    connect(&m_client, &TMqttClient::connected, this, &TSiteLink::onConnected);
    connect(&m_client, &TMqttClient::disconnected, this, [this](const QString& cause) {
        m_states.clear();
        m_records.clear();
        // Only the first loss is reported; m_away stays set until onConnected clears it, so
        // further disconnected signals stay quiet.
        if (m_away)
            return;
        m_away = true;
        emit brokerState(
            QStringLiteral("MQTT broker %1 away: %2").arg(BrokerName(m_settings.mqtt), cause),
            false);
    });
    // Commands turned off by an ACL are not silent; tried again at every connection.
    connect(&m_client, &TMqttClient::subscriptionRefused, this,
            [this](const QByteArray& filter, const QString& reason) {
                // insert tells whether the filter is new, so each one is reported once in the
                // link's life, however often the broker refuses it.
                if (m_refusedFilters.insert(filter).second)
                    emit errorReport(
                        QStringLiteral("MQTT broker refused the subscription to %1: %2")
                            .arg(QString::fromUtf8(filter), reason));
            });
    connect(&m_session, &TLineSession::systemLine, this,
            [this](std::uint16_t serial, const QByteArray& line) {
                m_client.Publish(CtrlTopic(m_settings.site, serial, "system"),
                                 FromAnsi(line.toStdString()).toUtf8(), 1, false);
            });
    if (m_settings.commands) {
        m_commands = std::make_unique<TCommandHandler>(m_client, m_session, m_settings.site);
        connect(m_commands.get(), &TCommandHandler::errorReport, this, &TSiteLink::errorReport);
    }
    m_events =
        std::make_unique<TEventPublisher>(m_client, m_settings.site, m_workDir, m_session.Clock());
    connect(m_events.get(), &TEventPublisher::errorReport, this, &TSiteLink::errorReport);
    // Published now, before the next exchange holds the thread.
    connect(&m_session, &TLineSession::linesLogged, this, [this](std::uint16_t serial) {
        // A serial the publisher does not follow yet is taken up first, so that Poll finds it.
        if (!m_events->Follows(serial))
            followAll();
        m_events->Poll(serial);
    });
    m_stateTmr.setInterval(kStateCheckMs);
    // Also a renamed controller, and the older day files the outbox looks at once a second.
    connect(&m_stateTmr, &QTimer::timeout, this, [this] {
        followAll();
        m_events->Poll();
        publishStates(false);
    });
}

// Defined here because the unique_ptr members need the complete handler and publisher types to
// delete them.
TSiteLink::~TSiteLink() = default;

void TSiteLink::Start() {
    // The controllers are followed before the client starts, so the publisher knows them by the
    // time a connection comes.
    followAll();
    m_client.Start();
    m_stateTmr.start();
}

void TSiteLink::followAll() {
    for (const auto& c : m_session.Controllers())
        m_events->Follow(c.serial, FromAnsi(c.comms->MainRec().Name.str()));
}

void TSiteLink::Stop() {
    m_stateTmr.stop();
    m_events->SaveCursors();
    // MQTT brokers drop the will at a normal disconnect, so the offline status has to be published
    // while the client is still connected.
    if (m_client.Connected())
        m_client.Publish(SiteTopic(m_settings.site, "status"), "offline", 1, true);
    m_client.Stop();
}

void TSiteLink::onConnected() {
    // Read before it is cleared below: the return is told only when m_away was set.
    if (m_away)
        emit brokerState(QStringLiteral("MQTT broker %1 back").arg(BrokerName(m_settings.mqtt)),
                         true);
    m_away = false;
    m_client.Publish(SiteTopic(m_settings.site, "status"), "online", 1, true);
    if (m_settings.haDiscovery)
        publishDiscovery();
    publishStates(true);
}

void TSiteLink::publishStates(bool all) {
    if (!m_client.Connected())
        return;
    if (all)
        m_states.clear();
    for (const auto& c : m_session.Controllers()) {
        // Only a record that discovery loaded or made is the controller's.
        if (m_settings.commands && c.comms->ServedSerial() == c.serial)
            publishRecord(c.serial, c.comms->MainRec(), all);
        const QByteArray state = StateOf(*c.comms, c.serial, c.position);
        // A new serial starts with an empty entry, which no JSON text equals, so its first state
        // is sent.
        auto& held = m_states[c.serial];
        if (held == state)
            continue;
        // held changes only when Publish took the message; otherwise the next tick, a second
        // later, finds the difference again and retries.
        if (m_client.Publish(CtrlTopic(m_settings.site, c.serial, "status"), state, 1, true))
            held = state;
    }
}

void TSiteLink::publishRecord(std::uint16_t serial, const TSystemRec& rec, bool all) {
    // The pointers and the line's state change with every event; the status tells them.
    auto masked = std::make_unique<TSystemRec>(rec);
    masked->Online = masked->Retries = 0;
    masked->BufIn = masked->BufOut = 0;
    const QByteArray bytes(reinterpret_cast<const char*>(masked.get()), sizeof(TSystemRec));
    QByteArray& held = m_records[serial];
    // If BufIn moves from 10 to 11 the masked copies are equal and nothing is sent. If the name
    // changes they differ, and the record goes out whole, with its current pointers.
    if (!all && held == bytes)
        return;
    const QByteArray whole(reinterpret_cast<const char*>(&rec), sizeof(TSystemRec));
    if (m_client.Publish(CtrlTopic(m_settings.site, serial, "record"), whole, 1, true))
        held = bytes;
}

void TSiteLink::publishDiscovery() {
    for (const auto& c : m_session.Controllers()) {
        const QString name = FromAnsi(c.comms->MainRec().Name.str());
        for (const auto& [topic, payload] : HaDiscoveryMessages(m_settings.site, c.serial, name))
            m_client.Publish(topic, payload, 1, true);
    }
}
