#include "support/LogFolder.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Ran {
    int code = -1;
    QByteArray out, err;
};

Ran History(const QString& workDir, QStringList args) {
    QProcess p;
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

const QByteArray kGranted =
    "2025/03/14 08:00:00-Access granted on entry, card 0C:12345, J\xFCrgen, Controller #00AB";
const QByteArray kDenied =
    "2025/03/14 23:59:59-Access deny on entry, card 0C:12345, J\xFCrgen unknow, Controller #00AB";
const QByteArray kOther = "2025/03/15 06:00:00-Access granted on entry, card 0D:00001, Front";

class HistoryCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(WriteLog(dir.path(), "00AB", "20250314", {kGranted, "Starting...", kDenied}));
        ASSERT_TRUE(WriteLog(dir.path(), "1A2B", "20250315", {kOther}));
    }
    QTemporaryDir dir;
};

TEST_F(HistoryCommand, PrintsTheMatchingLinesUnchanged) {
    const struct {
        QStringList args;
        int code;
        QByteArray out;
    } cases[] = {
        {{"--card", "0c:12345"}, 0, kGranted + "\n" + kDenied + "\n"},
        {{"--to", "2025-03-14", "--holder", "J\u00DCRG"}, 0, kGranted + "\n" + kDenied + "\n"},
        {{"--from", "2025-03-14T23:00", "--to", "2025-03-15T06:00"},
         0,
         kDenied + "\n" + kOther + "\n"},
        {{"--controller", "1a2b", "--controller", "0001", "--kind", "GRANTED"}, 0, kOther + "\n"},
        {{"--text", "unknow", "--kind", "denied"}, 0, kDenied + "\n"},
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

TEST_F(HistoryCommand, CsvForASpreadsheet) {
    const Ran r = History(dir.path(), {"--csv", "--holder", "j\u00FCrgen", "--kind", "denied"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "\xEF\xBB\xBFTime,Controller,Kind,Card,Holder,Line\r\n"
                     "2025-03-14 23:59:59,00AB,denied,0C:12345,J\xC3\xBCrgen,\"2025/03/14 "
                     "23:59:59-Access deny on entry, card 0C:12345, J\xC3\xBCrgen unknow, "
                     "Controller #00AB\"\r\n");
}

TEST_F(HistoryCommand, BadOptionsAreNamed) {
    const struct {
        QStringList args;
        const char* named;
    } cases[] = {
        {{"--from", "2025-02-30"}, "--from '2025-02-30'"},
        {{"--to", "14.03.2025"}, "--to '14.03.2025'"},
        {{"--from", "2025-03-15", "--to", "2025-03-14"}, "--to '2025-03-14': before --from"},
        {{"--controller", "12345"}, "--controller '12345'"},
        {{"--card", "0C:99999"}, "--card '0C:99999'"},
        {{"--kind", "open"}, "--kind 'open': not one of granted, denied, alarm, door"},
        {{"--workdir", "/nonexistent/folder"}, "--workdir '/nonexistent/folder'"},
        {{"--colour"}, "'colour'"},
        {{"--card"}, "'--card'"},
        {{"today"}, "unexpected argument: today"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const Ran r = History(dir.path(), c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.contains(c.named)) << r.err.toStdString();
    }
}

TEST_F(HistoryCommand, UnreadableLogFile) {
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")),
                            dir.filePath(QStringLiteral("Logs/00AB/20250316.log"))));
    const Ran r = History(dir.path(), {"--from", "2025-03-16"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains("20250316.log")) << r.err.toStdString();
}

} // namespace
