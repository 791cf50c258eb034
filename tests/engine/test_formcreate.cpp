#include "data/Clock.h"
#include "engine/frmCommsU.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
        QString port;
        std::string queued;
    } cases[] = {
        {"empty file", QByteArray(), QString(), "*Cannot open COM PORT |"},
        {"first line, CR LF", QByteArray("/nonexistent/tty\r\nignored\r\n"),
         QStringLiteral("/nonexistent/tty"), "*Cannot open COM PORT /nonexistent/tty|"},
        {"taken verbatim", QByteArray(" /nonexistent/tty"), QStringLiteral(" /nonexistent/tty"),
         "*Cannot open COM PORT  /nonexistent/tty|"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        {
            QFile f(QDir(dir.path()).filePath(QStringLiteral("tarvik.ini")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.ini);
        }
        TSystemRec rec{};
        SystemClock clock;
        TfrmComms comms(rec, clock, dir.path());
        comms.BusIndex = 7;
        comms.FormCreate();
        EXPECT_EQ(comms.PortName(), c.port) << c.name;
        EXPECT_EQ(comms.BusIndex, 1) << c.name;
        EXPECT_TRUE(comms.ComTmr.isActive()) << c.name;
        EXPECT_EQ(comms.SysQueue, c.queued) << c.name;
        // Every exchange fails at once on the closed port; the engine keeps stepping.
        comms.EngineStep();
        EXPECT_EQ(rec.Retries, 1) << c.name;
    }
}

} // namespace
