#include "data/SystemFile.h"
#include "data/SystemRec.h"
#include "support/HeadlessProcess.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

class HeadlessAllTest : public WorkFolderTest {
protected:
    // Queues door-forced events on the controller, a second apart from 09:26:<first>, and
    // returns their lines as the program logs them.
    QStringList queueEvents(SimProcess& sim, const QString& serial, int first = 1,
                            int count = 3) const {
        QStringList lines;
        for (int s = first; s < first + count; ++s) {
            const QString t = QStringLiteral("09:26:%1").arg(s, 2, 10, QLatin1Char('0'));
            EXPECT_EQ(sim.command("event " + serial + " b 00:00000 " +
                                  day.toString(QStringLiteral("yyyy-MM-dd")) + "T" + t),
                      "ok");
            lines << day.toString(QStringLiteral("yyyy/MM/dd ")) + t +
                         "-Door forced open, Controller #" + serial;
        }
        return lines;
    }
    // Every line is on stdout and in the controller's log; a line is printed before it is
    // written to its log file.
    bool logged(const QString& out, const QString& serial, const QStringList& lines) const {
        const QByteArray log = logOf(serial);
        for (const QString& line : lines)
            if (!out.contains(line + "\n") || !log.contains(line.toLatin1()))
                return false;
        return true;
    }
    QByteArray logOf(const QString& serial) const {
        return readFile("Logs/" + serial + "/" + day.toString(QStringLiteral("yyyyMMdd")) + ".log");
    }
    static QByteArray fileText(const QStringList& lines) {
        return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1();
    }

    // Ten days back, so that the year the controller leaves out is this year or the last.
    const QDate day = QDate::currentDate().addDays(-10);
};

