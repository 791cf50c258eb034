#include "net/logger/SiteLink.h"

#include "data/Ansi.h"
#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/ReplaceFile.h"
#include "engine/LineSession.h"
#include "net/logger/AclHandler.h"
#include "net/logger/CommandHandler.h"
#include "net/logger/DoorStates.h"
#include "net/logger/EventPublisher.h"
#include "net/logger/HaDiscovery.h"
#include "net/logger/SiteRequest.h"
#include "net/site/SiteTopics.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

constexpr int kStateCheckMs = 1000;

#ifdef TARVIK_VERSION_TEXT
constexpr char kVersionText[] = TARVIK_VERSION_TEXT;
#else
constexpr char kVersionText[] = "";
#endif

// The key whose clearing the broker has now taken whole: mid was the last of its messages.
template <class Key> std::optional<Key> ClearedBy(std::map<int, Key>& clearing, int mid) {
    const auto it = clearing.find(mid);
    if (it == clearing.end())
        return std::nullopt;
    const Key key = it->second;
    clearing.erase(it);
    for (const auto& [other, k] : clearing)
        if (k == key)
            return std::nullopt;
    return key;
}

QString RetainedFileName(const QString& workDir) {
    return QDir(workDir).filePath(QStringLiteral("Systems/published.txt"));
}

MqttSettings WithIdentity(MqttSettings s, const QString& site, const QString& line) {
    // Fixed, so that the broker keeps the session (and the commands sent meanwhile) for the
    // next start; one per line, or the loggers of a site would take each other's session.
    if (s.clientId.isEmpty())
        s.clientId = line.isEmpty() ? QStringLiteral("tarvik-%1").arg(site)
                                    : QStringLiteral("tarvik-%1-%2").arg(site, line);
    // The largest command with its topic and MQTT 5 properties: the broker drops a bigger one
    // before it reaches the logger's memory.
    s.maxPacketBytes = static_cast<int>(kMaxLargePayload) + (64 << 10);
    // A line's will is its own: the site is online while any of its lines is.
    s.willTopic = StatusTopic(site, line);
    s.willPayload = "offline";
    return s;
}

