#include "data/SystemFile.h"
#include "data/SystemRec.h"
#include "support/HeadlessProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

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

class HeadlessTest : public WorkFolderTest {};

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
    const QString log = "Logs/00AB/" + day.toString(QStringLiteral("yyyyMMdd")) + ".log";
    // A line is printed just before it is appended to its log file: wait for both.
    ASSERT_TRUE(app.waitFor([&](const QString& out) {
        return out.contains(granted + "\n") && out.contains(forced + "\n") &&
               readFile(log).contains(forced.toLatin1());
    })) << app.out().toStdString();
    // System messages carry the PC's stamp, in the order the engine queued them.
    static const QRegularExpression stamped(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Serial Number discovered:00AB$",
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(stamped.match(app.out()).hasMatch()) << app.out().toStdString();
    EXPECT_LT(app.out().indexOf("Controller found ... getting SN..."),
              app.out().indexOf("System file NOT found!"));

    EXPECT_EQ(readFile(log).toStdString(), (granted + "\r\n" + forced + "\r\n").toStdString());

    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    // The save at the end holds the read index past both events; the engine's own save came
    // before they were fetched.
    TSystemRec saved{};
    LoadSystemFile(saved, SystemFileName(dir.path(), 0x00AB));
    EXPECT_EQ(saved.Online, 1);
    EXPECT_EQ(saved.BufOut, 2);
    EXPECT_EQ(saved.BufIn, 2);
}

// The printed lines are text for a terminal or the journal, in the locale's encoding; the log
// file keeps the record's Windows-1252 bytes.
TEST_F(HeadlessTest, PrintedLinesAreInTheLocalesEncoding) {
    SimProcess sim(
        {"00AB", "--card", "00AB:5:0C:12345", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
        r.Users[5].Card = 0x0C303901;
        r.Users[5].Name.set("\xD6zil \xC4rger \x80");
    });
    const QDate day = QDate::currentDate().addDays(-10);
    ASSERT_EQ(sim.command("event 00AB P 0C:12345 " + day.toString(Qt::ISODate) + "T09:26:53"),
              "ok");
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");

    Headless app(dir.path(), {"--select", "1"}, {"LC_ALL=C.UTF-8"});
    const QString log = "Logs/00AB/" + day.toString(QStringLiteral("yyyyMMdd")) + ".log";
    ASSERT_TRUE(app.waitFor([&](const QString&) { return readFile(log).contains("rger"); }));
    // Raw bytes would not read as UTF-8 here.
    EXPECT_TRUE(app.waitForLine(QString::fromUtf8(", card 0C:12345, Özil Ärger €, Controller")))
        << app.out().toStdString();
    EXPECT_TRUE(readFile(log).contains(", card 0C:12345, \xD6zil \xC4rger \x80, Controller"));
    EXPECT_EQ(app.finish(), 0) << app.err().toStdString();
}

// Without windows nobody can fix a start-up file: its error ends the program.
TEST_F(HeadlessTest, StartUpFileProblemsEndTheProgram) {
    const QByteArray tooMany = QByteArray("0001\r\n").repeated(33);
    struct Case {
        const char* name;
        const char* folder; // made a folder, so that it cannot be read as a file
        const char* ctrls;  // nullptr: no ctrls.txt
        QStringList args;
        int code;
        QString err;
    } cases[] = {
        {"MissingList", nullptr, nullptr, {}, 1, "ctrls.txt"},
        {"UnreadableList", "ctrls.txt", nullptr, {}, 1, "ctrls.txt"},
        {"EmptyList", nullptr, "", {}, 1, "ctrls.txt: no controller in the list"},
        {"BlankList", nullptr, " \r\n\r\n", {}, 1, "ctrls.txt: no controller in the list"},
        {"TooLongList", nullptr, tooMany.constData(), {}, 1, "Only 32 Controllers allowed"},
        {"SelectionBeyondTheList", nullptr, "0001\r\n", {"--select", "2"}, 2, "--select 2"},
        {"UnreadableIni", "tarvik.ini", "0001\r\n", {}, 1, "tarvik.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("Systems")));
        const auto file = [&work](const char* name) { return QDir(work.path()).filePath(name); };
        if (QFile ini(file("tarvik.ini")); ini.open(QIODevice::WriteOnly))
            ini.write("/nonexistent/tty\n");
        if (c.folder != nullptr) {
            QFile::remove(file(c.folder));
            ASSERT_TRUE(QDir(work.path()).mkdir(QLatin1String(c.folder)));
        }
        if (QFile f(file("ctrls.txt")); c.ctrls != nullptr) {
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.ctrls);
        }
        Headless app(work.path(), c.args);
        EXPECT_EQ(app.finish(false), c.code);
        EXPECT_TRUE(app.err().contains(c.err)) << app.err().toStdString();
        EXPECT_TRUE(app.err().startsWith(QStringLiteral("tarvik: "))) << app.err().toStdString();
        EXPECT_EQ(app.out(), "") << "the engine never ran";
    }
}

