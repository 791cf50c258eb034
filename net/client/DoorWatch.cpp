/*
 * Follows a site's controllers from their status and record messages. The constructor subscribes
 * and routes each message to take(), which updates one map entry and then emits changed; the
 * getters only read what has been gathered so far.
 */
#include "net/client/DoorWatch.h"

#include "engine/ApplyProgress.h"
#include "net/site/SiteTopics.h"

TDoorWatch::TDoorWatch(TMqttClient& client, QString site, QObject* parent)
    : QObject(parent), m_site(std::move(site)) {
    // A record is taken only retained, as the logger publishes it.
    client.Subscribe(SiteTopic(m_site, "+/record"), 1, true);
    client.Subscribe(SiteTopic(m_site, "+/status"));
    connect(&client, &TMqttClient::message, this,
            [this](const QByteArray& topic, const QByteArray& payload, const MqttDelivery& d) {
                take(topic, payload, d.retained);
            });
}

// Null until a first usable message. The pointer leads into the map, so a later message changes
// what it shows.
const TRemoteController* TDoorWatch::Controller(std::uint16_t serial) const {
    const auto it = m_ctrls.find(serial);
    return it == m_ctrls.end() ? nullptr : &it->second;
}

std::map<std::uint16_t, int>
TDoorWatch::WritesLeft(const std::vector<std::uint16_t>& serials) const {
    return WritesLeftOf(
        serials, [this](std::uint16_t serial) { return RetainedRecord(Controller(serial)); });
}

// To wait for a change, note the count first: if it was 1, the record that makes it 2 is the next
// one.
unsigned TDoorWatch::RecordsSeen(std::uint16_t serial) const {
    const auto it = m_recordsSeen.find(serial);
    return it == m_recordsSeen.end() ? 0 : it->second;
}

void TDoorWatch::take(const QByteArray& topic, const QByteArray& payload, bool retained) {
    const auto t = ParseCommandTopic(m_site, topic);
    if (!t || (t->verb != "status" && t->verb != "record"))
        return;
    const TRemoteController* known = Controller(t->serial);
    // Work on a copy: a refused message leaves the stored entry alone, and a status keeps the
    // record already held.
    TRemoteController c = known ? *known : TRemoteController{};
    c.serial = t->serial;
    if (t->verb == "status") {
        if (const auto wrong = ReadStatus(topic, payload, c)) {
            emit problem(*wrong);
            return;
        }
    } else {
        TRecordRead read = ReadRecord(t->serial, topic, payload, retained);
        // An empty message ends here too: the earlier record stays and the count does not move.
        if (!read.record) {
            if (!read.problem.isEmpty())
                emit problem(read.problem);
            return;
        }
        c.record = std::move(read.record);
        // Counted before changed is emitted, so a slot asking RecordsSeen finds this record
        // included.
        ++m_recordsSeen[t->serial];
    }
    m_ctrls[t->serial] = std::move(c);
    emit changed(t->serial);
}
