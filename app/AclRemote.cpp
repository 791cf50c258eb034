#include "app/AclRemote.h"

#include "app/AclPrint.h"
#include "data/IoError.h"
#include "data/WorkFiles.h"
#include "net/client/AclRequester.h"
#include "net/site/AclJson.h"
#include "net/site/SiteTopics.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <map>
#include <optional>

namespace {

QString Outcome(const TAclDoorAnswer& d) {
    return d.Reason.isEmpty() ? d.State : d.State + QStringLiteral(": ") + d.Reason;
}

// One request and its answers, until the last is in, the time is up or the broker refuses.
class RemoteRun {
public:
    RemoteRun(const QString& command, const QString& argument, std::uint32_t revoked,
              const SiteSettings& settings)
        : m_command(command), m_argument(argument), m_revoked(revoked),
          m_mqtt(ClientSettings(settings)), m_client(m_mqtt),
          m_requester(m_client, settings.site, m_mqtt.username,
                      AnswersTopic(settings.site, m_mqtt.username, m_mqtt.clientId, "acl")) {
        m_broker = BrokerName(settings.mqtt);
        m_site = settings.site;
        m_status = SiteTopic(settings.site, "status");
        m_client.Subscribe(m_status);
        // The logger's retained status comes right after the subscription; none means no logger
        // has served the site on this broker.
        QObject::connect(&m_client, &TMqttClient::connected, &m_loop, [this] {
            if (!m_asked)
                m_waitLogger.start(kLoggerWaitMs);
        });
        m_waitLogger.setSingleShot(true);
        QObject::connect(&m_waitLogger, &QTimer::timeout, &m_loop, [this] {
            PrintError(QStringLiteral("no logger has announced site '%1' on MQTT broker %2")
                           .arg(m_site, m_broker));
            end(kAclNotReached);
        });
        QObject::connect(&m_client, &TMqttClient::message, &m_loop,
                         [this](const QByteArray& topic, const QByteArray& payload) {
                             if (topic == m_status && !m_asked)
                                 loggerStatus(payload);
                         });
        // A connection the broker refuses, or that cannot be made, ends the run: trying again
        // would not change the account or the address. A loss later waits for the broker.
        QObject::connect(
            &m_client, &TMqttClient::disconnected, &m_loop, [this](const QString& cause) {
                if (!m_told)
                    PrintError(QStringLiteral("MQTT broker %1: %2").arg(m_broker, cause));
                m_told = true;
                if (!m_asked)
                    end(kAclNotReached);
            });
        QObject::connect(&m_requester, &TAclRequester::refused, &m_loop,
                         [this](const QString& reason) {
                             PrintError(m_command + QStringLiteral(": ") + reason);
                             end(kAclBadInput);
                         });
        QObject::connect(&m_requester, &TAclRequester::listed, &m_loop,
                         [this](const TSiteCardList& list, const std::vector<int>& unread) {
                             listed(list, unread);
                         });
        QObject::connect(&m_requester, &TAclRequester::answered, &m_loop,
                         [this](const TAclAnswer& a) { answered(a); });
    }

    int Run(int timeoutMs) {
        if (m_command != QLatin1String("export") && m_command != QLatin1String("revoke")) {
            m_list = ReadList(m_argument);
            if (!m_list)
                return kAclBadInput;
        }
        m_answersWait.setSingleShot(true);
        QObject::connect(&m_answersWait, &QTimer::timeout, &m_loop, [this, timeoutMs] {
            if (m_pending.empty())
                PrintError(QStringLiteral("no answer from the site's logger within %1 s")
                               .arg(timeoutMs / 1000.0));
            for (const auto& [serial, name] : m_pending)
                Print(name + QStringLiteral(": not taken within %1 s").arg(timeoutMs / 1000.0));
            end(m_pending.empty() ? kAclNotReached : kAclLeft);
        });
        m_answersMs = timeoutMs;
        // A broker that takes no connection and refuses none (packets dropped on the way).
        QTimer::singleShot(kConnectMs, &m_loop, [this] {
            if (m_client.Connected() || m_asked)
                return;
            if (!m_told)
                PrintError(QStringLiteral("MQTT broker %1 not reached").arg(m_broker));
            end(kAclNotReached);
        });
        m_client.Start();
        if (!m_ended) // a connection refused at once
            m_loop.exec();
        m_client.Stop();
        return m_code;
    }

private:
    static MqttSettings ClientSettings(const SiteSettings& s) {
        MqttSettings m = s.mqtt;
        // Never the logger's own session: the broker would drop the logger.
        m.clientId =
            QStringLiteral("tarvik-acl-%1-%2").arg(s.site).arg(QCoreApplication::applicationPid());
        m.sessionExpirySeconds = 0;
        m.maxPacketBytes = static_cast<int>(kMaxAclAnswer) + (64 << 10);
        return m;
    }

