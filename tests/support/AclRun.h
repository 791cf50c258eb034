/*
 * Runs the program's acl command over MQTT as a child process and lets a test follow it while it
 * works. Output is gathered into two growing strings, one for stdout and one for stderr, and the
 * waits match against everything read so far, so a line that came earlier counts at once. The
 * destructor kills a run that is still going.
 */
#pragma once

#include "support/BrokerProcess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <string>

// "tarvik acl ... --mqtt": started, its output read as it comes.
class AclRun {
public:
    AclRun(const QString& workDir, const BrokerProcess& broker, const QStringList& args,
           const QString& site = QStringLiteral("s1"), int timeoutS = 120) {
        m_proc.start(QStringLiteral(TARVIK_APP_PATH),
                     QStringList{"acl", "--workdir", workDir, "--mqtt", broker.url(), "--site",
                                 site, "--timeout", QString::number(timeoutS)} +
                         args);
    }
    ~AclRun() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool running() {
        read();
        return m_proc.state() != QProcess::NotRunning;
    }
    // The exit code, -1 when it did not end in time.
    int finish() {
        // The bound outlasts the default 120 s handed to --timeout by 30 s, so the command can
        // give up by itself first. A crash also yields -1.
        if (!m_proc.waitForFinished(150000) || m_proc.exitStatus() != QProcess::NormalExit)
            return -1;
        read();
        return m_proc.exitCode();
    }
    // Reads stdout until a line matches, while the run lasts; false after ms.
    bool waitForLine(const QRegularExpression& line, int ms) { return waitFor(m_out, line, ms); }
    // The same on stderr.
    bool waitForError(const QRegularExpression& line, int ms) { return waitFor(m_err, line, ms); }
    const QString& out() const { return m_out; }
    const QString& err() const { return m_err; }
    std::string text() const { return (m_out + m_err).toStdString(); }

private:
    // text refers to m_out or m_err itself, so each read() in the loop lengthens what is matched.
    bool waitFor(const QString& text, const QRegularExpression& line, int ms) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            read();
            if (line.match(text).hasMatch())
                return true;
            // Checked after the match, so the last output of a run that ended is still looked at.
            if (deadline.hasExpired() || m_proc.state() == QProcess::NotRunning)
                return false;
            // This waits on stdout; the short slice lets stderr and the deadline be looked at too.
            m_proc.waitForReadyRead(100);
        }
    }
    void read() {
        m_out += QString::fromUtf8(m_proc.readAllStandardOutput());
        m_err += QString::fromUtf8(m_proc.readAllStandardError());
    }
    QProcess m_proc;
    QString m_out, m_err;
};
