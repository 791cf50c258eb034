#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// The program in headless mode in a working folder; its stdout collected line by line.
class Headless {
public:
    // env: "NAME=value" entries over the test's own environment.
    Headless(const QString& workDir, const QStringList& extra = {}, const QStringList& env = {}) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : env)
            e.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        m_proc.setProcessEnvironment(e);
        m_proc.start(QStringLiteral(TARVIK_APP_PATH),
                     QStringList{"--headless", "--workdir", workDir} + extra);
    }
    ~Headless() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    // Reads stdout until the condition holds on what came so far; false after the bound.
    bool waitFor(const std::function<bool(const QString&)>& done, int ms = 60000) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            m_out += QString::fromUtf8(m_proc.readAllStandardOutput());
            if (done(m_out))
                return true;
            if (deadline.hasExpired() || m_proc.state() == QProcess::NotRunning)
                return false;
            m_proc.waitForReadyRead(100);
        }
    }
    bool waitForLine(const QString& text, int ms = 60000) {
        return waitFor([&text](const QString& out) { return out.contains(text); }, ms);
    }

    // Ends the program as SIGTERM does and returns its exit code, -1 when it did not end.
    int finish(bool terminate = true) {
        if (terminate)
            m_proc.terminate();
        if (!m_proc.waitForFinished(30000) || m_proc.exitStatus() != QProcess::NormalExit)
            return -1;
        m_out += QString::fromUtf8(m_proc.readAllStandardOutput());
        m_err += QString::fromUtf8(m_proc.readAllStandardError());
        return m_proc.exitCode();
    }

    // Ends the program as kill -9 does.
    void kill() {
        m_proc.kill();
        m_proc.waitForFinished(30000);
    }

    qint64 pid() const { return m_proc.processId(); }
    const QString& out() const { return m_out; }
    const QString& err() const { return m_err; }

private:
    QProcess m_proc;
    QString m_out, m_err;
};
