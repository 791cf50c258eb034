#include "data/CardCode.h"
#include "support/AclRun.h"
#include "support/BrokerProcess.h"
#include "support/HeadlessProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <map>
#include <set>

namespace {

// "tarvik acl apply --follow" through a running logger on a line paced as a real one: 150 cards
// for each of two doors, 300 writes, about 12 s of line.
class AclFollow : public WorkFolderTest {
protected:
    static constexpr int kCards = 150;
    BrokerProcess broker;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Headless> logger;
    std::map<QString, std::multiset<std::uint32_t>> expected;

    void SetUp() override {
        WorkFolderTest::SetUp();
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        sim = std::make_unique<SimProcess>(
            QStringList{"00AB", "1A2B", "--pace", "--write-ini", path("tarvik.ini")});
        ASSERT_FALSE(sim->device().isEmpty());
        writeFile("ctrls.txt", "00AB\r\n1A2B\r\n");
        StoreKnownController(dir.path(), 0x00AB);
        StoreKnownController(dir.path(), 0x1A2B);
        SubscriberProcess status(broker, "tarvik/s1/status");
        logger =
            std::make_unique<Headless>(dir.path(), QStringList{"--all", "--mqtt", broker.url(),
                                                               "--site", "s1", "--mqtt-commands"});
        ASSERT_TRUE(status.subscribed());
        ASSERT_FALSE(status.waitLines(1, 20000).isEmpty()) << logger->out().toStdString();
        for (const char* s : {"00AB", "1A2B"})
            ASSERT_TRUE(logger->waitForLine(QStringLiteral("Serial Number discovered:") + s));

        QByteArray list = "Card;Name;UDF1;UDF2;UDF3;00AB;1A2B;\r\n";
        for (int i = 0; i < kCards; ++i) {
            const QString card = QStringLiteral("0D:%1").arg(100 + i, 5, 10, QLatin1Char('0'));
            list += (card + ";Person " + QString::number(i) + ";;;;Y;Y;\r\n").toLatin1();
            for (const char* s : {"00AB", "1A2B"})
                expected[s].insert(CardFromText(card.toStdString(), CardTextMode::Strict));
        }
        writeFile("site.csv", list);
    }

    bool holds(const QString& serial) { return HeldCards(*sim, serial) == expected[serial]; }
};

const QRegularExpression kProgress(
    "^tarvik acl: \\d+ of \\d+ writes sent, (about \\d+:\\d\\d left|time left not known yet)"
    "(; [0-9A-F]{4} [^;]*: \\d+ to send, (about \\d+:\\d\\d left|time left not known yet))+$",
    QRegularExpression::MultilineOption);

TEST_F(AclFollow, EndsOnceTheControllersHoldEveryWriteWithProgressOnTheWay) {
    AclRun apply(dir.path(), broker, {"apply", path("site.csv"), "--follow"}, "s1", 30);
    // A line of progress now and then, with an estimate once writes are seen done.
    ASSERT_TRUE(apply.waitForError(kProgress, 20000)) << apply.text();
    ASSERT_TRUE(apply.waitForError(
        QRegularExpression("^tarvik acl: [1-9]\\d* of \\d+ writes sent, about \\d+:\\d\\d left; ",
                           QRegularExpression::MultilineOption),
        20000))
        << apply.text();
    ASSERT_EQ(apply.finish(), 0) << apply.text() << logger->out().toStdString();
    for (const char* s : {"00AB", "1A2B"})
        EXPECT_TRUE(holds(s)) << s;
    // Every door's outcome as without --follow, on stdout; stderr is progress alone, plain
    // lines for a reader that is no terminal.
    for (const char* s : {"00AB", "1A2B"})
        EXPECT_TRUE(apply.out().contains(QStringLiteral("%1 Controller #%1: taken\n").arg(s)))
            << apply.text();
    EXPECT_TRUE(apply.err().contains(QRegularExpression(
        QStringLiteral("tarvik acl: all %1 writes sent in \\d+:\\d\\d\n$").arg(2 * kCards))))
        << apply.text();
    for (const QString& line : apply.err().split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(kProgress.match(line).hasMatch() || line.startsWith("tarvik acl: all "))
            << line.toStdString();
    EXPECT_FALSE(apply.err().contains('\x1b') || apply.err().contains('\r')) << apply.text();
}

TEST_F(AclFollow, ADoorWhoseControllerStopsAnsweringEndsItNamed) {
    AclRun apply(dir.path(), broker, {"apply", path("site.csv"), "--follow"}, "s1", 30);
    ASSERT_TRUE(apply.waitForError(kProgress, 20000)) << apply.text();
    ASSERT_EQ(sim->command("mute 1A2B"), "ok");
    ASSERT_EQ(apply.finish(), 1) << apply.text();
    EXPECT_TRUE(apply.err().contains(
        QRegularExpression("^tarvik acl: 1A2B Controller #1A2B: offline, \\d+ of \\d+ writes "
                           "sent$",
                           QRegularExpression::MultilineOption)))
        << apply.text();
    EXPECT_FALSE(apply.err().contains("00AB Controller #00AB: offline")) << apply.text();
    EXPECT_FALSE(holds("1A2B"));
}

// A door silent since before the apply may yet be found: it is waited for, and the timeout,
// counted from the last write done, ends the wait naming it.
TEST_F(AclFollow, ADoorSilentFromTheStartIsNamedOnceNoWriteIsDoneInTime) {
    SubscriberProcess status(broker, "tarvik/s1/1A2B/status");
    ASSERT_TRUE(status.subscribed());
    ASSERT_EQ(sim->command("mute 1A2B"), "ok");
    // Offline once its record was loaded (the status of the logger's start says offline too).
    const auto offline = [&status] {
        for (int n = 1; n < 20; ++n)
            for (const QString& line : status.waitLines(n, 10000))
                if (line.contains(R"("controller":"Controller #1A2B")") &&
                    line.contains(R"("state":"offline")"))
                    return true;
        return false;
    };
    ASSERT_TRUE(offline());
    AclRun apply(dir.path(), broker, {"apply", path("site.csv"), "--follow"}, "s1", 4);
    ASSERT_EQ(apply.finish(), 1) << apply.text();
    EXPECT_TRUE(holds("00AB"));
    EXPECT_TRUE(apply.err().endsWith("tarvik acl: 1A2B Controller #1A2B: 0 of 150 writes sent, "
                                     "none for 4 s\n"))
        << apply.text();
    EXPECT_EQ(apply.err().count("none for"), 1) << apply.text();
}

} // namespace
