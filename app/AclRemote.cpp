#include "app/AclRemote.h"

#include "app/AclPrint.h"
#include "data/IoError.h"
#include "data/WorkFiles.h"
#include "net/client/AclFollow.h"
#include "net/client/AclRequester.h"
#include "net/client/DoorWatch.h"
#include "net/site/AclJson.h"
#include "net/site/SiteTopics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <set>

namespace {

QString Outcome(const TAclDoorAnswer& d) {
    return d.Reason.isEmpty() ? d.State : d.State + QStringLiteral(": ") + d.Reason;
}

// One request and its answers, until the last is in, the time is up or the broker refuses.
class RemoteRun {
public:
    RemoteRun(const QString& command, const QString& argument, std::uint32_t revoked,
              const SiteSettings& settings, bool follow)
        : m_command(command), m_argument(argument), m_revoked(revoked),
          m_mqtt(ClientSettings(settings)), m_client(m_mqtt),
          m_requester(m_client, settings.site, m_mqtt.username,
                      AnswersTopic(settings.site, m_mqtt.username, m_mqtt.clientId, "acl")) {
        m_broker = BrokerName(settings.mqtt);
        m_site = settings.site;
        if (follow)
            watch();
        // The loggers' retained statuses come right after the subscription; none means no
        // logger has served the site on this broker. The other lines' statuses come with the
        // first, within a moment.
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
        m_settle.setSingleShot(true);
        QObject::connect(&m_settle, &QTimer::timeout, &m_loop, [this] { loggerStatus(); });
        QObject::connect(&m_requester, &TAclRequester::linesChanged, &m_loop, [this] {
            if (m_asked || m_settle.isActive())
                return;
            m_waitLogger.stop();
            m_settle.start(kSettleMs);
        });
        QObject::connect(&m_requester, &TAclRequester::twice, &m_loop,
                         [this](std::uint16_t serial, const QString& line) {
                             PrintError(QStringLiteral("%1 is served by line %2 as well: a door "
                                                       "belongs to one line")
                                            .arg(SerialText(serial), line));
                             m_kept = false;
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
        QObject::connect(&m_requester, &TAclRequester::lineAnswered, &m_loop,
                         [this](const TAclAnswer& a, const QString& line) { answered(a, line); });
    }

    int Run(int timeoutMs) {
        if (m_command != QLatin1String("export") && m_command != QLatin1String("revoke")) {
            m_list = ReadList(m_argument);
            if (!m_list)
                return kAclBadInput;
        }
        m_answersWait.setSingleShot(true);
        QObject::connect(&m_answersWait, &QTimer::timeout, &m_loop, [this, timeoutMs] {
            if (following()) {
                for (const QString& door : m_follow->Unsent(awaited()))
                    PrintError(door + QStringLiteral(", none for %1 s").arg(timeoutMs / 1000.0));
                end(kAclLeft);
                return;
            }
            const QString within = QStringLiteral("within %1 s").arg(timeoutMs / 1000.0);
            const std::vector<QString> silent = m_requester.Unanswered();
            const bool none = silent.size() == m_lines;
            if (none && silent.size() == 1 && silent.front().isEmpty())
                PrintError(QStringLiteral("no answer from the site's logger ") + within);
            else
                for (const QString& line : silent)
                    PrintError(QStringLiteral("line %1: no answer ").arg(line) + within);
            for (const auto& [serial, name] : m_pending)
                Print(name + QStringLiteral(": not taken ") + within);
            end(none && m_pending.empty() ? kAclNotReached : kAclLeft);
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
        m_clock.start();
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

    void loggerStatus() {
        const TSiteLines& lines = m_requester.Lines();
        if (!lines.Online()) {
            PrintError(QStringLiteral("the logger of site '%1' is %2").arg(m_site, lines.Text()));
            end(kAclNotReached);
            return;
        }
        // A line whose logger is away takes a change from its session once it is back; its
        // doors are not done now.
        m_lines = lines.Running().size();
        for (const auto& [line, state] : lines.Lines())
            if (!line.isEmpty() && state != QLatin1String("online")) {
                PrintError(QStringLiteral("line %1: %2, its doors are left out").arg(line, state));
                m_kept = false;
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
        if (!m_kept) {
            PrintError(QStringLiteral("the list is not the whole site's: not written"));
            end(kAclLeft);
            return;
        }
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

    void answered(const TAclAnswer& a, const QString& line) {
        if (m_firstOf.insert(line).second) {
            first(a);
        } else {
            for (const TAclDoorAnswer& d : a.Doors) {
                const auto it = m_pending.find(d.Compare.Serial);
                if (it == m_pending.end())
                    continue;
                Print(it->second + QStringLiteral(": ") + Outcome(d));
                if (d.State == QLatin1String("failed")) {
                    m_kept = false;
                    if (m_follow)
                        m_follow->Drop(it->first);
                }
                if (d.State != QLatin1String("accepted")) {
                    m_pending.erase(it);
                    if (following()) // an answer is progress too
                        m_answersWait.start(m_answersMs);
                }
            }
        }
        if (!m_requester.Unanswered().empty())
            return;
        if (m_firstOf.size() == 1 || !m_doorsNamed) {
            m_doorsNamed = true;
            unknownDoors();
        }
        if (m_command == QLatin1String("compare")) {
            end(m_changes || !m_placed || !m_kept ? kAclLeft : kAclDone);
            return;
        }
        if (!m_changes && !m_saidNothing)
            Print(QStringLiteral("nothing to change"));
        m_saidNothing = true;
        if (following())
            checkFollow();
        else if (m_pending.empty())
            end(m_kept && m_placed ? kAclDone : kAclLeft);
    }

    // With --follow: the controllers' statuses and records, read from the first connection on.
    void watch() {
        m_watch = std::make_unique<TDoorWatch>(m_client, m_site);
        m_follow = std::make_unique<TAclFollow>(*m_watch);
        QObject::connect(m_watch.get(), &TDoorWatch::changed, &m_loop, [this] { checkFollow(); });
        QObject::connect(&m_requester, &TAclRequester::linesChanged, &m_loop,
                         [this] { checkFollow(); });
        m_progressTmr.setInterval(kProgressMs);
        QObject::connect(&m_progressTmr, &QTimer::timeout, &m_loop, [this] {
            m_follow->Update(m_clock.elapsed());
            PrintError(m_follow->ProgressText());
        });
    }

    bool following() const { return m_follow && m_follow->Started(); }

    // The doors whose taken has not come.
    std::set<std::uint16_t> awaited() const {
        std::set<std::uint16_t> doors;
        for (const auto& [serial, name] : m_pending)
            doors.insert(serial);
        return doors;
    }

    // Ends the run once every door holds its share (taken, and no write left in its record), or
    // when one cannot go on; a write seen done gives the rest the whole timeout again.
    void checkFollow() {
        if (!following() || m_ended)
            return;
        if (m_follow->Update(m_clock.elapsed()))
            m_answersWait.start(m_answersMs);
        const QStringList offline = m_follow->Offline(m_requester.Lines(), awaited());
        if (!offline.isEmpty()) {
            for (const QString& door : offline)
                PrintError(door);
            end(kAclLeft);
            return;
        }
        if (m_pending.empty() && m_follow->Sent() && m_requester.Unanswered().empty()) {
            PrintError(m_follow->SentText(m_clock.elapsed()));
            end(m_kept && m_placed ? kAclDone : kAclLeft);
        }
    }

    // A site of lines: each line takes the columns of its own doors; one no line has is named.
    void unknownDoors() {
        if (!m_list || m_answeredDoors.empty())
            return;
        for (const TSiteDoor& d : m_list->Doors)
            if (m_answeredDoors.count(d.Serial) == 0 && m_lines > 1) {
                PrintError(QStringLiteral("door %1 is not a controller of any line of the site")
                               .arg(SerialText(d.Serial)));
                m_kept = false;
            }
    }

    void first(const TAclAnswer& a) {
        std::vector<TDoorCompare> doors;
        for (const TAclDoorAnswer& d : a.Doors) {
            doors.push_back(d.Compare);
            if (!m_answeredDoors.insert(d.Compare.Serial).second) {
                PrintError(QStringLiteral("%1 is answered by two lines: a door belongs to one line")
                               .arg(SerialText(d.Compare.Serial)));
                m_kept = false;
            }
        }
        const bool revoke = m_command == QLatin1String("revoke");
        for (const TDoorCompare& d : doors) {
            revoke ? PrintRevoke(d) : PrintCompare(d, *m_list);
            m_placed = m_placed && d.NoRoom.empty() && (!d.InList || d.Unread == 0);
        }
        // A position not sent yet is a change still to make: the controller lacks it.
        const bool changes = AnyChange(doors);
        m_changes = m_changes || changes;
        if (m_command == QLatin1String("compare"))
            return;
        for (const TAclDoorAnswer& d : a.Doors) {
            if (d.State == QLatin1String("unchanged"))
                continue;
            const QString name = DoorName(d.Compare);
            Print(name + QStringLiteral(": ") + Outcome(d));
            if (AwaitsTaken(d.State)) {
                m_pending[d.Compare.Serial] = name;
                // Each position its share places, removes or sends again is one write.
                m_followed[d.Compare.Serial] = {name, static_cast<int>(d.Compare.Added.size() +
                                                                       d.Compare.Removed.size() +
                                                                       d.Compare.Unsent.size())};
            } else {
                m_kept = false;
            }
        }
        // Each line's first answer adds its doors.
        if (m_follow && !m_followed.empty()) {
            m_follow->Start(m_followed, m_clock.elapsed());
            m_progressTmr.start();
        }
    }

    void end(int code) {
        m_code = code;
        m_ended = true;
        m_loop.exit(0);
    }

    // How long the logger's retained status may take once connected, and the connection; the
    // other lines' statuses follow the first within a moment.
    static constexpr int kLoggerWaitMs = 3000;
    static constexpr int kSettleMs = 300;
    static constexpr int kConnectMs = 10000;
    // How often --follow prints how far the controllers have come.
    static constexpr int kProgressMs = 5000;

    QString m_command, m_argument, m_broker, m_site;
    QTimer m_waitLogger, m_settle, m_answersWait, m_progressTmr;
    QElapsedTimer m_clock;
    std::unique_ptr<TDoorWatch> m_watch;
    std::unique_ptr<TAclFollow> m_follow;
    int m_answersMs = 0;
    std::uint32_t m_revoked;
    QEventLoop m_loop;
    MqttSettings m_mqtt;
    TMqttClient m_client;
    TAclRequester m_requester;
    std::optional<TSiteCardList> m_list;
    std::map<std::uint16_t, QString> m_pending; // doors whose controller has not taken its share
    std::map<std::uint16_t, TAclFollow::Door> m_followed; // with --follow, every door handed on
    std::set<QString> m_firstOf;                          // lines whose first answer came
    std::set<std::uint16_t> m_answeredDoors;
    std::size_t m_lines = 1; // running when asked
    bool m_asked = false, m_told = false, m_ended = false, m_kept = true, m_placed = true,
         m_changes = false, m_doorsNamed = false, m_saidNothing = false;
    int m_code = -1;
};

} // namespace

int RunRemoteAcl(const QString& command, const QString& argument, std::uint32_t revoked,
                 const SiteSettings& settings, int timeoutMs, bool follow) {
    RemoteRun run(command, argument, revoked, settings, follow);
    return run.Run(timeoutMs);
}
