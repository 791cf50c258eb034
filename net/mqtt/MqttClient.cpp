/*
 * Runs one MQTT connection by hand on the Qt event loop. connectNow() builds a fresh library
 * handle, sets it up and begins a non-blocking connect. From then on socket notifiers call pump(),
 * a one-second timer does the periodic work, and the library's static callbacks, which run inside
 * those calls, become signals. A failed or lost connection ends in drop(), which stops the
 * watching and, while the client is running, starts the retry timer. The handle is destroyed only
 * in connectNow(), Stop() and the destructor; callbacks that learn of a failure post drop() to the
 * event loop rather than act inside the library.
 */
#include "net/mqtt/MqttClient.h"

#include "net/mqtt/MosquittoCalls.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <mqtt_protocol.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// Where the system keeps its CAs, one file each (Debian's ca-certificates).
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";

// MOSQ_ERR_ERRNO says only that a system call failed; the cause is in errno, so the text comes
// from there, in the local encoding.
QString ErrorOf(int rc) {
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(Mosquitto().mosquitto_strerror(rc));
}

// The broker's reason, to follow a colon in a sentence.
QString ReasonText(int reason) {
    QString text = QString::fromUtf8(Mosquitto().mosquitto_reason_string(reason));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// What the library logs as an error says why a TLS handshake failed ("host name verification
// failed", OpenSSL's "certificate verify failed"); its return code says only "TLS error".
QString LoggedError(const char* text) {
    QString t = QString::fromUtf8(text);
    // The greedy .* runs to the last colon, so only the final reason is left: "OpenSSL Error[0]:
    // error:0A000086:SSL routines::certificate verify failed" becomes "certificate verify failed".
    static const QRegularExpression openssl(QStringLiteral("^OpenSSL Error\\[\\d+\\]: .*:"));
    if (const auto m = openssl.match(t); m.hasMatch())
        return t.mid(m.capturedLength());
    if (t.startsWith(QStringLiteral("Error: ")))
        t.remove(0, 7);
    // Full stops go because drop() joins these texts with semicolons inside brackets.
    while (t.endsWith('.'))
        t.chop(1);
    return t;
}

// File names go to the library in the local encoding; an empty one stays empty so that OrNull()
// can turn it into null.
QByteArray Path(const QString& file) {
    return file.isEmpty() ? QByteArray() : file.toLocal8Bit();
}

// The pointer lasts no longer than the array it came from. Callers that pass a temporary rely on
// it living until the whole call expression ends.
const char* OrNull(const QByteArray& text) {
    return text.isEmpty() ? nullptr : text.constData();
}

} // namespace

TMqttClient::TMqttClient(MqttSettings settings, QObject* parent)
    : QObject(parent), m_s(std::move(settings)) {
    // The misc call sends the keep-alive pings and notices a broker that no longer answers. It may
    // leave something to write, hence watchWrite() after it.
    m_misc.setInterval(1000);
    connect(&m_misc, &QTimer::timeout, this, [this] {
        if (m_mosq == nullptr)
            return;
        if (const int rc = Mosquitto().mosquitto_loop_misc(m_mosq); rc != MOSQ_ERR_SUCCESS)
            fail(rc);
        else
            watchWrite();
    });
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &TMqttClient::connectNow);
}

TMqttClient::~TMqttClient() {
    // The notifiers go before the handle: destroying the handle closes the socket, and a notifier
    // must not go on watching a closed descriptor.
    m_read.reset();
    m_write.reset();
    if (m_mosq != nullptr)
        Mosquitto().mosquitto_destroy(m_mosq);
}

void TMqttClient::Start() {
    m_running = true;
    connectNow();
}

void TMqttClient::Subscribe(const QByteArray& filter, int qos, bool retainAsPublished) {
    // MQTT 5 subscription options ride above the QoS bits until sent.
    if (retainAsPublished)
        qos |= MQTT_SUB_OPT_RETAIN_AS_PUBLISHED;
    // Remembered whether connected or not, because onConnect() sends the whole list on each new
    // connection. A filter given twice is kept, and sent, twice.
    m_subscriptions.emplace_back(filter, qos);
    if (m_connected)
        subscribe(filter, qos);
    watchWrite();
}

