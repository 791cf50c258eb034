/*
 * Moves logged lines from each followed controller's outbox to the MQTT client and feeds the
 * broker's answers back. Poll takes batches from an outbox, publishes them and notes each message
 * id in m_inFlight, the map that acked and refused use to find the controller and its seq. All
 * controllers share that map, so its size is the one window they compete for. An acknowledgement
 * moves a cursor, while a refusal or a lost connection rewinds the outbox so the lines are handed
 * out again. A timer writes the cursors separately, so a crash between two saves repeats lines
 * rather than losing them.
 */
#include "net/logger/EventPublisher.h"

#include "data/IoError.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/SiteTopics.h"

#include <QFileInfo>

#include <algorithm>

TEventPublisher::TEventPublisher(TMqttClient& client, QString site, QString workDir,
                                 const IClock& clock, QObject* parent)
    : QObject(parent), m_client(client), m_site(std::move(site)), m_workDir(std::move(workDir)),
      m_clock(clock) {
    // A single shot of 0 ms fires when control returns to the event loop, so many PollSoon calls
    // in one pass end in one Poll.
    m_pollTmr.setSingleShot(true);
    m_pollTmr.setInterval(0);
    connect(&m_pollTmr, &QTimer::timeout, this, qOverload<>(&TEventPublisher::Poll));
    m_saveTmr.setInterval(CursorSaveMs);
    connect(&m_saveTmr, &QTimer::timeout, this, &TEventPublisher::SaveCursors);
    m_saveTmr.start();
    connect(&m_client, &TMqttClient::published, this, &TEventPublisher::acked);
    connect(&m_client, &TMqttClient::publishRefused, this, &TEventPublisher::refused);
    connect(&m_client, &TMqttClient::disconnected, this, &TEventPublisher::lost);
    connect(&m_client, &TMqttClient::connected, this, &TEventPublisher::PollSoon);
}

TEventPublisher::~TEventPublisher() = default;

void TEventPublisher::report(const QString& text) {
    // Only the last text is compared, so a file that fails at every poll is named once until
    // another report or a cleared m_lastError comes between.
    if (text == m_lastError)
        return;
    m_lastError = text;
    emit errorReport(text);
}

void TEventPublisher::Follow(std::uint16_t serial, const QString& name) {
    auto it = m_followed.find(serial);
    if (it == m_followed.end()) {
        Followed f;
        try {
            f.outbox = std::make_unique<TEventOutbox>(m_workDir, serial, m_clock);
        } catch (const IoError& e) {
            const QFileInfo cursor(OutboxCursorFileName(m_workDir, serial));
            if (!cursor.isFile() || !cursor.isReadable()) {
                // The log folder cannot be reached now (a log outage): the cursor is asked
                // for again at the next drain.
                report(ErrorText(e) + QStringLiteral("; publishing waits"));
                // Nothing has entered m_followed, so Follows() stays false and a later Follow call
                // starts afresh.
                return;
            }
            // A damaged cursor: everything logged is sent again rather than anything left
            // out; subscribers drop the repeats by id.
            report(ErrorText(e) + QStringLiteral("; publishing every logged line again"));
            f.outbox = std::make_unique<TEventOutbox>(m_workDir, serial, m_clock, 0);
        }
        f.topic = CtrlTopic(m_site, serial, "event");
        it = m_followed.emplace(serial, std::move(f)).first;
    }
    // A new entry has an empty name, so this also passes the first name on to the outbox.
    if (it->second.name != name) {
        it->second.name = name;
        it->second.outbox->SetControllerName(name);
    }
}

void TEventPublisher::PollSoon() {
    if (!m_pollTmr.isActive())
        m_pollTmr.start();
}

void TEventPublisher::Poll() {
    // Goes in serial order and stops at the first false: a full window or a lost connection holds
    // for every controller.
    for (auto& [serial, f] : m_followed)
        if (!poll(serial, f))
            return;
}

void TEventPublisher::Poll(std::uint16_t serial) {
    if (const auto it = m_followed.find(serial); it != m_followed.end())
        poll(serial, it->second);
}

