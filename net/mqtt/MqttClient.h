#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;
class QSocketNotifier;

// Where and as whom the client connects. The password is read from a file and kept only here.
struct MqttSettings {
    QString host = QStringLiteral("localhost");
    int port = 1883;
    bool tls = false;
    QString username;
    QByteArray password;
    QString caFile, certFile, keyFile; // TLS: the CA that signed the broker, our own key pair
    QString clientId;
    // 0: a clean start, nothing kept. Else the broker keeps the session this long after a loss:
    // the subscriptions and the QoS 1 messages for us that came meanwhile (needs a clientId).
    int sessionExpirySeconds = 0;
    // 0: any size. Else the broker sends us no packet larger (it drops it), so that a huge
    // message never reaches our memory.
    int maxPacketBytes = 0;
    QByteArray willTopic; // published retained by the broker when we vanish
    QByteArray willPayload;
    int keepAliveSeconds = 30;
};

// "host:port", as the operator's messages name the broker.
inline QString BrokerName(const MqttSettings& s) {
    return QStringLiteral("%1:%2").arg(s.host).arg(s.port);
}

// An MQTT 5 request's wish for its answer.
struct MqttResponseTo {
    QByteArray topic;
    QByteArray correlation;
    bool request = false; // ours: published as a request that wishes its answer on topic
};

// MQTT 5 content types of the answers.
inline constexpr char kJsonContent[] = "application/json; charset=utf-8";
inline constexpr char kTextContent[] = "text/plain; charset=utf-8";

// How a message came: a retained one is an old message the broker keeps, not news.
struct MqttDelivery {
    bool retained = false;
    QByteArray contentType;
    MqttResponseTo responseTo;
};

// One MQTT connection on the thread's event loop: the socket is watched by notifiers, no thread
// of the library runs. The client connects again by itself every RetryMs after a loss; each
// connection sends nothing of an earlier one again: what must not be lost is published again by
// its owner, who keeps it until published() names it. A message or a subscription the broker
// refuses (MQTT 5 reason code) is named by publishRefused() or subscriptionRefused() instead.
class TMqttClient : public QObject {
    Q_OBJECT
public:
    static constexpr int RetryMs = 2000;

    explicit TMqttClient(MqttSettings settings, QObject* parent = nullptr);
    ~TMqttClient() override;

    void Start();
    // Sends what is queued (for at most waitMs), then a clean disconnect: the will is dropped.
    void Stop(int waitMs = 1000);
    bool Connected() const { return m_connected; }

    // Queues a message; nothing when not connected. QoS 1 and 2 messages are named by the id
    // returned when the broker has them (published). The properties ask for an MQTT 5 answer
    // to land where its request wished; a content type (MQTT 5) tells what the payload is.
    std::optional<int> Publish(const QByteArray& topic, const QByteArray& payload, int qos,
                               bool retain, const MqttResponseTo* answerTo = nullptr,
                               const char* contentType = nullptr);
    // While one lives, the messages published go out together when the last one ends rather
    // than a TCP segment each: for a burst of many (a backlog), so that neither end handles
    // each message on its own. The client itself holds its writes so while it handles what
    // came (an acknowledgement lets the next queued message go).
    class Burst {
    public:
        explicit Burst(TMqttClient& client);
        ~Burst();
        Burst(const Burst&) = delete;
        Burst& operator=(const Burst&) = delete;

    private:
        TMqttClient& m_client;
    };

    // Subscribed on every connection from now on. retainAsPublished: a retained message comes
    // marked so even when published while we are subscribed.
    void Subscribe(const QByteArray& filter, int qos = 1, bool retainAsPublished = false);

signals:
    void connected();
    // Once per loss, with the cause; also when a connection could not be made.
    void disconnected(const QString& cause);
    void published(int mid);
    void publishRefused(int mid, const QString& reason);
    void subscriptionRefused(const QByteArray& filter, const QString& reason);
    void message(const QByteArray& topic, const QByteArray& payload, const MqttDelivery& delivery);

private:
    void connectNow();
    void drop(const QString& cause);
    void pump(); // reads what came and writes what waits
    void watchWrite();
    void hold(bool on);
    void fail(int rc);
    void subscribe(const QByteArray& filter, int qos);
    int connectProperties(bool keep);

    static void onConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mosquitto_property*);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* msg,
                          const mosquitto_property* props);
    static void onDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    MqttSettings m_s;
    mosquitto* m_mosq = nullptr;
    std::unique_ptr<QSocketNotifier> m_read, m_write;
    // Children, so that they move with the client to another thread.
    QTimer m_misc{this};  // keep-alive
    QTimer m_retry{this}; // the next connection
    bool m_running = false;
    bool m_connected = false;
    bool m_told = false;  // the loss is told
    int m_bursts = 0;     // Burst guards alive
    int m_corked = -1;    // the socket whose writes are held
    QString m_refusal;    // why the broker refused the connection
    QStringList m_logged; // the library's errors since this connection began
    std::vector<std::pair<QByteArray, int>> m_subscriptions;
    std::map<int, QByteArray> m_subscribing; // by mid, until the SUBACK
};
