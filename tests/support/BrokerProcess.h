#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A mosquitto broker of one test on a free loopback port, stopped by its own process id when
// the object goes. It can be stopped and started again on the same port.
class BrokerProcess {
public:
    // Lines added to the broker's configuration (TLS listeners, users...). Starts at once.
    explicit BrokerProcess(const QStringList& config = {});
    ~BrokerProcess();
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    // True once the broker takes connections (bounded wait).
    bool start();
    void stop();
    // Reads its password and ACL files again (SIGHUP); connections stay.
    void reload();
    bool running() const { return m_proc.state() == QProcess::Running; }
    int port() const { return m_port; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    // A folder for the test's own files (certificates, password files).
    QString dir() const { return m_dir.path(); }
    // What the broker wrote, for a failing test's message.
    QString log();

private:
    QTemporaryDir m_dir;
    QStringList m_config;
    QProcess m_proc;
    int m_port = 0;
    QString m_log;
};

// A broker configuration whose security plugin refuses the subscriptions to `filter` (its file
// ACL never refuses one) and takes everything else; its rules are written into `dir`.
QStringList RefusingSubscriptions(const QString& dir, const QString& filter);

// Every message on `filter` (one mosquitto_sub of the test), as "topic payload" lines.
class SubscriberProcess {
public:
    SubscriberProcess(const BrokerProcess& broker, const QString& filter,
                      const QStringList& extra = {});
    ~SubscriberProcess();
    // Reads until `count` lines came or `ms` passed; all lines so far.
    QStringList waitLines(int count, int ms = 10000);
    bool subscribed() const { return m_subscribed; }

private:
    void read(int ms);

    bool m_subscribed = false;
    QProcess m_proc;
    QString m_partial;
    QStringList m_lines;
};
