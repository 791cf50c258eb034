/*
 * Runs a real mosquitto broker and mosquitto_sub clients for tests. Starting a broker writes its
 * configuration into a temporary folder, launches it and polls the port until a connection
 * succeeds. The port is chosen once per object, so clients can keep their settings over a stop and
 * a new start. A subscriber needs a broker that already listens, and its constructor waits for the
 * subscription's acknowledgement before the test goes on. Both classes gather the output of their
 * child process in memory as the test asks for it.
 */
#include "BrokerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port no one listens on now.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    // sin_port is still 0 here, which makes the kernel pick a free port; getsockname tells which
    // one. The result stays 0 when either call fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool Listens(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // A finished TCP handshake is proof enough, with no MQTT spoken, so a TLS listener passes as
    // well.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace

BrokerProcess::BrokerProcess(const QStringList& config) : m_config(config), m_port(FreePort()) {
    // Errors the broker writes to stderr reach log() too.
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    start();
}

BrokerProcess::~BrokerProcess() {
    stop();
}

bool BrokerProcess::start() {
    if (running())
        return true;
    const QString conf = m_dir.filePath(QStringLiteral("broker.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Works on a copy: m_config stays as the test gave it, so a second start does not add the
    // extra lines twice.
    QStringList lines = m_config;
    // A listener of the test's own, unless the test gave its listeners.
    if (!m_config.join('\n').contains(QStringLiteral("listener ")))
        lines.prepend(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true").arg(m_port));
    // Started by root, the broker would read the test's files as another user.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr)
        lines << QStringLiteral("user ") + QString::fromLocal8Bit(pw->pw_name);
    // Sessions outlive a restart only when the test asks for it.
    if (!m_config.join('\n').contains(QStringLiteral("persistence ")))
        lines << QStringLiteral("persistence false");
    // stdout is the pipe that log() and stop() read.
    lines << QStringLiteral("log_dest stdout");
    f.write(lines.join('\n').replace(QStringLiteral("%PORT%"), QString::number(m_port)).toUtf8() +
            '\n');
    f.close();
    m_proc.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf});
    if (!m_proc.waitForStarted(5000))
        return false;
    // Only m_port is probed. A test that gives its own listeners needs one on %PORT%, or start()
    // returns false after the five seconds.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && running()) {
        if (Listens(m_port))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void BrokerProcess::stop() {
    if (m_proc.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, so the broker can shut down in order; it is killed only after five seconds.
    m_proc.terminate();
    if (!m_proc.waitForFinished(5000)) {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    // Taken now, before another start() reuses m_proc, so that the log spans restarts.
    m_log += QString::fromUtf8(m_proc.readAll());
}

void BrokerProcess::reload() {
    // Without a process processId() is 0, and kill(0, ...) would signal the test's own process
    // group.
    if (running())
        ::kill(static_cast<pid_t>(m_proc.processId()), SIGHUP);
}

QString BrokerProcess::log() {
    // readAll() empties the pipe's buffer, so the text is added to m_log and repeated calls return
    // the whole log.
    m_log += QString::fromUtf8(m_proc.readAll());
    return m_log;
}

// The defaults allow everything; the one deny rule reaches clients without a login through the
// anonymous group's role. The folder must exist and keep the file until the broker has read it.
QStringList RefusingSubscriptions(const QString& dir, const QString& filter) {
    const QString file = dir + QStringLiteral("/dynsec.json");
    QFile rules(file);
    if (rules.open(QIODevice::WriteOnly))
        rules.write(QStringLiteral(
                        R"({"defaultACLAccess": {"publishClientSend": true,
                            "publishClientReceive": true, "subscribe": true, "unsubscribe": true},
                            "clients": [], "anonymousGroup": "anonymous",
                            "groups": [{"groupname": "anonymous", "roles": [{"rolename": "no"}]}],
                            "roles": [{"rolename": "no", "acls": [{"acltype": "subscribePattern",
                                       "topic": "%1", "priority": 0, "allow": false}]}]})")
                        .arg(filter)
                        .toUtf8());
    // Having a listener line here keeps start() from adding its own, so anonymous access must be
    // allowed here as well.
    return {QStringLiteral("listener %PORT% 127.0.0.1"), QStringLiteral("allow_anonymous true"),
            QStringLiteral("plugin /usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so"),
            QStringLiteral("plugin_opt_config_file ") + file};
}

SubscriberProcess::SubscriberProcess(const BrokerProcess& broker, const QString& filter,
                                     const QStringList& extra) {
    // Line-buffered: the debug lines that tell the subscription stands come at once too.
    m_proc.start(QStringLiteral("stdbuf"),
                 QStringList{QStringLiteral("-oL"), QStringLiteral("mosquitto_sub"),
                             QStringLiteral("-p"), QString::number(broker.port()),
                             QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("-v"), QStringLiteral("-d"), QStringLiteral("-t"),
                             filter} +
                     extra);
    m_proc.waitForStarted(5000);
    // The debug lines tell when the subscription stands.
    QDeadlineTimer deadline(5000);
    // Holds the constructor until the SUBACK line or five seconds, so that what the test publishes
    // next does not overtake the subscription.
    while (!m_subscribed && !deadline.hasExpired())
        read(50);
}

SubscriberProcess::~SubscriberProcess() {
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
}

// count is the total since the start, not the number of new lines: after waitLines(2),
// waitLines(3) waits for one more. The result can be longer than count, or shorter when time runs
// out.
QStringList SubscriberProcess::waitLines(int count, int ms) {
    QDeadlineTimer deadline(ms);
    while (m_lines.size() < count && !deadline.hasExpired())
        read(50);
    return m_lines;
}

void SubscriberProcess::read(int ms) {
    m_proc.waitForReadyRead(ms);
    // A chunk may end inside a line: "a/b 1\na/" gives the line "a/b 1" and leaves "a/" for the
    // next read.
    m_partial += QString::fromUtf8(m_proc.readAllStandardOutput());
    qsizetype nl;
    while ((nl = m_partial.indexOf('\n')) >= 0) {
        const QString line = m_partial.left(nl);
        m_partial.remove(0, nl + 1);
        // -d also prints blank lines; a message always has its topic.
        if (line.isEmpty())
            continue;
        if (!line.startsWith(QStringLiteral("Client ")))
            m_lines << line;
        else if (line.contains(QStringLiteral("SUBACK")))
            m_subscribed = true;
    }
}
