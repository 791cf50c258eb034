/*
 * Fills the two queues with raw text, lets LogTmrTimer drain them and checks the shown lines, the
 * files under Logs and what is left in the queues. A queued message is a kind character, its text
 * and a closing bar: "@" keeps the text as it is, "*" puts the draining time in front, and the
 * other kinds tried here are dropped. Events go to their list and to a log file chosen by serial
 * and date, system messages to their list alone. The drain works on the fixture's own queues,
 * record and clock, so a change made between two calls is seen by the next one.
 */
#include "data/Clock.h"
#include "data/IoError.h"
#include "data/SystemRec.h"
#include "events/LogDrain.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Everything the drain shows, in the order it shows it.
struct Shown : IDrainOutput {
    // The two separate lists cannot show whether an event came before a system line, so order
    // holds both, marked E and S.
    std::vector<std::string> events, sys, order;
    void addEventLine(const std::string& line) override {
        events.push_back(line);
        order.push_back("E " + line);
    }
    void addSysLine(const std::string& line) override {
        sys.push_back(line);
        order.push_back("S " + line);
    }
};

QDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

class DrainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        std::memset(rec.get(), 0, sizeof *rec);
        // Written as four hex digits, this serial is the folder 00AB in the paths below.
        rec->Serial = 0x00AB;
    }

    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }

    QByteArray file(const QString& rel) const {
        QFile f(path(rel));
        // The marker keeps a file that is not there apart from one that is empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Every file under Logs, relative to the working folder.
    QStringList logFiles() const {
        QStringList files;
        QDirIterator it(path(QStringLiteral("Logs")), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(dir.path()).relativeFilePath(it.next());
        // QDirIterator promises no order, so the names are sorted before they are compared.
        files.sort();
        return files;
    }

    QTemporaryDir dir;
    std::unique_ptr<TSystemRec> rec = std::make_unique<TSystemRec>();
    // Time stands still unless a test moves it, so stamps can be compared in full.
    FixedClock clock{At(2025, 3, 14, 10, 0, 0)};
    ByteString eventQueue, sysQueue;
    Shown shown;
    // Members are built in the order they are declared. The drain comes last because it is given
    // the ones above, and it is destroyed before them.
    TLogDrain drain{eventQueue, sysQueue, *rec, clock, dir.path(), shown};
};

TEST_F(DrainTest, EventGoesToListAndToTheFileOfItsOwnDateUnchanged) {
    // The clock is more than a year past the event, so a file named after the draining date would
    // show up at once.
    clock.set(At(2026, 7, 1, 8, 0, 0));
    const std::string event = "2025/03/14 09:26:53-Access granted on entry, card 0C:12345, "
                              "Master user, Controller #00AB";
    eventQueue = "@" + event + "|";
    drain.LogTmrTimer();

    EXPECT_EQ(shown.events, std::vector<std::string>{event});
    EXPECT_TRUE(eventQueue.empty());
    EXPECT_EQ(logFiles(), QStringList{QStringLiteral("Logs/00AB/20250314.log")});
    EXPECT_EQ(file(QStringLiteral("Logs/00AB/20250314.log")),
              QByteArray::fromStdString(event + "\r\n"));
}

TEST_F(DrainTest, PcMessagesAreStampedWithTheDrainingTime) {
    eventQueue = "* Read user User nr.5 FAILED|";
    sysQueue = "*Data set|";
    drain.LogTmrTimer();

    // The stamp's own blank and the message's leading one.
    EXPECT_EQ(shown.events,
              std::vector<std::string>{"2025.03.14 10:00:00  Read user User nr.5 FAILED"});
    // The two stamps differ in form: year first for events, 2025.03.14, and day first for system
    // messages, 14.03.2025.
    EXPECT_EQ(shown.sys, std::vector<std::string>{"14.03.2025 10:00:00 Data set"});
    EXPECT_EQ(file(QStringLiteral("Logs/00AB/20250314.log")),
              "2025.03.14 10:00:00  Read user User nr.5 FAILED\r\n");
}

TEST_F(DrainTest, SystemMessagesByKind) {
    // Six pieces give three lines. "#unknown kind" and "X" start with no known kind and vanish,
    // and the empty piece between two bars is no message, while "@" alone is a message whose text
    // is empty.
    sysQueue = "@brought its own time|#unknown kind|*Data set||X|@|";
    drain.LogTmrTimer();

    EXPECT_EQ(shown.sys, (std::vector<std::string>{"brought its own time",
                                                   "14.03.2025 10:00:00 Data set", ""}));
    EXPECT_TRUE(sysQueue.empty());
    EXPECT_TRUE(shown.events.empty());
    // System messages are not logged, so not even the folder is made.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Logs"))));
}

TEST_F(DrainTest, OneTickDrainsEverythingEventsFirstInQueueOrder) {
    // The times run backwards and an empty message sits between two bars. Queue order must win
    // over time order, and the empty message must leave no blank line.
    eventQueue = "@2025/03/14 09:00:03-b|@2025/03/14 09:00:01-a||*Data set|";
    sysQueue = "*Controller found ... getting SN...|*System file found!|";
    drain.LogTmrTimer();

    EXPECT_EQ(shown.order, (std::vector<std::string>{
                               "E 2025/03/14 09:00:03-b",
                               "E 2025/03/14 09:00:01-a",
                               "E 2025.03.14 10:00:00 Data set",
                               "S 14.03.2025 10:00:00 Controller found ... getting SN...",
                               "S 14.03.2025 10:00:00 System file found!",
                           }));
    EXPECT_TRUE(eventQueue.empty());
    EXPECT_TRUE(sysQueue.empty());
    EXPECT_EQ(file(QStringLiteral("Logs/00AB/20250314.log")),
              "2025/03/14 09:00:03-b\r\n2025/03/14 09:00:01-a\r\n"
              "2025.03.14 10:00:00 Data set\r\n");
}

TEST_F(DrainTest, LinesAreAppendedOnePerLineToExistingFiles) {
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Logs/00AB")));
    QFile old(path(QStringLiteral("Logs/00AB/20250314.log")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier\r\n");
    old.close();

    eventQueue = "@2025/03/14 09:00:01-a|";
    drain.LogTmrTimer();
    // A second call has to add to the file that the first one already extended, without starting
    // it again.
    eventQueue = "@2025/03/14 09:00:02-b|";
    drain.LogTmrTimer();

    EXPECT_EQ(file(QStringLiteral("Logs/00AB/20250314.log")),
              "earlier\r\n2025/03/14 09:00:01-a\r\n2025/03/14 09:00:02-b\r\n");
}

TEST_F(DrainTest, EventOfNewYearsEveDrainedOnNewYearsDayKeepsItsDate) {
    clock.set(At(2026, 1, 1, 0, 0, 2));
    // One call writes two files: the controller's event belongs to 2025/12/31, and the PC message,
    // stamped two seconds after midnight, to 2026/01/01.
    eventQueue = "@2025/12/31 23:59:59-Door forced open, Front|*Data set|";
    drain.LogTmrTimer();

    EXPECT_EQ(logFiles(), (QStringList{QStringLiteral("Logs/00AB/20251231.log"),
                                       QStringLiteral("Logs/00AB/20260101.log")}));
    EXPECT_EQ(file(QStringLiteral("Logs/00AB/20260101.log")), "2026.01.01 00:00:02 Data set\r\n");
}

TEST_F(DrainTest, FolderIsTheSerialOfTheMainRecordAtEachLine) {
    eventQueue = "@2025/03/14 09:00:01-a|";
    drain.LogTmrTimer();
    // Serial is looked up when a line is written, so the same drain changes folders with the next
    // line.
    rec->Serial = 0xBEEF;
    eventQueue = "@2025/03/14 09:00:02-b|";
    drain.LogTmrTimer();

    EXPECT_EQ(logFiles(), (QStringList{QStringLiteral("Logs/00AB/20250314.log"),
                                       QStringLiteral("Logs/BEEF/20250314.log")}));
}

// A line whose date part is not eight digits goes to the file of the draining date, so no
// line can write outside its controller's folder.
TEST_F(DrainTest, LineWithoutADateGoesToTheDrainingDatesFile) {
    clock.set(At(2025, 6, 2, 12, 0, 0));
    // The inputs miss the date form in different ways: other text, path parts, a letter among the
    // digits, a date cut short, a leading blank that shifts it, and nothing.
    for (const char* line :
         {"Starting...", "../../../etc/x", "2025/03/1x 09:26:53-a", "2025/03/", "2025/03/1",
          "20a5/03/14 09:26:53-a", " 2025/03/14 x", "\xA6\xA6\xA6\xA6/../\xA6\xA6 x", ""}) {
        SCOPED_TRACE(line);
        eventQueue = std::string("@") + line + "|";
        drain.LogTmrTimer();
    }
    EXPECT_EQ(logFiles(), QStringList{QStringLiteral("Logs/00AB/20250602.log")});
    // The file and the list are kept through the loop, so nine inputs add up to nine lines.
    EXPECT_EQ(file(QStringLiteral("Logs/00AB/20250602.log")).count("\r\n"), 9);
    EXPECT_EQ(shown.events.size(), 9u); // "@" alone is an empty line, not an empty message
}

// Producers put a broken bar where a name held "|"; the drain keeps the line whole.
TEST_F(DrainTest, NameHoldingABarNeitherSplitsTheMessageNorMovesTheLine) {
    // The name has a date right behind its broken bar. Splitting there, or searching the whole
    // line for a date, would pick 2024/01/01, but the file must follow the date at the start. The
    // literal is split because the 2 after \xA6 would be read as part of the escape.
    const std::string event = "2025/03/14 09:26:53-Access granted on entry, card 0C:12345, "
                              "Mr \xA6"
                              "2024/01/01 Smith, Front \xA6 door";
    eventQueue = "@" + event + "|";
    drain.LogTmrTimer();

    EXPECT_EQ(shown.events, std::vector<std::string>{event});
    EXPECT_EQ(logFiles(), QStringList{QStringLiteral("Logs/00AB/20250314.log")});
    EXPECT_EQ(file(QStringLiteral("Logs/00AB/20250314.log")),
              QByteArray::fromStdString(event + "\r\n"));
}

TEST_F(DrainTest, TextAfterTheLastBarWaitsForItsTerminator) {
    eventQueue = "@2025/03/14 09:00:01-a|@2025/03/14 09:00:02-b";
    sysQueue = "*Data";
    drain.LogTmrTimer();
    EXPECT_EQ(shown.events, std::vector<std::string>{"2025/03/14 09:00:01-a"});
    EXPECT_TRUE(shown.sys.empty());
    // The unfinished message keeps its "@", so the rest can simply be appended and the whole is
    // drained as one line.
    EXPECT_EQ(eventQueue, "@2025/03/14 09:00:02-b");
    EXPECT_EQ(sysQueue, "*Data");

    eventQueue += " and c|";
    sysQueue += " set|";
    drain.LogTmrTimer();
    EXPECT_EQ(shown.events,
              (std::vector<std::string>{"2025/03/14 09:00:01-a", "2025/03/14 09:00:02-b and c"}));
    EXPECT_EQ(shown.sys, std::vector<std::string>{"14.03.2025 10:00:00 Data set"});
}

// A log that cannot be written (a file where the folder should be, a file where the log should
// be) loses no line and writes none twice: the line waits first in its queue with the rest
// behind it, system messages go on, and the log is tried again every few seconds.
TEST_F(DrainTest, ALineThatCannotBeLoggedWaitsAndIsWrittenOnceWhenTheLogCanBeWritten) {
    // Each case stops logging at a different step. A file named Logs keeps the folder from being
    // made, while a folder named like the log leaves the path in place but keeps the file from
    // being opened.
    struct Case {
        const char* name;
        QString blocker; // made a file or a folder where the log needs the other
        bool folder;
        const char* named; // in the outage message
    };
    const Case cases[] = {
        {"a file named Logs", QStringLiteral("Logs"), false, "Logs"},
        {"a folder named like the log", QStringLiteral("Logs/00AB/20250314.log"), true,
         "20250314.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first call clears a folder and the second a file, so either kind of blocker left by
        // the previous case is gone.
        QDir(path(QStringLiteral("Logs"))).removeRecursively();
        QFile::remove(path(QStringLiteral("Logs")));
        shown = Shown{};
        clock.set(At(2025, 3, 14, 10, 0, 0));
        // A new drain for each case starts with no outage and no running pause. The fixture's own
        // drain is not called in this test.
        TLogDrain d(eventQueue, sysQueue, *rec, clock, dir.path(), shown);
        if (c.folder) {
            ASSERT_TRUE(QDir(dir.path()).mkpath(c.blocker));
        } else {
            QFile blocker(path(c.blocker));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }

        eventQueue = "*Read user X FAILED|@2025/03/14 09:00:01-a|";
        sysQueue = "*Data set|";
        // The result counts the lines logged, so a blocked log gives 0. The 3 further down is the
        // two lines held back here plus the one added during the pause.
        EXPECT_EQ(d.LogTmrTimer(), 0);
        EXPECT_TRUE(d.Blocked());
        // Two messages are queued, but the "*" one comes from the PC, and just the "@" one counts
        // as waiting.
        EXPECT_EQ(d.Waiting(), 1) << "one fetched event waits";
        const QString outage = d.TakeOutage();
        EXPECT_TRUE(outage.contains(QLatin1String(c.named))) << outage.toStdString();
        EXPECT_TRUE(d.TakeOutage().isEmpty()) << "told once";
        // An event is not shown until it is logged, so the retry cannot show it a second time.
        EXPECT_TRUE(shown.events.empty());
        // The first message stays in its raw "*" form although it is later written with the time
        // of this call, so its stamp is remembered apart from the queue.
        EXPECT_EQ(eventQueue, "*Read user X FAILED|@2025/03/14 09:00:01-a|");
        ASSERT_EQ(shown.sys.size(), 2u);
        // With start position 0, rfind matches at the very front or not at all, which makes this a
        // test of how the line begins. The reason that follows is left open.
        EXPECT_EQ(shown.sys[0].rfind("14.03.2025 10:00:00 Event log cannot be written, events "
                                     "wait: ",
                                     0),
                  0u)
            << shown.sys[0];
        EXPECT_EQ(shown.sys[1], "14.03.2025 10:00:00 Data set");

        // Fixed, but not tried again before the pause is over.
        if (c.folder)
            ASSERT_TRUE(QDir(path(c.blocker)).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(path(c.blocker)));
        // One millisecond short of the pause nothing may be written, even with the cause gone. The
        // next millisecond completes it.
        clock.advance(TLogDrain::RetryMs - 1);
        eventQueue += "@2025/03/14 09:00:02-b|";
        EXPECT_EQ(d.LogTmrTimer(), 0);
        clock.advance(1);
        EXPECT_EQ(d.LogTmrTimer(), 3);
        EXPECT_FALSE(d.Blocked());
        EXPECT_EQ(eventQueue, "");
        // The line keeps the time it was first drained at.
        EXPECT_EQ(file(QStringLiteral("Logs/00AB/20250314.log")),
                  "2025.03.14 10:00:00 Read user X FAILED\r\n"
                  "2025/03/14 09:00:01-a\r\n2025/03/14 09:00:02-b\r\n");
        EXPECT_EQ(shown.events.size(), 3u);
        // The notice carries the time of the retry, while the first event in the file still reads
        // 10:00:00.
        EXPECT_EQ(shown.sys.back(), "14.03.2025 10:00:03 Event log written again");
    }
}

} // namespace