void TMqttClient::subscribe(const QByteArray& filter, int qos) {
    int mid = 0;
    // Splits what Subscribe() packed into one number: the low two bits are the QoS, the rest the
    // options. QoS 1 with retain-as-published (8) is stored as 9 and goes out as 1 and 8. The
    // message id is kept so that onSubscribe() can name the filter of a refusal.
    if (Mosquitto().mosquitto_subscribe_v5(m_mosq, &mid, filter.constData(), qos & 3, qos & ~3,
                                           nullptr) == MOSQ_ERR_SUCCESS)
        m_subscribing[mid] = filter;
}

void TMqttClient::connectNow() {
    if (!m_running)
        return;
    m_read.reset();
    m_write.reset();
    if (m_mosq != nullptr)
        Mosquitto().mosquitto_destroy(m_mosq);
    m_connected = false;
    m_subscribing.clear();
    if (const QString missing = LoadMosquitto(); !missing.isEmpty()) {
        drop(missing);
        return;
    }
    const QByteArray id = m_s.clientId.toUtf8();
    // The broker finds a kept session by its client id, so an expiry time without an id falls back
    // to a clean start: 3600 seconds and an empty id give keep = false. The library also refuses a
    // null id unless the start is clean.
    const bool keep = m_s.sessionExpirySeconds > 0 && !id.isEmpty();
    m_mosq = Mosquitto().mosquitto_new(OrNull(id), !keep, this);
    if (m_mosq == nullptr) {
        drop(QStringLiteral("cannot make an MQTT client"));
        return;
    }
    Mosquitto().mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    Mosquitto().mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    Mosquitto().mosquitto_connect_v5_callback_set(m_mosq, &TMqttClient::onConnect);
    Mosquitto().mosquitto_publish_v5_callback_set(m_mosq, &TMqttClient::onPublish);
    Mosquitto().mosquitto_subscribe_v5_callback_set(m_mosq, &TMqttClient::onSubscribe);
    Mosquitto().mosquitto_message_v5_callback_set(m_mosq, &TMqttClient::onMessage);
    Mosquitto().mosquitto_disconnect_v5_callback_set(m_mosq, &TMqttClient::onDisconnect);
    Mosquitto().mosquitto_log_callback_set(m_mosq, &TMqttClient::onLog);
    m_logged.clear();
    // rc links the setup steps: after the first error the later ones are skipped, and the check
    // below the connect hands that error to drop().
    int rc = MOSQ_ERR_SUCCESS;
    if (!m_s.username.isEmpty())
        rc = Mosquitto().mosquitto_username_pw_set(m_mosq, m_s.username.toUtf8().constData(),
                                                   OrNull(m_s.password));
    // No ca_file: the system's CAs. The library takes a client certificate only with a CA file
    // or folder; the system's folder then.
    if (rc == MOSQ_ERR_SUCCESS && m_s.tls && m_s.caFile.isEmpty())
        rc = Mosquitto().mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (rc == MOSQ_ERR_SUCCESS && m_s.tls && (!m_s.caFile.isEmpty() || !m_s.certFile.isEmpty()))
        rc = Mosquitto().mosquitto_tls_set(
            m_mosq, OrNull(Path(m_s.caFile)), m_s.caFile.isEmpty() ? kSystemCaFolder : nullptr,
            OrNull(Path(m_s.certFile)), OrNull(Path(m_s.keyFile)), nullptr);
    // The will travels in the CONNECT packet, so it has to be set before the connect begins. It is
    // registered with QoS 1 and retained.
    if (rc == MOSQ_ERR_SUCCESS && !m_s.willTopic.isEmpty())
        rc = Mosquitto().mosquitto_will_set_v5(m_mosq, m_s.willTopic.constData(),
                                               static_cast<int>(m_s.willPayload.size()),
                                               m_s.willPayload.constData(), 1, true, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = connectProperties(keep);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = Mosquitto().mosquitto_connect_bind_async(m_mosq, m_s.host.toUtf8().constData(),
                                                      m_s.port, m_s.keepAliveSeconds, nullptr);
    const int fd = Mosquitto().mosquitto_socket(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS || fd < 0) {
        drop(ErrorOf(rc));
        return;
    }
    // Getting here means only that the connect has begun. The notifiers carry it on, and
    // onConnect() learns whether the broker accepted; until then m_connected stays false.
    m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    m_write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_read.get(), &QSocketNotifier::activated, this, &TMqttClient::pump);
    connect(m_write.get(), &QSocketNotifier::activated, this, &TMqttClient::pump);
    m_misc.start();
    watchWrite();
}

