#include "support/BrokerProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Entry = std::map<QByteArray, QByteArray>; // one journal entry's fields

// The native protocol's datagram: "KEY=value\n", or "KEY\n", a 64-bit little-endian length,
// the value and "\n" for a value with a line break.
Entry ParseEntry(const QByteArray& d) {
    Entry e;
    qsizetype at = 0;
    while (at < d.size()) {
        const qsizetype nl = d.indexOf('\n', at);
        const qsizetype eq = d.indexOf('=', at);
        if (nl < 0)
            break;
        if (eq >= 0 && eq < nl) {
            e[d.mid(at, eq - at)] = d.mid(eq + 1, nl - eq - 1);
            at = nl + 1;
            continue;
        }
        quint64 length = 0;
        for (int i = 7; i >= 0; --i)
            length = (length << 8) | static_cast<unsigned char>(d[nl + 1 + i]);
        e[d.mid(at, nl - at)] = d.mid(nl + 9, static_cast<qsizetype>(length));
        at = nl + 9 + static_cast<qsizetype>(length) + 1;
    }
    return e;
}

// A journal's socket the program finds at /run/systemd/journal/socket: this folder is mounted
// over /run in a mount namespace of the program's own.
class JournalSocket {
public:
    explicit JournalSocket(const QString& run) {
        QDir(run).mkpath(QStringLiteral("systemd/journal"));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = (run + QStringLiteral("/systemd/journal/socket")).toLocal8Bit();
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.constData());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~JournalSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // Reads until an entry satisfies the condition or the bound passes.
    std::optional<Entry> waitFor(const std::function<bool(const Entry&)>& wanted, int ms) {
        QDeadlineTimer deadline(ms);
        for (const Entry& e : m_entries)
            if (wanted(e))
                return e;
        while (!deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            QByteArray d(1 << 16, '\0');
            const ssize_t n = ::recv(m_fd, d.data(), static_cast<std::size_t>(d.size()), 0);
            if (n <= 0)
                continue;
            d.truncate(n);
            m_entries.push_back(ParseEntry(d));
            if (wanted(m_entries.back()))
                return m_entries.back();
        }
        return std::nullopt;
    }
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    int m_fd = -1;
    std::vector<Entry> m_entries;
};

// The logger as systemd starts it: its output is the stream JOURNAL_STREAM names; with run, in
// a mount namespace where that folder is /run (so the journal's socket is the test's).
class Service {
public:
    Service(const QString& workDir, const QStringList& args, const QString& run = {}) {
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        QString script = QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /dev/stderr) "
                                        "exec \"$0\" \"$@\"");
        QStringList command{"sh", "-c"};
        if (!run.isEmpty()) {
            script = QStringLiteral("mount --bind \"$JOURNAL_RUN\" /run && ") + script;
            command = QStringList{"unshare", "-rm", "sh", "-c"};
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("JOURNAL_RUN"), run);
            m_proc.setProcessEnvironment(env);
        }
        // Taken before the arguments are made: the order a call's arguments are worked out in
        // is the compiler's.
        const QString program = command.takeFirst();
        m_proc.start(program, command +
                                  QStringList{script, QStringLiteral(TARVIK_APP_PATH), "--headless",
                                              "--workdir", workDir} +
                                  args);
    }
    ~Service() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool waitFor(const QString& text, int ms) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            m_out += QString::fromUtf8(m_proc.readAll());
            if (m_out.contains(text))
                return true;
            if (deadline.hasExpired() || m_proc.state() == QProcess::NotRunning)
                return false;
            m_proc.waitForReadyRead(100);
        }
    }
    int finish() {
        m_proc.terminate();
        if (!m_proc.waitForFinished(30000) || m_proc.exitStatus() != QProcess::NormalExit)
            return -1;
        m_out += QString::fromUtf8(m_proc.readAll());
        return m_proc.exitCode();
    }
    const QString& out() const { return m_out; }

private:
    QProcess m_proc;
    QString m_out;
};