TEST_F(HeadlessAllTest, EveryControllerLogsIntoItsOwnFolderAndASilentOneIsFoundLater) {
    SimProcess sim({"00AB", "1A2B", "2C3D", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    // 3D4E is listed but not on the line yet.
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n3D4E\r\n2C3D\r\n");
    const QStringList serials{"00AB", "1A2B", "2C3D"};
    // Known controllers: no card reads before the events.
    for (const std::uint16_t serial : {0x00AB, 0x1A2B, 0x2C3D, 0x3D4E})
        StoreKnownController(dir.path(), serial);
    std::map<QString, QStringList> expected;
    for (const QString& s : serials)
        expected[s] = queueEvents(sim, s);

    Headless app(dir.path(), {"--all", "--select", "2"});
    // A line is printed before it is written to its log file.
    const auto allLogged = [&](const QString& out) {
        for (const auto& [serial, lines] : expected)
            if (!logged(out, serial, lines))
                return false;
        return out.contains("3D4E: ") && out.contains("Controller not found...");
    };
    ASSERT_TRUE(app.waitFor(allLogged)) << app.out().toStdString();
    for (const QString& s : serials)
        EXPECT_EQ(logOf(s).toStdString(), fileText(expected[s]).toStdString()) << s.toStdString();

    // The selected controller's system messages stand as they are; the others say whose.
    static const QRegularExpression selected(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Serial Number discovered:1A2B$",
        QRegularExpression::MultilineOption);
    static const QRegularExpression other(
        "^00AB: \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Serial Number discovered:00AB$",
        QRegularExpression::MultilineOption);
    static const QRegularExpression silent(
        "^3D4E: \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Controller not found...$",
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(selected.match(app.out()).hasMatch()) << app.out().toStdString();
    EXPECT_TRUE(other.match(app.out()).hasMatch()) << app.out().toStdString();
    EXPECT_TRUE(silent.match(app.out()).hasMatch()) << app.out().toStdString();

    // The silent controller comes on the line; its next try finds it.
    ASSERT_EQ(sim.command(QStringLiteral("controller 3D4E")), "ok");
    expected["3D4E"] = queueEvents(sim, QStringLiteral("3D4E"));
    ASSERT_TRUE(app.waitFor(allLogged)) << app.out().toStdString();
    EXPECT_EQ(logOf(QStringLiteral("3D4E")).toStdString(),
              fileText(expected["3D4E"]).toStdString());
    EXPECT_EQ(sim.dump(QStringLiteral("3D4E")).bus, 3);

    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    for (const QString& s : serials) {
        TSystemRec saved{};
        LoadSystemFile(
            saved, SystemFileName(dir.path(), static_cast<std::uint16_t>(s.toUInt(nullptr, 16))));
        EXPECT_EQ(saved.BufOut, 3) << s.toStdString();
    }
}

TEST_F(HeadlessAllTest, AControllerFallingSilentMidStreamIsFoundAgainWhileTheOthersLog) {
    SimProcess sim({"00AB", "1A2B", "2C3D", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n2C3D\r\n");
    const QStringList serials{"00AB", "1A2B", "2C3D"};
    for (const QString& s : serials)
        StoreKnownController(dir.path(), static_cast<std::uint16_t>(s.toUInt(nullptr, 16)));
    std::map<QString, QStringList> expected;
    for (const QString& s : serials)
        expected[s] = queueEvents(sim, s);
    const auto allLogged = [&](const QString& out) {
        for (const QString& s : serials)
            if (!logged(out, s, expected[s]))
                return false;
        return true;
    };

    Headless app(dir.path(), {"--all"});
    ASSERT_TRUE(app.waitFor(allLogged)) << app.out().toStdString();

    // 1A2B falls silent two frames into a stream of six events; the rest wait in its ring.
    const QString quiet = QStringLiteral("1A2B");
    expected[quiet] += queueEvents(sim, quiet, 4, 6);
    ASSERT_EQ(sim.command(QStringLiteral("mute 1A2B 2")), "ok");
    static const QRegularExpression failed("^1A2B: \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d "
                                           "Controller communication faild:Controller #1A2B$",
                                           QRegularExpression::MultilineOption);
    ASSERT_TRUE(app.waitFor([](const QString& out) { return failed.match(out).hasMatch(); }))
        << app.out().toStdString();

    // The other two go on logging while it is silent; what it holds stays in its ring.
    const QStringList held = queueEvents(sim, quiet, 10);
    for (const QString& s : {QStringLiteral("00AB"), QStringLiteral("2C3D")})
        expected[s] += queueEvents(sim, s, 10);
    ASSERT_TRUE(app.waitFor([&](const QString& out) {
        return logged(out, QStringLiteral("00AB"), expected["00AB"]) &&
               logged(out, QStringLiteral("2C3D"), expected["2C3D"]);
    })) << app.out().toStdString();
    for (const QString& line : held)
        EXPECT_FALSE(app.out().contains(line)) << line.toStdString();

    // Answering again, it is found at its next try and its events come once, in order.
    expected[quiet] += held;
    ASSERT_EQ(sim.command(QStringLiteral("unmute 1A2B")), "ok");
    ASSERT_TRUE(app.waitFor(allLogged)) << app.out().toStdString();
    EXPECT_EQ(app.out().count(QStringLiteral("Serial Number discovered:1A2B")), 2);
    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();
    for (const QString& s : serials)
        EXPECT_EQ(logOf(s).toStdString(), fileText(expected[s]).toStdString()) << s.toStdString();
}

TEST_F(HeadlessAllTest, CommandLineAndListProblems) {
    struct Case {
        QStringList args;
        const char* ctrls; // nullptr: no ctrls.txt
        int code;
        const char* err;
    };
    const Case cases[] = {
        {{"--all"}, nullptr, 1, "ctrls.txt"},
        {{"--all", "--select", "3"}, "0001\r\n0002\r\n", 2, "--select 3"},
    };
    writeFile(QStringLiteral("tarvik.ini"), "/nonexistent/tty\n");
    for (const Case& c : cases) {
        QFile::remove(path(QStringLiteral("ctrls.txt")));
        if (c.ctrls)
            writeFile(QStringLiteral("ctrls.txt"), c.ctrls);
        Headless app(dir.path(), c.args);
        EXPECT_EQ(app.finish(false), c.code) << c.err;
        EXPECT_TRUE(app.err().contains(c.err)) << app.err().toStdString();
    }
}

} // namespace
