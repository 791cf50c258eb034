/*
 * Runs the program's history command as a child process and checks its exit code, standard output
 * and standard error. The fixture writes daily logs for two controllers into a temporary work
 * folder; History() runs the command on that folder and returns the output as raw bytes, which the
 * tests compare byte for byte or search. The logs are in a one-byte encoding, so Shown() gives the
 * UTF-8 form expected from a run without --raw. Exit codes are 0 for matches, 1 for no match and 2
 * for a bad option. The follow test drives its own process, because it must read while the command
 * is still running.
 */
#include "support/KnownController.h"
#include "support/LogFolder.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// A code of -1 means the program did not start, ran out of time or crashed; no test expects it, so
// each of these fails the check on the code.
struct Ran {
    int code = -1;
    QByteArray out, err;
};

// Run as from a terminal or a pipe in a UTF-8 locale.
Ran History(const QString& workDir, QStringList args) {
    QProcess p;
    // Read afresh on each call, so a TZ set with qputenv just before History() reaches the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides LANG and the other LC_ variables, so the output encoding does not depend on
    // the machine's settings.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TARVIK_APP_PATH),
            QStringList{QStringLiteral("history"), QStringLiteral("--workdir"), workDir} + args);
    Ran r;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// \xFC is ü as one byte. The escape ends there because the r that follows is no hex digit; a
// letter from a to f would be taken into it.
const QByteArray kGranted =
    "2025/03/14 08:00:00-Access granted on entry, card 0C:12345, J\xFCrgen, Controller #00AB";
// One second before midnight, so a --to with only the date must cover the whole day to match it.
// The word after the name is not part of the holder, as the CSV test shows.
const QByteArray kDenied =
    "2025/03/14 23:59:59-Access deny on entry, card 0C:12345, J\xFCrgen unknow, Controller #00AB";
// The text names no controller, so a search by --controller 1a2b has to take it from where the log
// is stored.
const QByteArray kOther = "2025/03/15 06:00:00-Access granted on entry, card 0D:00001, Front";

// A line as a UTF-8 terminal shows it. These lines hold no byte from 0x80 to 0x9F, where
// Windows-1252 and Latin-1 differ.
QByteArray Shown(const QByteArray& logLine) {
    return QString::fromLatin1(logLine).toUtf8();
}

class HistoryCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The middle line has neither time nor card and must not turn up in any result.
        ASSERT_TRUE(WriteLog(dir.path(), "00AB", "20250314", {kGranted, "Starting...", kDenied}));
        ASSERT_TRUE(WriteLog(dir.path(), "1A2B", "20250315", {kOther}));
    }
    // Made anew for each test, so a test may add logs, links or records without affecting the
    // others.
    QTemporaryDir dir;
};

