/*
 * Holds the door states in memory, loading each from its file on first use, and passes changes on
 * in batches. Take folds an event in, marks the controller as changed and starts the timer; flush
 * then writes the file and publishes for each marked controller. PublishAll sends the known states
 * again without waiting for a change.
 */
#include "net/logger/DoorStates.h"

#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/RegularFile.h"
#include "data/ReplaceFile.h"
#include "events/LogFile.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/SiteTopics.h"

#include <QFileInfo>

TDoorStates::TDoorStates(TMqttClient& client, QString site, QString workDir, bool names,
                         QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_workDir(std::move(workDir)),
      m_names(names) {
    // After the events handed out in this turn of the event loop.
    m_flushTmr.setSingleShot(true);
    m_flushTmr.setInterval(0);
    connect(&m_flushTmr, &QTimer::timeout, this, &TDoorStates::flush);
}

void TDoorStates::report(const QString& text) {
    // Only a repeat of the text just before is held back: A, A, B, A goes out as A, B, A.
    if (text == m_lastError)
        return;
    m_lastError = text;
    emit errorReport(text);
}

DoorState& TDoorStates::state(std::uint16_t serial) {
    const auto it = m_states.find(serial);
    if (it != m_states.end())
        return it->second;
    // The entry is made before the file is read, so a missing or unreadable file is not tried
    // again. The returned reference survives later insertions, as std::map does not move its
    // entries.
    DoorState& s = m_states[serial];
    const QString file = DoorStateFileName(m_workDir, serial);
    if (!QFileInfo::exists(file))
        return s;
    try {
        const auto read = ParseDoorState(ReadSmallFile(file, kMaxStartFileBytes, Links::Refuse));
        if (!read)
            throw IoError(file, QStringLiteral("Not a door state"));
        s = *read;
        m_known.insert(serial);
    } catch (const IoError& e) {
        // The next events tell it again.
        report(ErrorText(e));
    }
    return s;
}

void TDoorStates::Take(std::uint16_t serial, const QByteArray& event) {
    if (!FoldEvent(state(serial), event))
        return;
    m_known.insert(serial);
    m_changed.insert(serial);
    // Starting a running timer restarts it, so several events taken in one turn share one flush.
    m_flushTmr.start();
}

void TDoorStates::flush() {
    for (auto it = m_changed.begin(); it != m_changed.end();) {
        const std::uint16_t serial = *it;
        try {
            const QString file = DoorStateFileName(m_workDir, serial);
            RefuseLinkedLogFolders(file);
            MakeOwnFolders(QFileInfo(file).path());
            // Names are always written here, whatever m_names says, because the next start reads
            // them back.
            ReplaceFile(file, DoorStateJson(m_states[serial], true).toStdString());
        } catch (const IoError& e) {
            // Caught inside the loop: a failed write stops neither this publish nor the other
            // controllers.
            report(ErrorText(e));
        }
        // Not published (the connection is going): the next connection publishes it.
        publish(serial);
        it = m_changed.erase(it);
    }
}

bool TDoorStates::publish(std::uint16_t serial) {
    return m_client
        .Publish(CtrlTopic(m_site, serial, "door"), DoorStateJson(state(serial), m_names), 1, true)
        .has_value();
}

void TDoorStates::PublishAll(const std::set<std::uint16_t>& serials) {
    for (const std::uint16_t serial : serials) {
        // Called for its effect: it loads the file, which may add the serial to m_known before the
        // check.
        state(serial);
        if (m_known.count(serial) != 0)
            publish(serial);
    }
}
