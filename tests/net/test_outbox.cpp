/*
 * Checks how TEventOutbox turns the day logs of one controller into messages and remembers how far
 * they were acknowledged. Next reads lines from the day files and hands them out with an id made
 * of controller, date and byte offset, plus a seq for the acknowledgement. Acked takes that seq
 * back, SaveCursor writes the acknowledged offset per day to mqtt.cursor, and Rewind puts what is
 * still in flight up for sending again. A new outbox on the same folder goes on from the saved
 * cursor, which is how the tests play a restart. The clock stands still unless a test moves it.
 */
#include "data/IoError.h"
#include "net/logger/EventOutbox.h"
#include "support/LogFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Lines of 40 bytes with the line end, so that offsets are easy to tell.
QByteArray Line(const char* date, int n) {
    // The later slash goes in first, so that index 4 still holds for the other: 20261216 becomes
    // 202612/16, then 2026/12/16. The text has 38 bytes; the line end makes it 40.
    return QByteArray(date).insert(6, '/').insert(4, '/') +
           QStringLiteral(" 10:00:%1-Door left open, Fr")
               .arg(n, 2, 10, QLatin1Char('0'))
               .toLatin1();
}

// Gives each test its own folder and a clock at noon of 2026-12-16, so "today" in the tests is the
// log 20261216.
class OutboxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Without a start day the outbox reads the cursor file, or begins at today's log if there is
    // none. With one it begins at that day and leaves the cursor file unread.
    std::unique_ptr<TEventOutbox> make(std::optional<int> from = std::nullopt) {
        return std::make_unique<TEventOutbox>(dir.path(), 0x00AB, clock, from);
    }
    // Adds to the day file if it exists, so a second call for the same date makes the file grow.
    void log(const char* date, std::initializer_list<int> ns) {
        for (int n : ns)
            ASSERT_TRUE(WriteLog(dir.path(), "00AB", date, {Line(date, n)}));
    }
    QString logFile(const char* date) const {
        return dir.filePath(QStringLiteral("Logs/00AB/") + date + QStringLiteral(".log"));
    }
    QString cursorFile() const { return dir.filePath(QStringLiteral("Logs/00AB/mqtt.cursor")); }
    // A missing file gives "(none)", which keeps it apart from an empty one.
    QByteArray cursor() const {
        QFile f(cursorFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    }
    // Everything there is now, as ids.
    std::vector<std::string> next(TEventOutbox& box, int max = 1000) {
        // Next replaces what taken held, so payloads and seqs of an earlier call must be copied
        // before the next one.
        box.Next(max, taken);
        std::vector<std::string> ids;
        for (const OutboxMessage& m : taken)
            ids.push_back(m.id.toStdString());
        return ids;
    }
    std::vector<std::uint64_t> seqs() const {
        std::vector<std::uint64_t> s;
        for (const OutboxMessage& m : taken)
            s.push_back(m.seq);
        return s;
    }

    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2026, 12, 16), QTime(12, 0))};
    std::vector<OutboxMessage> taken;
};

TEST_F(OutboxTest, MessagesCarryTheLineAndAnIdOfItsPlace) {
    log("20261216", {1, 2});
    auto box = make();
    box->SetControllerName(QStringLiteral("Front"));
    EXPECT_EQ(next(*box), (std::vector<std::string>{"00AB-20261216-0", "00AB-20261216-40"}));
    const QJsonObject json = QJsonDocument::fromJson(taken[1].payload).object();
    EXPECT_EQ(json[QStringLiteral("id")].toString(), QStringLiteral("00AB-20261216-40"));
    EXPECT_EQ(json[QStringLiteral("controller")].toString(), QStringLiteral("Front"));
    EXPECT_EQ(json[QStringLiteral("line")].toString(), QString::fromLatin1(Line("20261216", 2)));
    // The position behind the message: the second line starts at 40 and is 40 bytes long.
    EXPECT_EQ(taken[1].after, (OutboxPosition{20261216, 80}));
    EXPECT_EQ(box->InFlight(), 2);
}

