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

// A session of one controller on the port that dir's tarvik.ini names, as the program opens it.
struct OpenedLine {
    SystemClock clock;
    Lines shown;
    TLineSession session;
    TfrmComms* comms = nullptr;
    explicit OpenedLine(const QString& dir) : session(clock, dir, kDefaultDailyClockTime) {
        session.Open();
        comms = &session.ServeSelected(shown);
        session.Select(0);
    }
    std::string told() const { return shown.sys + comms->SysQueue(); }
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
        // The driver's reason follows the name; INI stands for the file's whole name.
        {"empty file", QByteArray(), "*Cannot open COM PORT: the first line of INI names no port|"},
        {"blank first line", QByteArray("  \r\n/nonexistent/tty\r\n"),
         "*Cannot open COM PORT: the first line of INI names no port|"},
        {"byte order mark", QByteArray("\xEF\xBB\xBF/nonexistent/tty\r\n"),
         "*Cannot open COM PORT /nonexistent/tty (No such file or directory)|"},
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
        OpenedLine line(dir.path());
        std::string queued = c.queued;
        if (const auto at = queued.find("INI"); at != std::string::npos)
            queued.replace(at, 3,
                           QDir(dir.path()).filePath(QStringLiteral("tarvik.ini")).toStdString());
        EXPECT_EQ(line.told(), queued) << c.name;
        // Every exchange fails at once on the closed port; the engine keeps stepping.
        line.session.Tick();
        const TSystemRec& rec = line.comms->MainRec();
        EXPECT_EQ(rec.Retries, 1) << c.name;
    }
}

// Without a tarvik.ini the default port is tried, and the operator is told so with the file's
// whole name, whether the port opened or not.
TEST(PortOpen, AMissingIniIsNamedWithTheDefaultPort) {
    QTemporaryDir dir;
    const QString told = QString::fromStdString(OpenedLine(dir.path()).told());
    const QString ini = QDir(dir.path()).filePath(QStringLiteral("tarvik.ini"));
    EXPECT_TRUE(told.contains(ini + QStringLiteral(" not found")) &&
                told.contains(DefaultPortName()))
        << told.toStdString();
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