int TMqttClient::connectProperties(bool keep) {
    // The library takes CONNECT properties only in its blocking connect, which would hold the
    // line while a host name resolves or a SYN goes unanswered. It stores them before it looks
    // at the port, so a call refused for its port leaves them for the non-blocking connect.
    mosquitto_property* props = nullptr;
    int rc = MOSQ_ERR_SUCCESS;
    if (keep)
        rc = Mosquitto().mosquitto_property_add_int32(
            &props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
            static_cast<std::uint32_t>(m_s.sessionExpirySeconds));
    if (rc == MOSQ_ERR_SUCCESS && m_s.maxPacketBytes > 0)
        rc = Mosquitto().mosquitto_property_add_int32(
            &props, MQTT_PROP_MAXIMUM_PACKET_SIZE, static_cast<std::uint32_t>(m_s.maxPacketBytes));
    if (rc == MOSQ_ERR_SUCCESS && props != nullptr) {
        rc = Mosquitto().mosquitto_connect_bind_v5(m_mosq, "", -1, m_s.keepAliveSeconds, nullptr,
                                                   props);
        // The invalid port makes MOSQ_ERR_INVAL the expected end, so it counts as success; another
        // code is a real error and ends the attempt.
        rc = rc == MOSQ_ERR_INVAL ? MOSQ_ERR_SUCCESS : rc;
    }
    // The list belongs to this method and is freed on every path, also when adding a property
    // failed halfway.
    Mosquitto().mosquitto_property_free_all(&props);
    return rc;
}

// Guards nest by counting, and only the first corks. When a slot makes one while pump() holds its
// own, the count goes 1, 2, 1, 0: the socket is corked at the first step and released at the last.
// The client is held by reference and must outlive the guard.
TMqttClient::Burst::Burst(TMqttClient& client) : m_client(client) {
    if (m_client.m_bursts++ == 0)
        m_client.hold(true);
}

TMqttClient::Burst::~Burst() {
    if (--m_client.m_bursts == 0)
        m_client.hold(false);
}

// A corked socket sends only full segments until uncorked, which sends the rest at once: no
// delay beyond the call that corked it.
void TMqttClient::hold(bool on) {
#ifdef TCP_CORK
    // Without a socket, or when the option cannot be set, m_corked stays -1 and the writes go out
    // as usual. A burst begun before there is a connection therefore does not hold the next one.
    if (on) {
        const int fd = m_mosq != nullptr ? Mosquitto().mosquitto_socket(m_mosq) : -1;
        const int one = 1;
        if (fd >= 0 && setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one) == 0)
            m_corked = fd;
    } else if (m_corked >= 0) {
        // The socket may have been closed and its number taken by another since: only the
        // library's socket of now is uncorked.
        const int fd = m_mosq != nullptr ? Mosquitto().mosquitto_socket(m_mosq) : -1;
        const int zero = 0;
        if (fd == m_corked)
            setsockopt(fd, IPPROTO_TCP, TCP_CORK, &zero, sizeof zero);
        m_corked = -1;
    }
#else
    (void)on;
#endif
}

// Serves both notifiers. Reading comes first because an acknowledgement may let queued messages
// go, which the write further down then sends in the same round.
void TMqttClient::pump() {
    if (m_mosq == nullptr)
        return;
    // What the acknowledgements let go is written together.
    const Burst burst(*this);
    // A TLS record holds more than one packet: read until the library would wait.
    for (int i = 0; i < 64; ++i) {
        // The library reports success also when the socket has run dry, and only errno tells the
        // two apart; it is cleared first so that an old EAGAIN cannot end the loop early. The
        // limit of 64 rounds gives other events their turn on a busy line.
        errno = 0;
        if (const int rc = Mosquitto().mosquitto_loop_read(m_mosq, 1); rc != MOSQ_ERR_SUCCESS) {
            fail(rc);
            return;
        }
        if (m_mosq == nullptr || errno == EAGAIN || errno == EWOULDBLOCK)
            break;
    }
    if (m_mosq != nullptr && Mosquitto().mosquitto_want_write(m_mosq)) {
        if (const int rc = Mosquitto().mosquitto_loop_write(m_mosq, 1); rc != MOSQ_ERR_SUCCESS) {
            fail(rc);
            return;
        }
    }
    watchWrite();
}