// Days in date order, a day file that grows after a later one exists (a controller's clock
// behind the PC's at midnight) included; the same ids from a new outbox.
TEST_F(OutboxTest, DaysInOrderWithStableIds) {
    log("20261214", {1});
    log("20261215", {1, 2});
    auto box = make(20261215);
    const std::vector<std::string> first = next(*box, 2);
    EXPECT_EQ(first, (std::vector<std::string>{"00AB-20261215-0", "00AB-20261215-40"}));
    log("20261216", {1});
    log("20261217", {1}); // a controller whose clock is ahead
    EXPECT_EQ(next(*box), (std::vector<std::string>{"00AB-20261216-0", "00AB-20261217-0"}));
    EXPECT_EQ(next(*box), std::vector<std::string>());

    // Today's file is read on every call, the days before it at the next recheck.
    log("20261215", {3});
    log("20261216", {2});
    EXPECT_EQ(next(*box), std::vector<std::string>{"00AB-20261216-40"});
    // Makes the days before today due for a new look; the third line of 20261215 then turns up at
    // offset 80.
    clock.advance(TEventOutbox::RecheckMs);
    EXPECT_EQ(next(*box), std::vector<std::string>{"00AB-20261215-80"});

    // No cursor was saved, so the equal ids come from the files alone.
    EXPECT_EQ(next(*make(20261215), 2), first);
}