class JournalTest : public WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        // The adapter is missing at the start; 1A2B is never on the line.
        writeFile(QStringLiteral("tarvik.ini"), path(QStringLiteral("ttyMissing")).toUtf8());
        writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n");
        StoreKnownController(dir.path(), 0x00AB);
    }
    QStringList args() const { return {"--all", "--mqtt", broker.url(), "--site", "s1"}; }
    // The adapter plugged in: the logger reads tarvik.ini again within 5 s.
    std::unique_ptr<SimProcess> plugIn() const {
        return std::make_unique<SimProcess>(
            QStringList{"00AB", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    }

    BrokerProcess broker;
};

// A dead line is a warning, its recovery a notice, the rest information: on the service's
// stream each line carries its level.
TEST_F(JournalTest, LineTroubleIsAWarningAndItsRecoveryANotice) {
    Service app(dir.path(), args());
    ASSERT_TRUE(app.waitFor("<4>1A2B: ", 30000)) << app.out().toStdString();
    EXPECT_TRUE(app.out().contains(QRegularExpression("<4>\\S+ \\S+ Cannot open COM PORT")))
        << app.out().toStdString();
    EXPECT_TRUE(app.out().contains(QRegularExpression("<4>1A2B: \\S+ \\S+ Controller not found")))
        << app.out().toStdString();
    const auto sim = plugIn();
    ASSERT_FALSE(sim->device().isEmpty());
    ASSERT_TRUE(app.waitFor("Serial Number discovered:00AB", 30000)) << app.out().toStdString();
    const QString out = app.out();
    EXPECT_TRUE(out.contains(QRegularExpression("<5>\\S+ \\S+ COM PORT \\S+ open again\n")))
        << out.toStdString();
    // 00AB was not found while the port was away: found again is a notice.
    EXPECT_TRUE(out.contains(QRegularExpression("<5>\\S+ \\S+ Controller found")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("<6>\\S+ \\S+ Serial Number discovered:00AB")))
        << out.toStdString();
    EXPECT_EQ(app.finish(), 0) << app.out().toStdString();
}

// Where the journal's own socket is there, each message is an entry whose controller is a
// field: journalctl TARVIK_CONTROLLER=1A2B shows that controller's lines.
TEST_F(JournalTest, EachControllersEntriesNameItInAField) {
    QTemporaryDir run;
    if (QProcess::execute("unshare", {"-rm", "sh", "-c", "mount --bind \"$0\" /run", run.path()}) !=
        0)
        GTEST_SKIP() << "no mount namespace here for a journal socket of the test's own";
    JournalSocket journal(run.path());
    ASSERT_TRUE(journal.ok());
    Service app(dir.path(), args(), run.path());
    const auto field = [](const Entry& e, const char* key) {
        const auto it = e.find(key);
        return it == e.end() ? QByteArray() : it->second;
    };
    const auto missing = journal.waitFor(
        [&](const Entry& e) { return field(e, "TARVIK_CONTROLLER") == "1A2B"; }, 30000);
    ASSERT_TRUE(missing) << app.out().toStdString();
    EXPECT_EQ(field(*missing, "PRIORITY"), "4");
    EXPECT_TRUE(field(*missing, "MESSAGE").contains("Controller not found"));
    EXPECT_EQ(field(*missing, "SYSLOG_IDENTIFIER"), "tarvik");
    const auto port = journal.waitFor(
        [&](const Entry& e) { return field(e, "MESSAGE").contains("Cannot open COM PORT"); }, 1000);
    ASSERT_TRUE(port);
    EXPECT_EQ(field(*port, "PRIORITY"), "4");
    EXPECT_EQ(port->count("TARVIK_CONTROLLER"), 0u) << "the line is no controller's";

    const auto sim = plugIn();
    ASSERT_FALSE(sim->device().isEmpty());
    const auto found = journal.waitFor(
        [&](const Entry& e) { return field(e, "MESSAGE").contains("Serial Number discovered"); },
        30000);
    ASSERT_TRUE(found) << app.out().toStdString();
    EXPECT_EQ(field(*found, "TARVIK_CONTROLLER"), "00AB");
    EXPECT_EQ(field(*found, "PRIORITY"), "6");
    EXPECT_EQ(app.finish(), 0) << app.out().toStdString();
    // Nothing went to the stream: the entries carry it all.
    EXPECT_FALSE(app.out().contains(QRegularExpression("<[3-6]>"))) << app.out().toStdString();
}

} // namespace