TEST_F(HistoryCommand, PrintsTheMatchingLinesInTimeOrder) {
    const QByteArray granted = Shown(kGranted), denied = Shown(kDenied);
    // The cases fix the matching rules: card, controller, kind and holder ignore case, ü against Ü
    // included, and a holder may be given in part. Both ends of a range count: --to 2025-03-14
    // still takes 23:59:59, and --to 2025-03-15T06:00 takes 06:00:00. Repeated --controller
    // options add up, and one without logs, such as 0001, does no harm.
    const struct {
        QStringList args;
        int code;
        QByteArray out;
    } cases[] = {
        {{"--card", "0c:12345"}, 0, granted + "\n" + denied + "\n"},
        {{"--to", "2025-03-14", "--holder", "J\u00DCRG"}, 0, granted + "\n" + denied + "\n"},
        {{"--from", "2025-03-14T23:00", "--to", "2025-03-15T06:00"},
         0,
         denied + "\n" + kOther + "\n"},
        {{"--controller", "1a2b", "--controller", "0001", "--kind", "GRANTED"}, 0, kOther + "\n"},
        {{"--text", "unknow", "--kind", "denied"}, 0, denied + "\n"},
        {{"--card", "0C:12346"}, 1, ""},
        {{"--from", "2026-01-01"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Ran r = History(dir.path(), c.args);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// A terminal, a pipe and the journal take the locale's encoding; --raw keeps the log's bytes
// for scripts. A line another editor wrote in UTF-8 shows as it is.
TEST_F(HistoryCommand, TextInTheLocalesEncodingOrRawBytes) {
    // Byte \x80 is the euro sign in Windows-1252 but a control character in Latin-1, so the
    // expected \xE2\x82\xAC shows which one is decoded. Shown() would give the wrong text here.
    const QByteArray line = "2025/03/16 07:00:00-Access granted on entry, card 0C:00007, "
                            "\xD6zil \xC4rger \x80, Controller #00AB";
    // \xC3\xBC is valid UTF-8 and passes unchanged, while \xD6 followed by z in the line above is
    // not, so that line is converted.
    const QByteArray utf8 = "2025/03/16 07:00:01-Access granted on entry, card 0C:00008, "
                            "J\xC3\xBCrgen, Controller #00AB";
    ASSERT_TRUE(WriteLog(dir.path(), "00AB", "20250316", {line, utf8}));
    const struct {
        QStringList args;
        QByteArray out;
    } cases[] = {
        {{},
         "2025/03/16 07:00:00-Access granted on entry, card 0C:00007, "
         "\xC3\x96zil \xC3\x84rger \xE2\x82\xAC, Controller #00AB\n" +
             utf8 + "\n"},
        {{"--raw"}, line + "\n" + utf8 + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // The start date keeps the fixture's lines of the 14th and 15th out of the output.
        const Ran r = History(dir.path(), QStringList{"--from", "2025-03-16"} + c.args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(HistoryCommand, CsvForASpreadsheet) {
    const Ran r = History(dir.path(), {"--csv", "--holder", "j\u00FCrgen", "--kind", "denied"});
    EXPECT_EQ(r.code, 0);
    // The output opens with a UTF-8 byte order mark and ends its rows with CRLF. The last field is
    // quoted because the log line contains commas.
    EXPECT_EQ(r.out, "\xEF\xBB\xBFTime,Controller,Kind,Card,Holder,Line\r\n"
                     "2025-03-14 23:59:59,00AB,denied,0C:12345,J\xC3\xBCrgen,\"2025/03/14 "
                     "23:59:59-Access deny on entry, card 0C:12345, J\xC3\xBCrgen unknow, "
                     "Controller #00AB\"\r\n");
}

// The objects the site publishes, with their time as the search takes it back: a script that
// read an MQTT event asks for what came since.
TEST_F(HistoryCommand, JsonWithTheFieldsOfTheSitesEvents) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Systems")));
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& rec) { rec.Name.set("Front"); });
    // TZ is put back straight after the three runs, before the checks, because a failing ASSERT
    // leaves the test at once and would leave the changed zone to later tests.
    const QByteArray saved = qgetenv("TZ");
    // The rule is spelled out, so no time zone database is needed. Summer time starts on the last
    // Sunday of March, so 14 March is still at +01:00 and 22:59:59Z is 23:59:59 local, the very
    // second of kDenied.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    const Ran r = History(dir.path(), {"--json", "--card", "0C:12345"});
    const Ran since =
        History(dir.path(), {"--from", "2025-03-14T22:59:59Z", "--kind", "denied", "--raw"});
    const Ran fromMqtt = History(dir.path(), {"--from", "2025-03-14T23:59:59+01:00", "--raw"});
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.split('\n');
    // Two objects, each ended by a newline, split into three parts with the last one empty.
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_EQ(lines[2], "");
    const QJsonObject granted = QJsonDocument::fromJson(lines[0]).object();
    // Comparing parsed objects ignores field order and spacing, but a missing or additional field
    // still fails.
    EXPECT_EQ(granted, QJsonDocument::fromJson(R"({"time": "2025-03-14T08:00:00+01:00",
        "serial": "00AB", "controller": "Front", "kind": "granted", "card": "0C:12345",
        "holder": "Jürgen", "door": "entry",
        "line": "2025/03/14 08:00:00-Access granted on entry, card 0C:12345, Jürgen, Controller #00AB"})")
                           .object())
        << lines[0].toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value("kind"), "denied");
    EXPECT_EQ(since.out, kDenied + "\n");
    EXPECT_EQ(fromMqtt.out, kDenied + "\n" + kOther + "\n");
}

TEST_F(HistoryCommand, BadOptionsAreNamed) {
    // History() already passes a valid --workdir first, so the /nonexistent/folder case also shows
    // that the later one counts.
    const struct {
        QStringList args;
        const char* named;
    } cases[] = {
        {{"--from", "2025-02-30"}, "--from '2025-02-30'"},
        {{"--to", "14.03.2025"}, "--to '14.03.2025'"},
        {{"--from", "2025-03-15", "--to", "2025-03-14"},
         "--to '2025-03-14': before the start of the range"},
        {{"--controller", "12345"}, "--controller '12345'"},
        {{"--card", "0C:99999"}, "--card '0C:99999'"},
        {{"--kind", "open"}, "--kind 'open': not one of granted, denied, alarm, door"},
        {{"--workdir", "/nonexistent/folder"}, "--workdir '/nonexistent/folder'"},
        {{"--colour"}, "'colour'"},
        {{"--card"}, "'--card'"},
        {{"today"}, "unexpected argument: today"},
        {{"--csv", "--raw"}, "--raw"},
        {{"--json", "--csv"}, "--csv and --json do not go together"},
        {{"--from", "2025-03-14T08:00+24:00"}, "--from '2025-03-14T08:00+24:00'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const Ran r = History(dir.path(), c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.contains(c.named)) << r.err.toStdString();
    }
}

TEST_F(HistoryCommand, SkipsWhatIsNoLogFileAndNamesIt) {
    const QString link = dir.filePath(QStringLiteral("Logs/00AB/20250316.log"));
    // The link has the name of a daily log within the range, but /dev/zero never ends, so reading
    // it as a log would not finish. Skipping it leaves the exit code at 0, since another line
    // matches.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
    const Ran r = History(dir.path(), {"--from", "2025-03-15"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kOther + "\n");
    EXPECT_EQ(r.err, "tarvik history: " + link.toLocal8Bit() + ": not a regular file, skipped\n");
}

TEST_F(HistoryCommand, HelpShowsItsOwnUsage) {
    const Ran r = History(dir.path(), {"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith("Usage: tarvik history [options]\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("--follow"));
    EXPECT_TRUE(r.out.contains("--raw"));

    // The program's own help names the command and what it is for.
    QProcess main;
    // Started directly, because History() puts the history command before its arguments.
    main.start(QStringLiteral(TARVIK_APP_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(main.waitForFinished(30000));
    const QByteArray help = main.readAllStandardOutput();
    EXPECT_TRUE(help.contains("\n  or:  tarvik history [options]\n")) << help.toStdString();
    EXPECT_TRUE(help.contains("  history               Search the daily event logs"));
}

// The range first, then what the logger appends to today's file, until stopped.
TEST_F(HistoryCommand, FollowPrintsNewLinesAsTheyCome) {
    const QByteArray today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const QByteArray stamp = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")).toLatin1();
    ASSERT_TRUE(WriteLog(dir.path(), "1A2B", today.constData(),
                         {stamp + " 00:00:01-Access granted on entry, card 0C:12345, Front"}));
    // History() waits for the program to exit, which --follow does not do by itself.
    QProcess p;
    p.start(QStringLiteral(TARVIK_APP_PATH),
            {QStringLiteral("history"), QStringLiteral("--workdir"), dir.path(),
             QStringLiteral("--card"), QStringLiteral("0C:12345"), QStringLiteral("--follow")});
    // Waits until a whole line is there, as a read may bring only part of one. After 10 s without
    // data, or once the program has ended, it returns a text that equals no expected line, so the
    // test fails instead of hanging.
    auto readLine = [&p] {
        while (!p.canReadLine())
            if (!p.waitForReadyRead(10000))
                return QByteArray("(nothing)");
        return p.readLine();
    };
    EXPECT_EQ(readLine(), Shown(kGranted) + "\n");
    EXPECT_EQ(readLine(), Shown(kDenied) + "\n");
    EXPECT_EQ(readLine(), stamp + " 00:00:01-Access granted on entry, card 0C:12345, Front\n");
    // The door line has no card and must be left out, so the next line read has to be the one at
    // 00:00:03.
    ASSERT_TRUE(WriteLog(dir.path(), "1A2B", today.constData(),
                         {stamp + " 00:00:02-Door left open, Front",
                          stamp + " 00:00:03-Access granted on exit, card 0C:12345, Front"}));
    EXPECT_EQ(readLine(), stamp + " 00:00:03-Access granted on exit, card 0C:12345, Front\n");
    // The command would go on following, so it is killed, and waited for before the work folder is
    // removed.
    p.kill();
    p.waitForFinished();
}

} // namespace
