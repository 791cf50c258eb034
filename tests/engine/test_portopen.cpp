#include "data/Clock.h"
#include "data/IoError.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

namespace {

// The system messages as queued: the stamp of the drain taken off again.
struct Lines : IDrainOutput {
    std::string sys;
    void addEventLine(const std::string&) override {}
    void addSysLine(const std::string& line) override { sys += "*" + line.substr(20) + "|"; }
};

TEST(PortOpen, WithoutAnIniTheFirstSerialPortIsUsed) {
#ifdef Q_OS_WIN
    EXPECT_EQ(DefaultPortName(), QStringLiteral("\\\\.\\COM1"));
#else
    EXPECT_EQ(DefaultPortName(), QStringLiteral("/dev/ttyS0"));
#endif
}

TEST(PortOpen, PortNameComesFromTheFirstLineOfTheIni) {
    struct Case {
        const char* name;
        QByteArray ini;
        std::string queued;
    } cases[] = {
        // The driver's reason follows the name.
        {"empty file", QByteArray(), "*Cannot open COM PORT |"},
        {"first line, CR LF", QByteArray("/nonexistent/tty\r\nignored\r\n"),
         "*Cannot open COM PORT /nonexistent/tty (No such file or directory)|"},
        {"taken verbatim", QByteArray(" /nonexistent/tty"),
         "*Cannot open COM PORT  /nonexistent/tty (No such file or directory)|"},
        // Queued texts are Windows-1252, like every other.
        {"queued in the record code page", QByteArray("/nonexistent/tty\xC3\xA9\n"),
         "*Cannot open COM PORT /nonexistent/tty\xE9 (No such file or directory)|"},
        {"a bar cannot end the message", QByteArray("/nonexistent/tty|x\n"),
         "*Cannot open COM PORT /nonexistent/tty\xA6x (No such file or directory)|"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        {
            QFile f(QDir(dir.path()).filePath(QStringLiteral("tarvik.ini")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.ini);
        }
        SystemClock clock;
        Lines shown;
        TLineSession session(clock, dir.path(), kDefaultDailyClockTime);
        session.Open();
        TfrmComms& comms = session.ServeSelected(shown);
        session.Select(0);
        EXPECT_EQ(shown.sys + comms.SysQueue(), c.queued) << c.name;
        // Every exchange fails at once on the closed port; the engine keeps stepping.
        session.Tick();
        const TSystemRec& rec = comms.MainRec();
        EXPECT_EQ(rec.Retries, 1) << c.name;
    }
}

// A tarvik.ini that is there but cannot be read, or is no regular file, is an error naming the
// file, given without blocking; the engine then runs against the closed port, without the port
// message.
TEST(PortOpen, UnreadableIniIsAnErrorAndLeavesThePortClosed) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"a folder", [](const QString& ini) { return QDir().mkdir(ini); }},
        {"a FIFO",
         [](const QString& ini) {
             return ::mkfifo(QFile::encodeName(ini).constData(), 0600) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(c.make(QDir(dir.path()).filePath(QStringLiteral("tarvik.ini"))));
        SystemClock clock;
        Lines shown;
        TLineSession session(clock, dir.path(), kDefaultDailyClockTime);
        try {
            session.Open();
            FAIL() << "no IoError";
        } catch (const IoError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("tarvik.ini")))
                << e.what();
        }
        TfrmComms& comms = session.ServeSelected(shown);
        session.Select(0);
        EXPECT_EQ(shown.sys + comms.SysQueue(), "");
        session.Tick();
        const TSystemRec& rec = comms.MainRec();
        EXPECT_EQ(rec.Retries, 1);
    }
}

} // namespace
