/*
 * Checks that a follower hands out log lines as they are added to a Logs tree. The tests build a
 * THistoryFollow on a temporary folder and alternate between writing to the logs and calling Poll
 * with a day as yyyymmdd. The follower remembers between calls what it has given out, so the
 * expectations rest on the order of writes and polls.
 */
#include "data/WorkFiles.h"
#include "events/HistoryFollow.h"
#include "support/LogFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The follower is polled with the day it is, as the clock would give it.
class HistoryFollowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The list starts empty, so the result holds what this one Poll added.
    std::vector<std::string> poll(THistoryFollow& follow, int today) {
        std::vector<HistoryRow> rows;
        follow.Poll(today, rows);
        std::vector<std::string> lines;
        for (const HistoryRow& row : rows)
            lines.push_back(SerialText(row.serial).toStdString() + " " + row.line);
        return lines;
    }

    // Adds no line end, so a test can stop in the middle of a line. The file is closed on return,
    // which writes the bytes out before the next poll; its folder has to exist already.
    void append(const char* serial, const char* date, const QByteArray& bytes) {
        QFile f(dir.filePath(QStringLiteral("Logs/%1/%2.log").arg(serial, date)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write(bytes);
    }

    QTemporaryDir dir;
};

TEST_F(HistoryFollowTest, TakesWholeLinesAsTheyAreAppended) {
    ASSERT_TRUE(WriteLog(
        dir.path(), "00AB", "20250314",
        {"2025/03/14 08:00:00-Door left open, Front", "2025/03/14 08:00:01-Door closed, Front"}));
    HistoryQuery q;
    q.text = QStringLiteral("door left");
    THistoryFollow follow(dir.path(), q);
    EXPECT_EQ(poll(follow, 20250314),
              std::vector<std::string>{"00AB 2025/03/14 08:00:00-Door left open, Front"});
    // Nothing was written since the first poll, so the line already given must not come again.
    EXPECT_EQ(poll(follow, 20250314), std::vector<std::string>{});

    // A line still being written waits for its end.
    append("00AB", "20250314", "2025/03/14 09:00:00-Door left open, Fr");
    // The part written so far already contains the searched text; giving it out now would deliver
    // a cut line.
    EXPECT_EQ(poll(follow, 20250314), std::vector<std::string>{});
    append("00AB", "20250314", "ont\r\n2025/03/14 09:00:01-Door closed, Front\r\n");
    EXPECT_EQ(poll(follow, 20250314),
              std::vector<std::string>{"00AB 2025/03/14 09:00:00-Door left open, Front"});
}

TEST_F(HistoryFollowTest, FollowsAcrossMidnightAndIntoANewFolder) {
    ASSERT_TRUE(
        WriteLog(dir.path(), "00AB", "20250314", {"2025/03/14 23:59:58-Door left open, Front"}));
    THistoryFollow follow(dir.path(), HistoryQuery{});
    EXPECT_EQ(poll(follow, 20250314),
              std::vector<std::string>{"00AB 2025/03/14 23:59:58-Door left open, Front"});

    // Past midnight: the last line of the old day, the new day's file and a controller whose
    // folder is new, in time order.
    append("00AB", "20250314", "2025/03/14 23:59:59-Door closed, Front\r\n");
    ASSERT_TRUE(
        WriteLog(dir.path(), "00AB", "20250315", {"2025/03/15 00:00:02-Door left open, Front"}));
    ASSERT_TRUE(
        WriteLog(dir.path(), "1A2B", "20250315", {"2025/03/15 00:00:01-Unit Power Up!, Back"}));
    // Three files are merged by stamp, not folder by folder. The file of the 14th is still read
    // although the day given is the 15th.
    EXPECT_EQ(poll(follow, 20250315), (std::vector<std::string>{
                                          "00AB 2025/03/14 23:59:59-Door closed, Front",
                                          "1A2B 2025/03/15 00:00:01-Unit Power Up!, Back",
                                          "00AB 2025/03/15 00:00:02-Door left open, Front",
                                      }));
    append("1A2B", "20250315", "2025/03/15 00:00:03-Door left open, Back\r\n");
    EXPECT_EQ(poll(follow, 20250315),
              std::vector<std::string>{"1A2B 2025/03/15 00:00:03-Door left open, Back"});
    // Two days on, the old files are no longer read.
    append("00AB", "20250314", "2025/03/14 23:59:59-Door closed, Front\r\n");
    EXPECT_EQ(poll(follow, 20250316), std::vector<std::string>{});
}

TEST_F(HistoryFollowTest, AFifoIsNamedOnceAndNeverWaitedOn) {
    ASSERT_TRUE(WriteLog(dir.path(), "00AB", "20250314", {}));
    const QString fifo = dir.filePath(QStringLiteral("Logs/1A2B/20250314.log"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Logs/1A2B"))));
    // A plain blocking open for reading would wait on this FIFO, as it has no writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    THistoryFollow follow(dir.path(), HistoryQuery{});
    EXPECT_EQ(poll(follow, 20250314), std::vector<std::string>{});
    EXPECT_EQ(follow.TakeNotices(), QStringList(fifo + ": not a regular file, skipped"));
    // The notices were taken above, so the list is empty; this poll meets the same FIFO and must
    // not name it again.
    poll(follow, 20250314);
    EXPECT_EQ(follow.TakeNotices(), QStringList());
}

} // namespace