TEST_F(OutboxTest, WithoutCursorStartsAtTodaysLog) {
    log("20261215", {1});
    log("20261216", {1});
    auto box = make();
    EXPECT_EQ(next(*box), std::vector<std::string>{"00AB-20261216-0"});
    box->SaveCursor();
    // The day before is entered at its present size, 40, although nothing of it was sent. Today
    // stays at 0 because its line is handed out but not acknowledged.
    EXPECT_EQ(cursor(), "20261215 40\n20261216 0\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(cursorFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Days before today are watched from where they were.
    log("20261215", {2});
    clock.advance(TEventOutbox::RecheckMs);
    EXPECT_EQ(next(*box), std::vector<std::string>{"00AB-20261215-40"});
}

TEST_F(OutboxTest, DaysLeaveTheCursorOnceDoneAndOutOfTheWatch) {
    log("20261215", {1});
    log("20261216", {1});
    auto box = make(20261215);
    next(*box);
    const std::vector<std::uint64_t> seq = seqs();
    box->Acked(seq[0]);
    // Puts both days beyond the watch; what still holds one in the cursor is a message in flight.
    clock.set(QDateTime(QDate(2026, 12, 16).addDays(TEventOutbox::WatchDays + 1), QTime(12, 0)));
    clock.advance(TEventOutbox::RecheckMs);
    next(*box);
    box->SaveCursor();
    EXPECT_EQ(cursor(), "20261216 0\n"); // in flight still
    box->Acked(seq[1]);
    clock.advance(TEventOutbox::RecheckMs);
    next(*box);
    box->SaveCursor();
    // The last day stays although it is done. A cursor without any day would be an empty file,
    // which the outbox refuses to load.
    EXPECT_EQ(cursor(), "20261216 40\n");
}

TEST_F(OutboxTest, CursorMovesOverTheLongestAcknowledgedRun) {
    log("20261216", {1, 2, 3, 4, 5});
    auto box = make();
    ASSERT_EQ(next(*box).size(), 5u);
    const std::vector<std::uint64_t> seq = seqs();
    // The lines start at 0, 40, 80, 120 and 160. Acks of the second and third leave the cursor at
    // 0 while the first is open; its ack then moves it over three lines to 120. A repeated ack
    // changes nothing, and the ack of the fourth joins the fifth and gives 200. The count in
    // flight falls with every new ack, in order or not.
    const struct {
        int acked; // index into seq
        const char* cursor;
        int inFlight;
    } steps[] = {
        {1, "20261216 0\n", 4},   {2, "20261216 0\n", 3},   {0, "20261216 120\n", 2},
        {0, "20261216 120\n", 2}, {4, "20261216 120\n", 1}, {3, "20261216 200\n", 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.acked);
        box->Acked(seq[static_cast<std::size_t>(s.acked)]);
        box->SaveCursor();
        EXPECT_EQ(cursor(), s.cursor);
        EXPECT_EQ(box->InFlight(), s.inFlight);
    }
}

TEST_F(OutboxTest, RewindSendsTheUnacknowledgedAgainWithTheSameIds) {
    log("20261216", {1, 2, 3});
    auto box = make();
    const std::vector<std::string> ids = next(*box);
    const std::vector<std::uint64_t> before = seqs();
    const QByteArray payload = taken[2].payload;
    box->Acked(before[0]);
    box->Rewind();
    EXPECT_EQ(box->InFlight(), 0);
    EXPECT_EQ(next(*box), std::vector<std::string>(ids.begin() + 1, ids.end()));
    // The first line is acknowledged and not sent again, so the third has moved from index 2 to 1.
    EXPECT_EQ(taken[1].payload, payload);
    // An ack of the lost connection moves nothing.
    box->Acked(before[1]);
    box->SaveCursor();
    EXPECT_EQ(cursor(), "20261216 40\n");
    EXPECT_EQ(box->InFlight(), 2);
}

TEST_F(OutboxTest, ALastLineWithoutLineEndWaits) {
    log("20261216", {1});
    QFile f(logFile("20261216"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("Starting");
    // Flushed while the file stays open, so the outbox sees the unfinished line as a logger would
    // leave it.
    f.flush();
    auto box = make();
    EXPECT_EQ(next(*box), std::vector<std::string>{"00AB-20261216-0"});
    EXPECT_EQ(next(*box), std::vector<std::string>());
    f.write("...\r\n");
    f.flush();
    // The id names the start of the whole line, 40, and not the place where its second part was
    // added.
    EXPECT_EQ(next(*box), std::vector<std::string>{"00AB-20261216-40"});
    EXPECT_EQ(QJsonDocument::fromJson(taken[0].payload)[QStringLiteral("line")].toString(),
              QStringLiteral("Starting..."));
}

// A file without line ends cannot hold the outbox up: such a "line" goes out in pieces.
TEST_F(OutboxTest, AnEndlessLineGoesOutInPieces) {
    QFile f(logFile("20261216"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(f).path()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 153600 bytes: two pieces of 65536 go out at once. The remaining 22528 are less than a piece
    // and wait for a line end, then go out from offset 131072.
    f.write(QByteArray(150 << 10, 'x'));
    f.flush();
    auto box = make();
    EXPECT_EQ(next(*box), (std::vector<std::string>{"00AB-20261216-0", "00AB-20261216-65536"}));
    f.write("\r\n");
    f.flush();
    EXPECT_EQ(next(*box), std::vector<std::string>{"00AB-20261216-131072"});
    EXPECT_EQ(QJsonDocument::fromJson(taken[0].payload)[QStringLiteral("line")].toString(),
              QString(22 << 10, QLatin1Char('x')));
}

TEST_F(OutboxTest, WhatIsNoRegularFileIsNamedOnceAndNeverWaitedOn) {
    log("20261215", {1});
    // Opening a pipe for reading normally blocks until a writer comes, so an outbox that simply
    // opened it would hang this test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(logFile("20261216")).constData(), 0600), 0);
    auto box = make();
    EXPECT_EQ(next(*box), std::vector<std::string>());
    EXPECT_EQ(next(*box), std::vector<std::string>());
    EXPECT_EQ(box->TakeNotices(),
              QStringList(logFile("20261216") + ": not a regular file, skipped"));
}

// A stop without a save (kill -9): only what was not acknowledged by the last save comes
// again, with the ids it had.
TEST_F(OutboxTest, ARestartGoesOnFromTheSavedCursor) {
    log("20261215", {1, 2});
    log("20261216", {1, 2});
    std::vector<std::string> ids;
    {
        auto box = make(20261215);
        ids = next(*box);
        ASSERT_EQ(ids.size(), 4u);
        box->Acked(seqs()[0]);
        box->Acked(seqs()[1]);
        box->Acked(seqs()[2]);
        box->SaveCursor();
        // Acknowledged after the save, so the file does not know of it and this message comes
        // again.
        box->Acked(seqs()[3]);
    }
    EXPECT_EQ(cursor(), "20261215 80\n20261216 40\n");
    auto box = make();
    EXPECT_EQ(next(*box), std::vector<std::string>{ids[3]});
    // A day that began after the save is read from its start.
    log("20261217", {1});
    // The outbox before this one saved nothing, so the same message comes once more, ahead of the
    // new day.
    EXPECT_EQ(next(*make()), (std::vector<std::string>{ids[3], "00AB-20261217-0"}));
}

TEST_F(OutboxTest, AReplacedOrCutDayIsReadAgainFromItsStart) {
    log("20261216", {1, 2, 3});
    auto box = make();
    next(*box);
    for (std::uint64_t s : seqs())
        box->Acked(s);
    ASSERT_TRUE(QFile::remove(logFile("20261216")));
    log("20261216", {7});
    clock.advance(TEventOutbox::RecheckMs);
    // The new file has 40 bytes where 120 had been read. The id is one already used, now for
    // another line, since it tells only the place.
    EXPECT_EQ(next(*box), std::vector<std::string>{"00AB-20261216-0"});
    EXPECT_EQ(box->TakeNotices(),
              QStringList(logFile("20261216") +
                          ": replaced or cut short; published again from its start"));
}

TEST_F(OutboxTest, ABadCursorFileIsNamedWithItsCause) {
    // The line end is required because a number cut short, such as 40 from 400, would otherwise
    // pass for a whole one.
    const struct {
        QByteArray text;
        const char* cause;
    } cases[] = {
        {"", "Not a cursor: empty"},
        {"hello\n", "Not a cursor: line 1: not \"yyyymmdd offset\""},
        {"20261216 40", "Not a cursor: line 1 has no line end"},
        {"20261216 40\r\n", "Not a cursor: line 1: no offset"},
        {"20261216 -40\n", "Not a cursor: line 1: no offset"},
        {"20261232 40\n", "Not a cursor: line 1: no date"},
        {"20261216 40\n20261215 0\n", "Not a cursor: line 2: dates out of order"},
    };
    // Also creates the folder that the cursor files below are written to.
    log("20261216", {1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        QFile f(cursorFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        try {
            make();
            ADD_FAILURE() << "no error";
        } catch (const IoError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), cursorFile() + ": " + c.cause);
        }
    }
    // The caller may start from today instead; the save replaces the file.
    auto box = make(20261216);
    box->SaveCursor();
    EXPECT_EQ(cursor(), "20261216 0\n");
}

TEST_F(OutboxTest, TheCursorIsNeverWrittenThroughALink) {
    log("20261216", {1});
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    // The link's target does not exist. The outbox must still report an error and not take this
    // for a missing cursor.
    ASSERT_TRUE(QFile::link(elsewhere, cursorFile()));
    EXPECT_THROW(make(), IoError);
    auto box = make(20261216);
    try {
        box->SaveCursor();
        ADD_FAILURE() << "written";
    } catch (const IoError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), cursorFile() + ": Is a symbolic link; refused");
    }
    // Writing through the link would have created the target.
    EXPECT_FALSE(QFile::exists(elsewhere));
}

} // namespace
