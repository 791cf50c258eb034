#include "data/SystemFile.h"
#include "data/SystemRec.h"
#include "support/HeadlessProcess.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

namespace {

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Systems")));
    }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    void writeFile(const QString& rel, const QByteArray& bytes) const {
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile(const QString& rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(HeadlessTest, FetchedEventsAreLoggedAndTheRecordIsSavedOnSigterm) {
    SimProcess sim({"00AB", "1A2B", "--card", "00AB:5:0C:12345", "--write-ini",
                    path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    // Ten days back, so that the year the controller leaves out is this year or the last.
    const QDate day = QDate::currentDate().addDays(-10);
    const QString when = day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("T09:26:53");
    ASSERT_EQ(sim.command("event 00AB P 0C:12345 " + when), "ok");
    ASSERT_EQ(sim.command("event 00AB b 00:00000 " + when), "ok");
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n");

    Headless app(dir.path(), {"--select", "1"});
    const QString date = day.toString(QStringLiteral("yyyy/MM/dd"));
    const QString granted = date + " 09:26:53-Access granted on entry, card 0C:12345, User nr.5, "
                                   "Controller #00AB";
    const QString forced = date + " 09:26:53-Door forced open, Controller #00AB";
    ASSERT_TRUE(app.waitFor([&](const QString& out) {
        return out.contains(granted + "\n") && out.contains(forced + "\n");
    })) << app.out().toStdString();
    // System messages carry the PC's stamp, in the order the engine queued them.
    static const QRegularExpression stamped(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Serial Number discovered:00AB$",
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(stamped.match(app.out()).hasMatch()) << app.out().toStdString();
    EXPECT_LT(app.out().indexOf("Controller found ... getting SN..."),
              app.out().indexOf("System file NOT found!"));

    const QString log = "Logs/00AB/" + day.toString(QStringLiteral("yyyyMMdd")) + ".log";
    EXPECT_EQ(readFile(log), (granted + "\r\n" + forced + "\r\n").toLatin1());

    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    // The save at the end holds the read index past both events; the engine's own save came
    // before they were fetched.
    TSystemRec saved{};
    LoadSystemFile(saved, SystemFileName(dir.path(), 0x00AB));
    EXPECT_EQ(saved.Online, 1);
    EXPECT_EQ(saved.BufOut, 2);
    EXPECT_EQ(saved.BufIn, 2);
}

TEST_F(HeadlessTest, ControllerFileProblemsGoToStderr) {
    writeFile(QStringLiteral("tarvik.ini"), "/nonexistent/tty\n");
    {
        QByteArray lines;
        for (int i = 0; i < 33; ++i)
            lines += "0001\r\n";
        writeFile(QStringLiteral("ctrls.txt"), lines);
        Headless app(dir.path());
        EXPECT_NE(app.finish(false), 0);
        EXPECT_EQ(app.err(), "Only 32 Controllers allowed\n");
    }
    {
        writeFile(QStringLiteral("ctrls.txt"), "0001\r\n");
        Headless app(dir.path(), {"--select", "2"});
        EXPECT_EQ(app.finish(false), 2);
        EXPECT_TRUE(app.err().contains("--select 2")) << app.err().toStdString();
    }
    {
        // A missing list is reported; the program goes on as the window does.
        ASSERT_TRUE(QFile::remove(path(QStringLiteral("ctrls.txt"))));
        Headless app(dir.path());
        EXPECT_TRUE(app.waitForLine("Cannot open COM PORT /nonexistent/tty\n", 10000))
            << app.out().toStdString();
        EXPECT_EQ(app.finish(), 0);
        EXPECT_TRUE(app.err().contains("ctrls.txt")) << app.err().toStdString();
    }
}

TEST_F(HeadlessTest, ClockTimeIsHoursAndMinutes) {
    writeFile(QStringLiteral("tarvik.ini"), "/nonexistent/tty\n");
    writeFile(QStringLiteral("ctrls.txt"), "0001\r\n");
    for (const char* bad : {"24:00", "12:60", "12:30:00", "1230", "", "noon"}) {
        Headless app(dir.path(), {"--clock-time", bad});
        EXPECT_EQ(app.finish(false), 2) << bad;
        EXPECT_TRUE(app.err().contains(QStringLiteral("--clock-time takes a local time from 00:00 "
                                                      "to 23:59, not '%1'")
                                           .arg(QLatin1String(bad))))
            << app.err().toStdString();
    }
    {
        // The window mode refuses it before it looks for a display.
        QProcess window;
        window.start(QStringLiteral(TARVIK_APP_PATH), {"--clock-time", "7"});
        ASSERT_TRUE(window.waitForFinished(10000));
        EXPECT_EQ(window.exitCode(), 2);
    }
    for (const char* good : {"0:00", "4:05", "23:59"}) {
        Headless app(dir.path(), {"--clock-time", good});
        EXPECT_TRUE(app.waitForLine("Cannot open COM PORT /nonexistent/tty\n", 10000)) << good;
        EXPECT_EQ(app.finish(), 0) << good;
    }
    QProcess help;
    help.start(QStringLiteral(TARVIK_APP_PATH), {"--help"});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_TRUE(help.readAllStandardOutput().contains("--clock-time <hh:mm>"));
}

} // namespace