bool TEventPublisher::poll(std::uint16_t serial, Followed& f) {
    // True, because a held controller must not keep Poll from the ones after it.
    if (f.held)
        return true;
    const TMqttClient::Burst burst(m_client);
    for (;;) {
        const int room = Window - static_cast<int>(m_inFlight.size());
        if (!m_client.Connected() || room <= 0)
            return false;
        try {
            if (f.outbox->Next(std::min(room, 500), m_batch) == 0)
                break;
        } catch (const IoError& e) {
            report(ErrorText(e));
            // Leaves the loop with true, so one unreadable log does not stop the other
            // controllers.
            break;
        }
        for (const OutboxMessage& m : m_batch) {
            const auto mid = m_client.Publish(f.topic, m.payload, 1, false);
            if (!mid) {
                // The connection is going: lost() hands everything out again. Still connected,
                // the broker's client refused the message: it is tried again at the next poll
                // rather than left out.
                if (m_client.Connected()) {
                    report(QStringLiteral("MQTT: %1 could not be published")
                               .arg(QString::fromLatin1(m.id)));
                    // Messages already published stay in m_inFlight and take up window room until
                    // answered; the outbox ignores their acknowledgements, given before the
                    // rewind.
                    f.outbox->Rewind();
                }
                return false;
            }
            m_inFlight[*mid] = {serial, m.seq};
            if (OnEvent)
                OnEvent(serial, m.payload);
        }
    }
    for (const QString& notice : f.outbox->TakeNotices())
        report(notice);
    return true;
}

void TEventPublisher::acked(int mid) {
    const auto it = m_inFlight.find(mid);
    if (it == m_inFlight.end())
        return;
    Followed& f = m_followed.at(it->second.serial);
    f.outbox->Acked(it->second.seq);
    if (f.retryMs != 0) {
        f.retryMs = 0;
        m_lastError.clear(); // a refusal again is news again
    }
    m_inFlight.erase(it);
    // With 500 and 250, refilling starts once 250 or fewer are in flight.
    if (static_cast<int>(m_inFlight.size()) <= Window - Refill)
        PollSoon();
}

void TEventPublisher::refused(int mid, const QString& reason) {
    const auto it = m_inFlight.find(mid);
    if (it == m_inFlight.end())
        return;
    // Copied, because the erase below invalidates the iterator.
    const std::uint16_t serial = it->second.serial;
    Followed& f = m_followed.at(serial);
    // The cursor stays before the refused line; its controller's lines in flight are handed out
    // again later, and their acknowledgements, now of no use, are dropped.
    std::erase_if(m_inFlight, [serial](const auto& sent) { return sent.second.serial == serial; });
    f.outbox->Rewind();
    f.held = true;
    // Consecutive refusals wait 1000, 2000, 4000 and so on to 32000 ms, then 60000, since 64000 is
    // capped. An acknowledgement sets it back to 0.
    f.retryMs = f.retryMs == 0 ? FirstRetryMs : std::min(2 * f.retryMs, LastRetryMs);
    report(QStringLiteral("MQTT broker refused the events on %1: %2; they are sent again until it "
                          "takes them")
               .arg(QString::fromUtf8(f.topic), reason));
    QTimer::singleShot(f.retryMs, this, [this, serial] {
        Followed& again = m_followed.at(serial);
        // Must come before poll, which returns at once while held is set.
        again.held = false;
        poll(serial, again);
    });
}

void TEventPublisher::lost() {
    // Cleared together with the rewinds, so the whole window is free on reconnecting. A held
    // controller still waits for its timer.
    m_inFlight.clear();
    for (auto& [serial, f] : m_followed)
        f.outbox->Rewind();
}

void TEventPublisher::SaveCursors() {
    for (auto& [serial, f] : m_followed) {
        // Inside the loop, so a cursor that cannot be written does not keep the others from being
        // saved.
        try {
            f.outbox->SaveCursor();
        } catch (const IoError& e) {
            report(ErrorText(e));
        }
    }
}