    void loggerStatus(const QByteArray& payload) {
        m_waitLogger.stop();
        if (payload != "online") {
            PrintError(QStringLiteral("the logger of site '%1' is %2")
                           .arg(m_site, payload.isEmpty() ? QStringLiteral("gone")
                                                          : QString::fromUtf8(payload.left(32))));
            end(kAclNotReached);
            return;
        }
        ask();
    }

    void ask() {
        if (m_asked)
            return;
        m_asked = true;
        m_answersWait.start(m_answersMs);
        try {
            if (m_command == QLatin1String("export"))
                m_requester.Get();
            else if (m_command == QLatin1String("revoke"))
                m_requester.Revoke(m_revoked, false);
            else
                m_requester.Set(AclListRequest(*m_list), m_command == QLatin1String("compare"));
        } catch (const std::exception& e) {
            PrintError(QString::fromUtf8(e.what()));
            end(kAclFileError);
        }
    }

    void listed(const TSiteCardList& list, const std::vector<int>& unread) {
        for (std::size_t d = 0; d < list.Doors.size() && d < unread.size(); ++d)
            if (unread[d] != 0)
                PrintError(
                    SerialText(list.Doors[d].Serial) +
                    QStringLiteral(": %1 positions not read yet are left out").arg(unread[d]));
        try {
            WriteList(list, m_argument);
            end(kAclDone);
        } catch (const std::exception& e) {
            PrintError(ErrorText(e));
            end(kAclFileError);
        }
    }

    void answered(const TAclAnswer& a) {
        if (m_first) {
            m_first = false;
            first(a);
        } else {
            for (const TAclDoorAnswer& d : a.Doors) {
                const auto it = m_pending.find(d.Compare.Serial);
                if (it == m_pending.end())
                    continue;
                Print(it->second + QStringLiteral(": ") + Outcome(d));
                if (d.State == QLatin1String("failed"))
                    m_kept = false;
                if (d.State != QLatin1String("accepted"))
                    m_pending.erase(it);
            }
        }
        if (m_pending.empty())
            end(m_code >= 0 ? m_code : (m_kept && m_placed ? kAclDone : kAclLeft));
    }

    void first(const TAclAnswer& a) {
        std::vector<TDoorCompare> doors;
        for (const TAclDoorAnswer& d : a.Doors)
            doors.push_back(d.Compare);
        const bool revoke = m_command == QLatin1String("revoke");
        for (const TDoorCompare& d : doors) {
            revoke ? PrintRevoke(d) : PrintCompare(d, *m_list);
            m_placed = m_placed && d.NoRoom.empty() && (!d.InList || d.Unread == 0);
        }
        // A position not sent yet is a change still to make: the controller lacks it.
        const bool changes = AnyChange(doors);
        if (m_command == QLatin1String("compare")) {
            m_code = changes || !m_placed ? kAclLeft : kAclDone;
            return;
        }
        if (!changes)
            Print(QStringLiteral("nothing to change"));
        for (const TAclDoorAnswer& d : a.Doors) {
            if (d.State == QLatin1String("unchanged"))
                continue;
            const QString name = DoorName(d.Compare);
            Print(name + QStringLiteral(": ") + Outcome(d));
            if (AwaitsTaken(d.State))
                m_pending[d.Compare.Serial] = name;
            else
                m_kept = false;
        }
    }

    void end(int code) {
        m_code = code;
        m_ended = true;
        m_loop.exit(0);
    }

    // How long the logger's retained status may take once connected, and the connection.
    static constexpr int kLoggerWaitMs = 3000;
    static constexpr int kConnectMs = 10000;

    QString m_command, m_argument, m_broker, m_site;
    QByteArray m_status;
    QTimer m_waitLogger, m_answersWait;
    int m_answersMs = 0;
    std::uint32_t m_revoked;
    QEventLoop m_loop;
    MqttSettings m_mqtt;
    TMqttClient m_client;
    TAclRequester m_requester;
    std::optional<TSiteCardList> m_list;
    std::map<std::uint16_t, QString> m_pending; // doors whose controller has not taken its share
    bool m_asked = false, m_told = false, m_ended = false, m_first = true, m_kept = true,
         m_placed = true;
    int m_code = -1;
};

} // namespace

int RunRemoteAcl(const QString& command, const QString& argument, std::uint32_t revoked,
                 const SiteSettings& settings, int timeoutMs) {
    RemoteRun run(command, argument, revoked, settings);
    return run.Run(timeoutMs);
}