// A kill during a save leaves the save's temporary file: the next start removes it and says so
// in the system messages, and leaves the real file and a name that only looks alike.
TEST_F(HeadlessTest, TheStartRemovesWhatASaveCutShortLeft) {
    writeFile(QStringLiteral("tarvik.ini"), "/nonexistent/tty\n");
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) { r.Name.set("Front"); });
    const QByteArray stored = readFile(QStringLiteral("Systems/00AB.sdf"));
    writeFile(QStringLiteral("Systems/00AB.sdf.1a2b3c4d"), QByteArray(67928, '\0'));
    writeFile(QStringLiteral("Systems/00AB.sdf.1a2b3c4"), "x");

    Headless app(dir.path());
    EXPECT_TRUE(app.waitForLine(
        "Removed 1 temporary file(s) of saves cut short: Systems/00AB.sdf.1a2b3c4d\n"))
        << app.out().toStdString();
    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    EXPECT_FALSE(QFile::exists(path("Systems/00AB.sdf.1a2b3c4d")));
    EXPECT_TRUE(QFile::exists(path("Systems/00AB.sdf.1a2b3c4")));
    EXPECT_EQ(readFile(QStringLiteral("Systems/00AB.sdf")), stored);
}

// No command line crashes the program: help and version print and end it, mistakes end it
// with code 2, all without a display.
TEST(CommandLine, EveryCommandLineEndsCleanly) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    struct Case {
        QStringList args;
        int code;
        const char* out; // in stdout
        const char* err; // in stderr
    } cases[] = {
        {{"--help"}, 0, "Usage: tarvik [options]", ""},
        {{"-h"}, 0, "--workdir <dir>", ""},
        {{"--help-all"}, 0, "--headless", ""},
        {{"--select", "1", "--help-all"}, 0, "--headless", ""},
        {{"--version"}, 0, "tarvik ", ""},
        {{"-v"}, 0, "tarvik ", ""},
        {{"--frobnicate"}, 2, "", "tarvik: Unknown option 'frobnicate'.\nTry 'tarvik --help'."},
        {{"extra"}, 2, "", "unexpected argument: extra"},
        {{"--select"}, 2, "", "tarvik: Missing value after '--select'."},
        // The next option is not taken for the value.
        {{"--select", "--headless"}, 2, "", "tarvik: Missing value after '--select'."},
        {{"--select=2", "--workdir=/nonexistent/folder"}, 2, "", "no such folder"},
        // The program's options may stand before a subcommand.
        {{"--workdir", ".", "history", "--kind", "door"}, 1, "", ""},
        {{"--workdir", "history", "history", "--kind", "door"}, 2, "", "'history': no such"},
        {{"history", "--kind"}, 2, "", "tarvik history: Missing value after '--kind'."},
        {{"acl", "--bogus"},
         2,
         "",
         "tarvik acl: Unknown option 'bogus'.\nTry 'tarvik acl --help'."},
        // Only a change through the logger has writes to follow.
        {{"acl", "--follow", "apply", "site.csv"},
         2,
         "",
         "--follow is for apply and revoke with --mqtt"},
        {{"acl", "--mqtt", "mqtt://127.0.0.1:1", "--site", "s", "--follow", "export", "-"},
         2,
         "",
         "--follow is for apply and revoke with --mqtt"},
        {{"--select", "0"}, 2, "", "--select takes a list position from 1 to 32"},
        {{"--select", "33"}, 2, "", "--select takes a list position from 1 to 32"},
        {{"--select", "x"}, 2, "", "--select takes a list position from 1 to 32"},
        {{"--workdir", "/nonexistent/folder"}, 2, "", "no such folder: /nonexistent/folder"},
        {{"--workdir", "--help"}, 2, "", "Missing value after '--workdir'"},
        {{"--headless", "--workdir", "--version"}, 2, "", "Missing value after '--workdir'"},
        {{"--", "--help"}, 2, "", "unexpected argument: --help"},
        {{"--attach", "--headless"}, 2, "", "--attach opens a window on the logger"},
        {{"--attach", "--all"}, 2, "", "it does not go with --all"},
        {{"--attach"}, 2, "", "--attach needs the site's broker: --mqtt URL or the [mqtt]"},
        {{"--attach", "--mqtt", "http://host"}, 2, "", "http://host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.path());
        p.start(QStringLiteral(TARVIK_APP_PATH), c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.code);
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(out.contains(QLatin1String(c.out))) << out.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.err))) << err.toStdString();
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
        EXPECT_TRUE(app.waitForLine(
            "Cannot open COM PORT /nonexistent/tty (No such file or directory)\n", 10000))
            << good;
        EXPECT_EQ(app.finish(), 0) << good;
    }
    QProcess help;
    help.start(QStringLiteral(TARVIK_APP_PATH), {"--help"});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_TRUE(help.readAllStandardOutput().contains("--clock-time <hh:mm>"));
}

} // namespace