// A socket is writable nearly all the time, so a write notifier left on would keep the event loop
// spinning. It is on only while the library has something to send. Code that queues data has to
// call this afterwards, or the data waits for the next tick of m_misc.
void TMqttClient::watchWrite() {
    if (m_mosq != nullptr && m_write)
        m_write->setEnabled(Mosquitto().mosquitto_want_write(m_mosq));
}

void TMqttClient::fail(int rc) {
    drop(ErrorOf(rc));
}

void TMqttClient::onLog(mosquitto*, void* self, int level, const char* text) {
    auto* c = static_cast<TMqttClient*>(self);
    // The first four errors are kept and later ones ignored, which bounds the text that drop()
    // puts together.
    if (level == MOSQ_LOG_ERR && c->m_logged.size() < 4)
        c->m_logged << LoggedError(text);
}

void TMqttClient::drop(const QString& cause) {
    const bool was = m_connected;
    m_connected = false;
    m_misc.stop();
    // The notifiers are disabled, not deleted: drop() can be running inside the activated signal
    // of one of them. connectNow() or Stop() deletes them later.
    if (m_read)
        m_read->setEnabled(false);
    if (m_write)
        m_write->setEnabled(false);
    if (m_running)
        m_retry.start();
    // The library ends a refused connection with an error of its own; the refusal says more,
    // and so do the errors it logged on the way (a TLS handshake's).
    const bool refused = !m_refusal.isEmpty();
    // The refusal is taken and cleared in one step, so that a later loss is not told with this
    // connection's reason.
    QString told = refused ? std::exchange(m_refusal, QString()) : cause;
    if (!refused && !m_logged.isEmpty())
        told = QStringLiteral("%1 (%2)").arg(told, m_logged.join(QStringLiteral("; ")));
    m_logged.clear();
    // The loss of a working connection is told each time; failed attempts are told only once until
    // one succeeds. With the broker down, the first attempt emits the signal and the retries stay
    // silent, until onConnect() clears m_told. This also keeps two drops for the same loss from
    // being told twice.
    if (was || !m_told) {
        m_told = true;
        emit disconnected(told);
    }
}

std::optional<int> TMqttClient::Publish(const QByteArray& topic, const QByteArray& payload, int qos,
                                        bool retain, const MqttResponseTo* answerTo,
                                        const char* contentType) {
    // m_connected turns true only when the broker has accepted, so nothing is queued on a
    // connection still being made.
    if (!m_connected)
        return std::nullopt;
    mosquitto_property* props = nullptr;
    if (answerTo != nullptr && !answerTo->correlation.isEmpty())
        Mosquitto().mosquitto_property_add_binary(
            &props, MQTT_PROP_CORRELATION_DATA, answerTo->correlation.constData(),
            static_cast<std::uint16_t>(answerTo->correlation.size()));
    // The response topic goes out only with a request of our own. An answer carries just the
    // correlation data, as its destination is already the topic argument.
    if (answerTo != nullptr && answerTo->request)
        Mosquitto().mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC,
                                                  answerTo->topic.constData());
    if (contentType != nullptr)
        Mosquitto().mosquitto_property_add_string(&props, MQTT_PROP_CONTENT_TYPE, contentType);
    int mid = 0;
    const int rc = Mosquitto().mosquitto_publish_v5(m_mosq, &mid, topic.constData(),
                                                    static_cast<int>(payload.size()),
                                                    payload.constData(), qos, retain, props);
    Mosquitto().mosquitto_property_free_all(&props);
    // fail() is posted, not called, so that the caller has its empty result before disconnected()
    // is emitted.
    if (rc != MOSQ_ERR_SUCCESS) {
        // The connection went while writing; the owner keeps the message for the next one.
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO)
            QTimer::singleShot(0, this, [this, rc] { fail(rc); });
        return std::nullopt;
    }
    watchWrite();
    return mid;
}

