#include "support/BrokerProcess.h"
#include "support/HeadlessProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A pseudo-terminal whose other side stands for the operator's terminal.
class Terminal {
public:
    Terminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
            m_device = QString::fromLocal8Bit(ptsname(m_master));
    }
    ~Terminal() {
        if (m_master >= 0)
            ::close(m_master);
    }
    const QString& device() const { return m_device; }
    // What the program wrote there so far (waits up to ms for the first bytes).
    QByteArray read(int ms) {
        pollfd p{m_master, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_text.append(buffer, n);
            ms = 100;
        }
        return m_text;
    }

private:
    int m_master = -1;
    QString m_device;
    QByteArray m_text;
};

class StartNewsTest : public WorkFolderTest {
protected:
    // The window started as from a terminal (stderr on it) or from the menu (stderr nowhere
    // that anybody reads: a pipe here).
    void startWindow(QProcess& window, const QStringList& args, const QString& terminal) {
        window.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        if (!terminal.isEmpty())
            window.setStandardErrorFile(terminal);
        window.start(QStringLiteral(TARVIK_APP_PATH), QStringList{"--workdir", dir.path()} + args);
        ASSERT_TRUE(window.waitForStarted());
    }
};

// The window's configuration errors end its start as the logger's do: on stderr and with exit
// code 2. From a terminal that is all; from the menu the box says it too, and waits for OK.
TEST_F(StartNewsTest, AWindowsConfigurationErrorGoesToStderrAndEndsWith2) {
    const struct {
        const char* conf;
        QStringList args;
        const char* says;
    } cases[] = {
        {"[mqt]\nurl = mqtt://127.0.0.1\n", {}, "tarvik.conf:1: unknown section [mqt]"},
        {"[mqtt]\nurl = http://x\n", {"--attach"}, "'http://x' is not an MQTT address"},
        {"", {"--attach"}, "--attach needs the site's broker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        writeFile(QStringLiteral("tarvik.conf"), c.conf);
        Terminal terminal;
        ASSERT_FALSE(terminal.device().isEmpty());
        QProcess window;
        startWindow(window, c.args, terminal.device());
        ASSERT_TRUE(window.waitForFinished(20000)) << "a box waits on a terminal start";
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(window.exitCode(), 2);
        const QByteArray said = terminal.read(2000);
        EXPECT_TRUE(said.startsWith("tarvik: ") && said.contains(c.says)) << said.toStdString();
    }

    // From the menu: the message on stderr, and the window waits with its box.
    writeFile(QStringLiteral("tarvik.conf"), "[mqt]\n");
    QProcess menu;
    startWindow(menu, {}, {});
    QByteArray err;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            menu.waitForReadyRead(100);
            err += menu.readAllStandardError();
            return err.contains("tarvik.conf:1: unknown section [mqt]");
        },
        20000))
        << err.toStdString();
    EXPECT_FALSE(menu.waitForFinished(1000)) << "the box is up until OK";
    menu.kill();
    menu.waitForFinished(5000);
}

// On the journal the broker's going away is a warning and its coming back a notice.
TEST_F(StartNewsTest, TheBrokerAwayIsAWarningAndBackIsANotice) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    SimProcess sim({"00AB", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
    StoreKnownController(dir.path(), 0x00AB);
    Headless app(dir.path(), {"--mqtt", broker.url(), "--site", "s1"}, {},
                 Headless::Output::Journal);
    ASSERT_TRUE(app.waitForLine("Serial Number discovered:00AB")) << app.out().toStdString();
    broker.stop();
    const QString name = QStringLiteral("MQTT broker 127.0.0.1:%1").arg(broker.port());
    ASSERT_TRUE(app.waitForLine("<4>" + name + " away", 20000)) << app.out().toStdString();
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(app.waitForLine("<5>" + name + " back\n", 20000)) << app.out().toStdString();
    EXPECT_EQ(app.finish(), 0);
}

} // namespace
