#include "link/CommPortDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair: the driver opens the slave, the test plays the line on the master.
struct Pty {
    int master = -1;
    QString slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = QString::fromLocal8Bit(ptsname(master));
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() {
        if (master >= 0)
            close(master);
    }
};

TEST(CommPortDriver, ClosedPortFailsAtOnce) {
    TCommPortDriver port;
    port.PortName = QStringLiteral("/nonexistent/tty");
    EXPECT_FALSE(port.Connect());
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.write("abc"));
    EXPECT_EQ(port.readByte(), std::nullopt);
    EXPECT_EQ(port.readUpTo(14), ByteString());
}

TEST(CommPortDriver, OpensAPseudoTerminalAndMovesBytes) {
    Pty pty;
    ASSERT_FALSE(pty.slave.isEmpty());
    TCommPortDriver port;
    port.PortName = pty.slave;
    ASSERT_TRUE(port.Connect()) << port.errorText().toStdString();

    ASSERT_TRUE(port.write(ByteString("\x55\x01", 2)));
    char got[2] = {};
    ASSERT_EQ(read(pty.master, got, 2), 2);
    EXPECT_EQ(got[0], '\x55');
    EXPECT_EQ(got[1], '\x01');

    ASSERT_EQ(write(pty.master, "\x06\x07", 2), 2);
    EXPECT_EQ(port.readByte(), std::optional<std::uint8_t>(0x06));
    EXPECT_EQ(port.readByte(), std::optional<std::uint8_t>(0x07));
    EXPECT_EQ(port.readByte(), std::nullopt);
}

TEST(CommPortDriver, ABurstIsTakenUpToTheCountAskedFor) {
    Pty pty;
    TCommPortDriver port;
    port.PortName = pty.slave;
    ASSERT_TRUE(port.Connect());
    const ByteString burst = "0123456789ABCDEF";
    ASSERT_EQ(write(pty.master, burst.data(), burst.size()), 16);
    EXPECT_EQ(port.readUpTo(14), burst.substr(0, 14));
    EXPECT_EQ(port.readUpTo(14), burst.substr(14)); // what lies beyond stays for the next read
    EXPECT_EQ(port.readUpTo(14), ByteString());
}

TEST(CommPortDriver, LateBytesNeverReachTheNextExchange) {
    Pty pty;
    TCommPortDriver port;
    port.PortName = pty.slave;
    ASSERT_TRUE(port.Connect());
    ASSERT_EQ(write(pty.master, "late", 4), 4);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(port.readByte(), std::nullopt); // the idle drain took them

    // Between steps the idle drain may not run: the next frame discards them.
    ASSERT_EQ(write(pty.master, "\x06late", 5), 5);
    EXPECT_EQ(port.readByte(), std::optional<std::uint8_t>(0x06)); // the rest waits
    ASSERT_TRUE(port.write(ByteString("\x55\x01", 2)));
    EXPECT_EQ(port.readByte(), std::nullopt);
    ASSERT_EQ(write(pty.master, "\x06", 1), 1);
    EXPECT_EQ(port.readByte(), std::optional<std::uint8_t>(0x06));
}

} // namespace

// The adapter pulled out (the line's end closed): the first exchange that fails says the port is
// gone, and the port is closed, so that nothing spins on what it can no longer write.
TEST(CommPortDriver, ADeviceThatIsGoneIsSeenAtTheFirstFailedExchange) {
    for (const bool writeFirst : {true, false}) {
        SCOPED_TRACE(writeFirst ? "write" : "read");
        auto pty = std::make_unique<Pty>();
        ASSERT_FALSE(pty->slave.isEmpty());
        TCommPortDriver port;
        port.PortName = pty->slave;
        ASSERT_TRUE(port.Connect());
        pty.reset();
        if (writeFirst) {
            port.write(ByteString(14, '\x55'));
            port.write(ByteString(14, '\x55'));
        } else {
            EXPECT_EQ(port.readByte(), std::nullopt);
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(port.isOpen());
        EXPECT_FALSE(port.write("abc"));
    }
}