void TMqttClient::Stop(int waitMs) {
    // Cleared first: onDisconnect() then returns without posting a drop(), and connectNow() does
    // nothing, so no retry follows a wanted stop.
    m_running = false;
    m_retry.stop();
    if (m_mosq != nullptr && m_connected) {
        Mosquitto().mosquitto_disconnect_v5(m_mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        // The disconnect is queued behind what waits; write it all while the socket takes it.
        QDeadlineTimer deadline(waitMs);
        // Each round waits at most 10 ms for the socket to take more, so the deadline is checked
        // often; a line that takes nothing holds the caller for about waitMs.
        pollfd p{Mosquitto().mosquitto_socket(m_mosq), POLLOUT, 0};
        while (Mosquitto().mosquitto_want_write(m_mosq) && !deadline.hasExpired()) {
            if (Mosquitto().mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
                break;
            poll(&p, 1, 10);
        }
    }
    m_connected = false;
    m_misc.stop();
    m_read.reset();
    m_write.reset();
    if (m_mosq != nullptr)
        Mosquitto().mosquitto_destroy(m_mosq);
    // Null turns later calls of pump() and the timer into no-ops and keeps the destructor from
    // freeing the handle again. Start() can make a new one.
    m_mosq = nullptr;
}

void TMqttClient::onConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    auto* c = static_cast<TMqttClient*>(self);
    if (rc != 0) {
        // Refused (a wrong password, a client not allowed): told, and tried again later.
        c->m_refusal = QString::fromUtf8(Mosquitto().mosquitto_reason_string(rc));
        // c is also the timer's context object, so the posted call is discarded if the client is
        // destroyed first.
        QTimer::singleShot(0, c, [c] { c->drop(c->m_refusal); });
        return;
    }
    // Set before the signal, since Publish() refuses while it is false and a slot on connected()
    // may want to publish at once. The subscriptions go out before the signal too, so a request
    // sent from such a slot follows the subscription its answer needs.
    c->m_connected = true;
    c->m_told = false;
    for (const auto& [filter, qos] : c->m_subscriptions)
        c->subscribe(filter, qos);
    emit c->connected();
}

// MQTT 5 reason codes from 0x80 up are failures, those below successes. A QoS 0 message has no
// acknowledgement, so its published() means only that it was sent.
void TMqttClient::onPublish(mosquitto*, void* self, int mid, int reason,
                            const mosquitto_property*) {
    auto* c = static_cast<TMqttClient*>(self);
    // 0x10 "no matching subscribers" is a success too.
    if (reason >= MQTT_RC_UNSPECIFIED)
        emit c->publishRefused(mid, ReasonText(reason));
    else
        emit c->published(mid);
}

void TMqttClient::onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                              const mosquitto_property*) {
    auto* c = static_cast<TMqttClient*>(self);
    const auto it = c->m_subscribing.find(mid);
    if (it == c->m_subscribing.end())
        return;
    // Copied before the erase, which destroys the entry that the iterator points to.
    const QByteArray filter = it->second;
    c->m_subscribing.erase(it);
    if (count == 1 && granted[0] >= MQTT_RC_UNSPECIFIED)
        emit c->subscriptionRefused(filter, ReasonText(granted[0]));
}

void TMqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* msg,
                            const mosquitto_property* props) {
    MqttDelivery d;
    d.retained = msg->retain;
    MqttResponseTo& to = d.responseTo;
    // The library allocates what these property reads return and the caller frees it with free().
    // A property the message lacks leaves its field empty.
    char* topic = nullptr;
    if (Mosquitto().mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &topic,
                                                   false)) {
        to.topic = topic;
        std::free(topic);
    }
    char* type = nullptr;
    if (Mosquitto().mosquitto_property_read_string(props, MQTT_PROP_CONTENT_TYPE, &type, false)) {
        d.contentType = type;
        std::free(type);
    }
    void* data = nullptr;
    std::uint16_t size = 0;
    if (Mosquitto().mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &size,
                                                   false)) {
        // Built from pointer and size, because correlation data is binary and may contain zero
        // bytes.
        to.correlation = QByteArray(static_cast<const char*>(data), size);
        std::free(data);
    }
    // Topic and payload are copied: the library's message is valid only during this callback,
    // while a slot may keep what it gets.
    emit static_cast<TMqttClient*>(self)->message(
        QByteArray(msg->topic), QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen),
        d);
}

void TMqttClient::onDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto* c = static_cast<TMqttClient*>(self);
    if (!c->m_running)
        return;
    // The text is made now because errno may have changed by the time the posted drop() runs.
    const QString cause = rc == 0 ? QStringLiteral("disconnected") : ErrorOf(rc);
    QTimer::singleShot(0, c, [c, cause] { c->drop(cause); });
}