QByteArray StateOf(const TLineSession::ServedController& c, const QJsonObject& commands,
                   const QString& line) {
    const TSystemRec& rec = *c.rec;
    const bool online = c.found && c.loaded == c.serial;
    QJsonObject o{{"state", online ? "online" : "offline"},
                  {"serial", SerialText(c.serial)},
                  {"controller", FromAnsi(rec.Name.str())},
                  {"position", c.position}};
    if (!line.isEmpty())
        o.insert("line", line);
    if (online) {
        o.insert("in", rec.BufIn);
        o.insert("out", rec.BufOut);
    }
    for (auto it = commands.begin(); it != commands.end(); ++it)
        o.insert(it.key(), it.value());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

TSiteLink::TSiteLink(TLineSession& session, SiteSettings settings, QString workDir, QObject* parent)
    : QObject(parent), m_session(session), m_settings(std::move(settings)),
      m_workDir(std::move(workDir)),
      m_client(WithIdentity(m_settings.mqtt, m_settings.site, m_settings.line)) {
    connect(&m_client, &TMqttClient::connected, this, &TSiteLink::onConnected);
    connect(&m_client, &TMqttClient::disconnected, this, [this](const QString& cause) {
        m_states.clear();
        m_records.clear();
        m_clearing.clear(); // sent again at the next connection
        m_clearingLines.clear();
        m_offered.clear();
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
                if (m_refusedFilters.insert(filter).second)
                    emit errorReport(
                        QStringLiteral("MQTT broker refused the subscription to %1: %2")
                            .arg(QString::fromUtf8(filter), reason));
                if (m_refusedNow.insert(filter).second)
                    publishStates(false);
            });
    connect(&m_client, &TMqttClient::published, this, [this](int mid) {
        if (const auto line = ClearedBy(m_clearingLines, mid)) {
            m_lines.erase(*line);
            saveRetained();
        } else if (const auto key = ClearedBy(m_clearing, mid)) {
            m_retained.erase(*key);
            m_discovery.erase(*key);
            saveRetained();
        }
    });
    loadRetained();
    connect(&m_session, &TLineSession::systemLine, this,
            [this](std::uint16_t serial, const QByteArray& line) {
                m_client.Publish(CtrlTopic(m_settings.site, serial, "system"),
                                 FromAnsi(line.toStdString()).toUtf8(), 1, false);
            });
    if (m_settings.commands) {
        m_commands = std::make_unique<TCommandHandler>(m_client, m_session, m_settings.site,
                                                       m_settings.journalEvents);
        m_commands->SetLine(m_settings.line);
        connect(m_commands.get(), &TCommandHandler::errorReport, this, &TSiteLink::errorReport);
        connect(m_commands.get(), &TCommandHandler::commandError, this, &TSiteLink::commandError);
        connect(&m_commands->Acl(), &TAclHandler::errorReport, this, &TSiteLink::errorReport);
    }
    m_events =
        std::make_unique<TEventPublisher>(m_client, m_settings.site, m_workDir, m_session.Clock());
    connect(m_events.get(), &TEventPublisher::errorReport, this, &TSiteLink::errorReport);
    m_doors =
        std::make_unique<TDoorStates>(m_client, m_settings.site, m_workDir, m_settings.haNames);
    connect(m_doors.get(), &TDoorStates::errorReport, this, &TSiteLink::errorReport);
    m_events->OnEvent = [this](std::uint16_t serial, const QByteArray& payload) {
        noteRetained(serial);
        m_doors->Take(serial, payload);
    };
    // Published now, before the next exchange holds the thread.
    connect(&m_session, &TLineSession::linesLogged, this, [this](std::uint16_t serial) {
        if (!m_events->Follows(serial))
            followAll();
        m_events->Poll(serial);
    });
    if (!m_settings.line.isEmpty()) {
        // The other lines' doors: a door belongs to one line.
        m_client.Subscribe(SiteTopic(m_settings.site, "lines/+/doors"));
        connect(&m_client, &TMqttClient::message, this, &TSiteLink::otherDoors);
    }
    m_stateTmr.setInterval(kStateCheckMs);
    // Also a renamed controller, and the older day files the outbox looks at once a second.
    connect(&m_stateTmr, &QTimer::timeout, this, [this] {
        followAll();
        m_events->Poll();
        publishStates(false);
        publishDoors();
        if (m_settings.haDiscovery)
            publishDiscovery();
    });
}

TSiteLink::~TSiteLink() = default;

void TSiteLink::Start() {
    followAll();
    m_client.Start();
    m_stateTmr.start();
}

void TSiteLink::followAll() {
    for (const auto& c : m_session.Controllers())
        m_events->Follow(c.serial, FromAnsi(c.rec->Name.str()));
}

void TSiteLink::otherDoors(const QByteArray& topic, const QByteArray& payload) {
    const auto line = LineOfTopic(m_settings.site, topic, "doors");
    if (!line || *line == m_settings.line)
        return;
    std::set<std::uint16_t> served;
    for (const auto& c : m_session.Controllers())
        served.insert(c.serial);
    for (const QJsonValue v : QJsonDocument::fromJson(payload).array()) {
        bool ok = false;
        const uint serial = v.toString().toUInt(&ok, 16);
        if (!ok || served.count(static_cast<std::uint16_t>(serial)) == 0 ||
            !m_twice.insert({static_cast<std::uint16_t>(serial), *line}).second)
            continue;
        emit errorReport(
            QStringLiteral("Controller %1 is served by line %2 as well as by this line %3: a door "
                           "belongs to one line; take it out of one ctrls.txt")
                .arg(SerialText(static_cast<std::uint16_t>(serial)), *line, m_settings.line));
    }
}

void TSiteLink::publishDoors() {
    // The line's doors, for the other lines to find a serial listed twice.
    if (m_settings.line.isEmpty())
        return;
    QJsonArray doors;
    for (const auto& c : m_session.Controllers())
        doors.append(SerialText(c.serial));
    const QByteArray list = QJsonDocument(doors).toJson(QJsonDocument::Compact);
    if (list != m_doorsHeld &&
        m_client.Publish(LineTopic(m_settings.site, m_settings.line, "doors"), list, 1, true))
        m_doorsHeld = list;
}

void TSiteLink::Stop() {
    m_stateTmr.stop();
    // The line's last drain logged on its own thread; its news has not come yet. Published now,
    // before the connection ends.
    m_events->Poll();
    m_events->SaveCursors();
    if (m_client.Connected()) {
        // The line has stopped: a status left online would outlive the logger.
        for (auto c : m_session.Controllers()) {
            c.found = false;
            m_client.Publish(CtrlTopic(m_settings.site, c.serial, "status"),
                             StateOf(c, commandsState(), m_settings.line), 1, true);
        }
        m_client.Publish(StatusTopic(m_settings.site, m_settings.line), "offline", 1, true);
    }
    m_client.Stop();
}

void TSiteLink::onConnected() {
    if (m_away)
        emit brokerState(QStringLiteral("MQTT broker %1 back").arg(BrokerName(m_settings.mqtt)),
                         true);
    m_away = false;
    m_refusedNow.clear(); // asked again on this connection
    noteRetained(kSiteItself);
    if (!m_settings.line.isEmpty() && m_lines.insert({m_settings.site, m_settings.line}).second)
        saveRetained();
    m_client.Publish(StatusTopic(m_settings.site, m_settings.line), "online", 1, true);
    m_doorsHeld.clear();
    publishDoors();
    clearStale();
    if (m_settings.haDiscovery)
        publishDiscovery();
    publishStates(true);
    std::set<std::uint16_t> served;
    for (const auto& c : m_session.Controllers())
        served.insert(c.serial);
    m_doors->PublishAll(served);
}

QJsonObject TSiteLink::commandsState() const {
    // With commands on, the statuses say whether the broker lets them through.
    QJsonObject commands;
    if (m_settings.commands) {
        commands.insert("commands", m_refusedNow.empty() ? "on" : "refused");
        QJsonArray refused;
        for (const QByteArray& filter : m_refusedNow)
            refused.append(QString::fromUtf8(filter));
        if (!refused.isEmpty())
            commands.insert("refused", refused);
    }
    return commands;
}

void TSiteLink::publishStates(bool all) {
    if (!m_client.Connected())
        return;
    if (all)
        m_states.clear();
    const QJsonObject commands = commandsState();
    for (const auto& c : m_session.Controllers()) {
        // Only a record that discovery loaded or made is the controller's.
        if (m_settings.commands && c.loaded == c.serial)
            publishRecord(c.serial, *c.rec, all);
        const QByteArray state = StateOf(c, commands, m_settings.line);
        auto& held = m_states[c.serial];
        if (held == state)
            continue;
        noteRetained(c.serial);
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
    if (!all && held == bytes)
        return;
    const QByteArray whole(reinterpret_cast<const char*>(&rec), sizeof(TSystemRec));
    if (m_client.Publish(CtrlTopic(m_settings.site, serial, "record"), whole, 1, true)) {
        held = bytes;
        noteRetained(serial);
    }
}

void TSiteLink::publishDiscovery() {
    if (!m_client.Connected())
        return;
    const HaSite site{m_settings.site, QString::fromLatin1(kVersionText), m_settings.commands,
                      m_settings.haNames, m_settings.line};
    offerDiscovery(kSiteItself, HaHubMessages(site));
    for (const auto& c : m_session.Controllers()) {
        HaDoor door{c.serial, {}, {}};
        if (c.loaded == c.serial) {
            door.name = FromAnsi(c.rec->Name.str());
            door.area = FromAnsi(c.rec->InArea.str());
        } else if (m_offered.count(c.serial) != 0) {
            continue; // named from its file at the connection; its record tells the rest
        } else {
            // Named as its file names it, not "Door 00AB" until the controller is found.
            try {
                const auto rec = std::make_unique<TSystemRec>(m_session.Edits().RecordOf(c.serial));
                door.name = FromAnsi(rec->Name.str());
                door.area = FromAnsi(rec->InArea.str());
            } catch (const IoError& e) {
                emit errorReport(ErrorText(e));
            }
        }
        offerDiscovery(c.serial, HaDoorMessages(site, door));
    }
}

void TSiteLink::offerDiscovery(int serial, const std::vector<HaMessage>& messages) {
    auto& offered = m_offered[serial];
    if (offered == messages)
        return;
    noteRetained(serial);
    const Retained key{m_settings.site, serial};
    std::set<QByteArray>& held = m_discovery[key];
    std::set<QByteArray> before = held;
    if (before.empty()) {
        // An earlier run that did not list its topics: whatever it may have offered.
        const std::vector<QByteArray> all = discoveryTopics(key);
        before.insert(all.begin(), all.end());
    }
    held.clear();
    for (const auto& [topic, payload] : messages) {
        m_client.Publish(topic, payload, 1, true);
        held.insert(topic);
    }
    // An entity no longer offered (a button with commands off, a topic of an older name).
    for (const QByteArray& topic : before)
        if (held.count(topic) == 0)
            m_client.Publish(topic, {}, 1, true);
    offered = messages;
    if (held != before)
        saveRetained();
}

std::vector<QByteArray> TSiteLink::discoveryTopics(const Retained& key) const {
    std::vector<QByteArray> topics =
        HaKnownTopics(key.first, key.second == kSiteItself
                                     ? std::nullopt
                                     : std::optional(static_cast<std::uint16_t>(key.second)));
    if (const auto it = m_discovery.find(key); it != m_discovery.end())
        for (const QByteArray& topic : it->second)
            if (std::find(topics.begin(), topics.end(), topic) == topics.end())
                topics.push_back(topic);
    return topics;
}

void TSiteLink::clearStale() {
    std::set<std::uint16_t> served;
    for (const auto& c : m_session.Controllers())
        served.insert(c.serial);
    const auto clear = [this](const Retained& key, bool status, bool record, bool discovery) {
        const auto& [site, serial] = key;
        std::vector<QByteArray> topics;
        if (serial == kSiteItself) {
            if (status)
                topics.push_back(SiteTopic(site, "status"));
        } else {
            const auto ctrl = static_cast<std::uint16_t>(serial);
            // The door's state goes with its status: both say what the controller is now.
            if (status) {
                topics.push_back(CtrlTopic(site, ctrl, "status"));
                topics.push_back(CtrlTopic(site, ctrl, "door"));
            }
            if (record)
                topics.push_back(CtrlTopic(site, ctrl, "record"));
        }
        if (discovery) {
            const std::vector<QByteArray> configs = discoveryTopics(key);
            topics.insert(topics.end(), configs.begin(), configs.end());
        }
        std::vector<int> mids;
        for (const QByteArray& topic : topics)
            if (const auto mid = m_client.Publish(topic, {}, 1, true))
                mids.push_back(*mid);
        return mids;
    };
    // An earlier run without the list may have left records too.
    if (!m_settings.commands)
        for (const std::uint16_t serial : served)
            if (!m_retained.count({m_settings.site, serial}))
                clear({m_settings.site, serial}, false, true, false);
    for (const Retained& key : m_retained) {
        const bool ours = key.first == m_settings.site;
        if (ours && (key.second == kSiteItself ||
                     served.count(static_cast<std::uint16_t>(key.second)) != 0)) {
            // Held again this run: stays listed; only what is turned off goes.
            clear(key, false, !m_settings.commands, !m_settings.haDiscovery);
            if (!m_settings.haDiscovery && m_discovery.erase(key) != 0)
                saveRetained();
            continue;
        }
        // A controller that left, or one of a site renamed since: everything of it goes.
        for (const int mid : clear(key, true, true, true))
            m_clearing[mid] = key;
    }
    // A line renamed, or one of a site renamed: its status would show an offline line for ever.
    for (const Line& line : m_lines) {
        if (line == Line{m_settings.site, m_settings.line})
            continue;
        for (const char* leaf : {"status", "doors"})
            if (const auto mid =
                    m_client.Publish(LineTopic(line.first, line.second, leaf), {}, 1, true))
                m_clearingLines[*mid] = line;
    }
}

void TSiteLink::noteRetained(int serial) {
    if (m_retained.insert({m_settings.site, serial}).second)
        saveRetained();
}

void TSiteLink::loadRetained() {
    const QString file = RetainedFileName(m_workDir);
    if (!QFileInfo::exists(file))
        return;
    try {
        const QByteArray text = ReadSmallFile(file, kMaxStartFileBytes, Links::Refuse);
        for (const QByteArray& line : text.split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() == 3 && words[1] == "line") {
                m_lines.insert({QString::fromUtf8(words[0]), QString::fromUtf8(words[2])});
                continue;
            }
            bool ok = words.size() == 1 && !words[0].isEmpty();
            // "<site> <SSSS>", or "<site> <SSSS|*> <topic>": a discovery config published.
            const bool hub = words.size() == 3 && words[1] == "*";
            const uint serial = words.size() >= 2 && !hub ? words[1].toUInt(&ok, 16) : 0;
            if (hub)
                ok = true;
            if (!ok || serial > 0xFFFF || words.size() > 3)
                continue;
            // A site with a controller listed had its own status too (a list of an older run
            // named only the controllers).
            const QString site = QString::fromUtf8(words[0]);
            m_retained.insert({site, kSiteItself});
            const Retained key{site, hub ? kSiteItself : static_cast<int>(serial)};
            if (words.size() >= 2)
                m_retained.insert(key);
            if (words.size() == 3)
                m_discovery[key].insert(words[2]);
        }
    } catch (const IoError& e) {
        QTimer::singleShot(0, this,
                           [this, what = QString::fromUtf8(e.what())] { emit errorReport(what); });
    }
}

void TSiteLink::saveRetained() {
    QByteArray text;
    for (const auto& [site, serial] : m_retained) {
        const QByteArray head =
            serial == kSiteItself
                ? site.toUtf8()
                : site.toUtf8() + ' ' + SerialText(static_cast<std::uint16_t>(serial)).toUtf8();
        text += head + '\n';
        if (const auto it = m_discovery.find({site, serial}); it != m_discovery.end())
            for (const QByteArray& topic : it->second)
                text += (serial == kSiteItself ? site.toUtf8() + " *" : head) + ' ' + topic + '\n';
    }
    for (const auto& [site, line] : m_lines)
        text += site.toUtf8() + " line " + line.toUtf8() + '\n';
    try {
        ReplaceFile(RetainedFileName(m_workDir), text.toStdString());
    } catch (const IoError& e) {
        emit errorReport(QString::fromUtf8(e.what()));
    }
}
