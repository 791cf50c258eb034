#include "support/BrokerProcess.h"
#include "support/HeadlessProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QProcess>

namespace {

QByteArray ReadSource(const char* rel) {
    QFile f(QStringLiteral(TARVIK_SOURCE_DIR "/") + QLatin1String(rel));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ServiceTest : public WorkFolderTest {};

// The installer's page shows the packaged example between markers; the example starts as written
// (only the broker's address comes from the command line, which wins over the file).
TEST_F(ServiceTest, TheReadmesExampleConfStartsAsWritten) {
    const QByteArray readme = ReadSource("docs/install.md");
    const QByteArray begin = "<!-- tarvik.conf example: the text of packaging/tarvik.conf -->\n"
                             "```ini\n";
    const qsizetype from = readme.indexOf(begin);
    const qsizetype to = readme.indexOf("```\n<!-- end of the tarvik.conf example -->");
    ASSERT_TRUE(from >= 0 && to > from) << "the page's markers are gone";
    const QByteArray example = readme.mid(from + begin.size(), to - from - begin.size());
    EXPECT_EQ(example.toStdString(), ReadSource("packaging/tarvik.conf").toStdString());
    ASSERT_TRUE(example.contains("[mqtt]") && example.contains("; "));

    BrokerProcess broker;
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    SimProcess sim({"00AB", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
    writeFile(QStringLiteral("tarvik.conf"), example);
    SubscriberProcess sub(broker, "tarvik/north/status");
    ASSERT_TRUE(sub.subscribed());
    Headless app(dir.path(), {"--mqtt", broker.url()});
    QDeadlineTimer deadline(30000);
    QStringList lines;
    for (int n = 1; !lines.contains("tarvik/north/status online") && !deadline.hasExpired(); ++n)
        lines = sub.waitLines(n, static_cast<int>(deadline.remainingTime()));
    EXPECT_TRUE(lines.contains("tarvik/north/status online"))
        << lines.join('\n').toStdString() << app.err().toStdString();
    EXPECT_EQ(app.finish(), 0) << app.err().toStdString();
}

// A configuration that cannot be used ends the start with 2, which the unit does not restart,
// naming the file and the line; other start-up faults keep 1, which it does.
TEST_F(ServiceTest, AConfigurationErrorEndsTheStartWith2) {
    writeFile(QStringLiteral("secret"), "pw\n"); // as made: 0644 under the usual umask
    QFile::setPermissions(path(QStringLiteral("secret")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const struct {
        const char* conf; // nullptr: no tarvik.conf
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {"[mqt]\nurl = mqtt://127.0.0.1\n", {}, 2, "tarvik.conf:1: unknown section [mqt]"},
        {"[mqtt]\nurl = mqtt://127.0.0.1 ; local\nsite = north\nuser = a\n",
         {},
         2,
         "tarvik.conf:4: unknown key 'user' in [mqtt]"},
        {"[mqtt]\nurl = http://x\n", {}, 2, "tarvik.conf:2: 'http://x' is not an MQTT address"},
        {"[mqtt]\nurl = mqtt://h\npassword_file = secret\n", {}, 2, "is open to group or others"},
        {nullptr, {"--config", "nowhere.conf"}, 2, "nowhere.conf: no such file"},
        {nullptr,
         {"--mqtt", "mqtt://127.0.0.1", "--site", QString(70000, 'n')},
         2,
         "--site: the site name is longer than 64 characters"},
        // Read right: the start goes on to the controller list, which is missing.
        {"[mqtt] ; the broker\nsite = \"north\" # quoted\n[journal]\nevents = no\n",
         {},
         1,
         "ctrls.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf == nullptr ? "no tarvik.conf" : c.conf);
        QFile::remove(path(QStringLiteral("tarvik.conf")));
        if (c.conf != nullptr)
            writeFile(QStringLiteral("tarvik.conf"), c.conf);
        Headless app(dir.path(), c.args);
        EXPECT_EQ(app.finish(false), c.code);
        EXPECT_TRUE(app.err().contains(QLatin1String(c.says))) << app.err().toStdString();
    }
    // On the journal the same error is one at priority err.
    Headless journal(dir.path(), {"--config", "nowhere.conf"}, {}, Headless::Output::Journal);
    EXPECT_EQ(journal.finish(false), 2);
    EXPECT_TRUE(journal.out().startsWith("<3>")) << journal.out().toStdString();
}

// On the journal: system messages at info, no event line with its card unless tarvik.conf asks
// for them; the day log has every line either way.
TEST_F(ServiceTest, OnTheJournalEventLinesStayInTheLogsUnlessAskedFor) {
    SimProcess sim({"00AB", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
    StoreKnownController(dir.path(), 0x00AB);
    // Days back, so that the year the controller leaves out is this year or the last.
    const QDate day = QDate::currentDate().addDays(-10);
    const QString log = "Logs/00AB/" + day.toString(QStringLiteral("yyyyMMdd")) + ".log";
    const struct {
        const char* conf;
        const char* card;
        bool inJournal;
    } cases[] = {
        {"", "0C:12345", false},
        {"[journal]\nevents = true\n", "0C:23456", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        writeFile(QStringLiteral("tarvik.conf"), c.conf);
        ASSERT_EQ(sim.command(
                      QStringLiteral("event 00AB P %1 %2T09:26:53")
                          .arg(QLatin1String(c.card), day.toString(QStringLiteral("yyyy-MM-dd")))),
                  "ok");
        Headless app(dir.path(), {}, {}, Headless::Output::Journal);
        ASSERT_TRUE(app.waitForLine("Serial Number discovered:00AB")) << app.out().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(log).contains(c.card); }, 30000));
        ASSERT_EQ(app.finish(), 0) << app.out().toStdString();
        EXPECT_TRUE(app.out().contains(
            QRegularExpression("(^|\n)<6>\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d Serial "
                               "Number discovered:00AB\n")))
            << app.out().toStdString();
        EXPECT_EQ(app.out().contains(QLatin1String(c.card)), c.inJournal)
            << app.out().toStdString();
        if (c.inJournal) {
            EXPECT_TRUE(app.out().contains("<6>" + day.toString(QStringLiteral("yyyy/MM/dd")) +
                                           " 09:26:53-Access granted on entry, card " + c.card))
                << app.out().toStdString();
        }
    }
}

} // namespace
