/*
 * Checks which port name FormCreate takes from tarvik.ini in the folder handed to TfrmComms, and
 * how the engine stands when that port cannot be opened. Each case prepares its own temporary
 * folder first, because FormCreate does the reading. One EngineStep afterwards must show up as a
 * retry in the record the test shares with the engine.
 */
#include "data/Clock.h"
#include "data/IoError.h"
#include "engine/frmCommsU.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

namespace {

TEST(FormCreate, WithoutAnIniTheFirstSerialPortIsUsed) {
#ifdef Q_OS_WIN
    EXPECT_EQ(DefaultPortName(), QStringLiteral("\\\\.\\COM1"));
#else
    EXPECT_EQ(DefaultPortName(), QStringLiteral("/dev/ttyS0"));
#endif
}

TEST(FormCreate, PortNameComesFromTheFirstLineOfTheIni) {
    struct Case {
        const char* name;
        QByteArray ini;
        // An empty ini gives an empty name rather than the default port, and its message then
        // carries no reason in brackets.
        QString port;
        // Bytes as queued: a star, the text, then a bar as terminator. The UTF-8 pair C3 A9 in the
        // ini becomes the single byte E9, and a bar inside the name becomes A6.
        std::string queued;
    } cases[] = {
        // The driver's reason follows the name.
        {"empty file", QByteArray(), QString(), "*Cannot open COM PORT |"},
        {"first line, CR LF", QByteArray("/nonexistent/tty\r\nignored\r\n"),
         QStringLiteral("/nonexistent/tty"),
         "*Cannot open COM PORT /nonexistent/tty (No such file or directory)|"},
        {"taken verbatim", QByteArray(" /nonexistent/tty"), QStringLiteral(" /nonexistent/tty"),
         "*Cannot open COM PORT  /nonexistent/tty (No such file or directory)|"},
        // Queued texts are Windows-1252, like every other.
        {"queued in the record code page", QByteArray("/nonexistent/tty\xC3\xA9\n"),
         QString::fromUtf8("/nonexistent/tty\u00E9"),
         "*Cannot open COM PORT /nonexistent/tty\xE9 (No such file or directory)|"},
        {"a bar cannot end the message", QByteArray("/nonexistent/tty|x\n"),
         QStringLiteral("/nonexistent/tty|x"),
         "*Cannot open COM PORT /nonexistent/tty\xA6x (No such file or directory)|"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        {
            // Leaving this inner block destroys the QFile, which flushes and closes it, so
            // FormCreate finds the whole ini.
            QFile f(QDir(dir.path()).filePath(QStringLiteral("tarvik.ini")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.ini);
        }
        TSystemRec rec{};
        SystemClock clock;
        TfrmComms comms(rec, clock, dir.path());
        // Starts from another index, so that the 1 expected below has to come from FormCreate.
        comms.SelectBusIndex(7);
        comms.FormCreate();
        EXPECT_EQ(comms.PortName(), c.port) << c.name;
        EXPECT_EQ(comms.BusIndex(), 1) << c.name;
        EXPECT_TRUE(comms.ComTmr.isActive()) << c.name;
        EXPECT_EQ(comms.SysQueue(), c.queued) << c.name;
        // Every exchange fails at once on the closed port; the engine keeps stepping.
        comms.EngineStep();
        EXPECT_EQ(rec.Retries, 1) << c.name;
    }
}

// A tarvik.ini that is there but cannot be read, or is no regular file, is an error naming the
// file, given without blocking; the engine then runs against the closed port, without the port
// message.
TEST(FormCreate, UnreadableIniIsAnErrorAndLeavesThePortClosed) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"a folder", [](const QString& ini) { return QDir().mkdir(ini); }},
        {"a FIFO",
         [](const QString& ini) {
             // A plain blocking open of a FIFO for reading waits for a writer, and none comes
             // here, so it would hang the test.
             return ::mkfifo(QFile::encodeName(ini).constData(), 0600) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(c.make(QDir(dir.path()).filePath(QStringLiteral("tarvik.ini"))));
        TSystemRec rec{};
        SystemClock clock;
        TfrmComms comms(rec, clock, dir.path());
        try {
            comms.FormCreate();
            FAIL() << "no IoError";
        } catch (const IoError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("tarvik.ini")))
                << e.what();
        }
        // The exception must not leave the engine half set up: a caller that catches it can go on
        // stepping.
        EXPECT_EQ(comms.BusIndex(), 1);
        EXPECT_TRUE(comms.ComTmr.isActive());
        EXPECT_EQ(comms.SysQueue(), "");
        comms.EngineStep();
        EXPECT_EQ(rec.Retries, 1);
    }
}

} // namespace
