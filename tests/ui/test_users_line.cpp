/*
 * Runs the real windows and engine against a simulator process and checks that edits in the users
 * dialog arrive in the simulated controller's own card table. Each test stores a known record
 * file, starts the simulator, which writes the ini file, lists the controller and only then opens
 * the windows. From there runUntil() waits for a state of the record, the line or the simulator,
 * and sim->dump() shows what the controller really holds. UsersLine does this setup for an
 * answering controller, while the other tests do their own because they need a different start.
 */
#include "LineWindows.h"

#include "data/CardCode.h"

#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QStatusBar>

namespace {

// The windows and the engine on a pseudo-terminal against tarvik-sim, controller 00AB known
// from an earlier run.
class UsersLine : public LineWindows {
protected:
    void SetUp() override {
        LineWindows::SetUp();
        StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
            r.Users[0].Card = CardFromText("0C:00001", CardTextMode::Strict);
            r.Users[511].Card = CardFromText("0C:00511", CardTextMode::Strict);
        });
        // The simulator gets a card at position 100 that the stored record lacks, and lacks the
        // two cards the record has. Only a full Re-Send makes both sides equal.
        sim = std::make_unique<SimProcess>(QStringList{"00AB", "--card", "00AB:100:0D:00100",
                                                       "--write-ini",
                                                       QDir(dir.path()).filePath("tarvik.ini")});
        ASSERT_FALSE(sim->device().isEmpty());
        writeCtrls("00AB\r\n");
        openWindows();
        // Waits for an idle line as well as for the controller, so that traffic from the start
        // does not mix with what a test triggers.
        ASSERT_TRUE(runUntil([this] { return rec().Online == 1 && frmComms->Busy() == 0; }));
    }
};

TEST_F(UsersLine, TypedCardReachesTheControllerAndReSendWritesEveryPosition) {
    QStringList statusTexts;
    QObject::connect(frmComms, &TfrmComms::statusText,
                     [&statusTexts](const QString& text) { statusTexts << text; });
    QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
    ASSERT_TRUE(WaitActive(users));
    auto* grid = users->findChild<TStringGrid*>(QStringLiteral("sgUsers"));
    auto* edCard = users->findChild<TMaskEdit*>(QStringLiteral("edCard"));
    auto* edText = users->findChild<QLineEdit*>(QStringLiteral("edText"));
    ClickCell(grid, 1, 4);
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClicks(edCard, "ab00042");
    QTest::keyClick(edCard, Qt::Key_Return);
    ClickCell(grid, 2, 4);
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClicks(edText, "Ann");
    ASSERT_EQ(grid->Cells(1, 4), "AB:00042");
    // The name editor is still open here: OK itself has to take "Ann" from it. The card editor was
    // closed with Enter before.
    QTest::mouseClick(users->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
    ASSERT_FALSE(users->isVisible());

    // Both conditions count: no position left to send, and no exchange still running on the line.
    ASSERT_TRUE(runUntil([this] { return !AnySendPending(rec()) && frmComms->Busy() == 0; }));
    EXPECT_EQ(sim->dump("00AB").cards.at(3), 0xAB002A01u);
    EXPECT_EQ(rec().Users[3].Name.str(), "Ann");
    EXPECT_TRUE(
        statusTexts.contains("Program card #AB:00042 on ctrl Controller #00AB succesfully|"))
        << statusTexts.join('\n').toStdString();

    // Re-Send + OK writes all 512 positions: the record's cards replace the controller's.
    QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
    ASSERT_TRUE(WaitActive(users));
    QTest::mouseClick(users->findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
    QTest::mouseClick(users->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
    // Makes sure that OK really marked positions. Without a mark, the wait below would be
    // satisfied at once and prove nothing.
    EXPECT_TRUE(AnySendPending(rec()));
    ASSERT_TRUE(runUntil([this] { return !AnySendPending(rec()) && frmComms->Busy() == 0; }));
    const SimDump d = sim->dump("00AB");
    // The comparison covers the whole table, so the card at position 100 must be gone: the record
    // has none there, and sending an empty position removes it. 511 is 0x01FF, hence 0x0C01FF01.
    EXPECT_EQ(d.cards, (std::map<int, std::uint32_t>{
                           {0, 0x0C000101u}, {3, 0xAB002A01u}, {511, 0x0C01FF01u}}));
}

// A controller that did not answer at the start: a card revoked in the users dialog waits for
// it, says so, and is gone from the controller and its file once it is back.
TEST_F(LineWindows, ACardRevokedBeforeTheControllerIsFoundReachesItWhenItComes) {
    const std::uint32_t card = CardFromText("0C:00005", CardTextMode::Strict);
    StoreKnownController(dir.path(), 0x00AB, [card](TSystemRec& r) {
        r.Users[5].Card = card;
        r.Users[5].Name.set("Ann");
    });
    sim =
        std::make_unique<SimProcess>(QStringList{"00AB", "--card", "00AB:5:0C:00005", "--write-ini",
                                                 QDir(dir.path()).filePath("tarvik.ini")});
    ASSERT_FALSE(sim->device().isEmpty());
    // Muted before the windows open, so that the first search for the controller fails while its
    // card 0C:00005 is still in its table.
    ASSERT_EQ(sim->command(QStringLiteral("mute 00AB")), "ok");
    writeCtrls("00AB\r\n");
    openWindows();
    ASSERT_TRUE(runUntil(
        [this] { return frmMain->memSysLogs->toPlainText().contains("Controller not found..."); }));

    QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
    ASSERT_TRUE(WaitActive(users));
    auto* grid = users->findChild<TStringGrid*>(QStringLiteral("sgUsers"));
    ASSERT_EQ(grid->Cells(2, 6), "Ann") << "the controller's own file is shown";
    ClickCell(grid, 1, 6);
    QTest::keyClick(grid, Qt::Key_Delete);
    QTest::mouseClick(users->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
    ASSERT_FALSE(users->isVisible());
    EXPECT_TRUE(frmMain->memSysLogs->toPlainText().contains(
        "00AB users: waiting: controller 00AB not found yet"))
        << frmMain->memSysLogs->toPlainText().toStdString();

    ASSERT_EQ(sim->command(QStringLiteral("unmute 00AB")), "ok");
    // The card must leave the simulator first. Only after the line is idle again is the record
    // saved, so the file read below holds the final state.
    ASSERT_TRUE(runUntil([this] { return sim->dump("00AB").cards.count(5) == 0; }));
    ASSERT_TRUE(runUntil([this] { return rec().Online == 1 && frmComms->Busy() == 0; }));
    session->SaveAll();
    // Reads the file back into a fresh zeroed record, so the checks see what is on disk and not
    // what the session has in memory. Delete took the card only; the name stays.
    auto stored = ZeroRecord();
    LoadSystemFile(*stored, SystemFileName(dir.path(), 0x00AB));
    EXPECT_EQ(stored->Users[5].Card, 0u);
    EXPECT_EQ(stored->Users[5].Name.str(), "Ann");
}

// An import line whose card field does not read changes nothing at its position: the holder's
// card stays on the door under the holder's own name, while the file's other lines reach it.
TEST_F(LineWindows, AnImportLineWithAnUnreadableCardLeavesItsPositionOnTheDoor) {
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
        r.Users[0].Card = CardFromText("0C:00001", CardTextMode::Strict);
        r.Users[0].Name.set("Ann");
    });
    sim =
        std::make_unique<SimProcess>(QStringList{"00AB", "--card", "00AB:0:0C:00001", "--write-ini",
                                                 QDir(dir.path()).filePath("tarvik.ini")});
    ASSERT_FALSE(sim->device().isEmpty());
    writeCtrls("00AB\r\n");
    openWindows();
    ASSERT_TRUE(runUntil([this] { return rec().Online == 1 && frmComms->Busy() == 0; }));

    const QString file = QDir(dir.path()).filePath("in.csv");
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::WriteOnly));
    // The card field for position 0 ends in a lower-case letter l, not in the digit 1, so it does
    // not read as a card even though it looks like Ann's. The line for position 1 is good.
    in.write(
        "Position;Card;Name;UDF1;UDF2;UDF3;\r\n0;0C:0000l;Cy;Sales;;;\r\n1;0D:00007;Di;;;;\r\n");
    in.close();
    QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
    ASSERT_TRUE(WaitActive(users));
    // Replaces the file dialog with a function that returns the path at once, so no second modal
    // window has to be operated.
    users->RunFileDialog = [&file](QFileDialog&) { return file; };
    const QString box = NextBoxText(
        [this] { QTest::mouseClick(Named<QPushButton>(users, "Button4"), Qt::LeftButton); });
    EXPECT_TRUE(box.endsWith("line 2 (position 0): '0C:0000l'")) << box.toStdString();

    // Waits for the new card to arrive before looking at the flags: straight after the import
    // there may be no flag set yet, and the second wait alone could end too early.
    ASSERT_TRUE(runUntil([this] { return sim->dump("00AB").cards.count(1) != 0; }));
    ASSERT_TRUE(runUntil([this] { return !AnySendPending(rec()) && frmComms->Busy() == 0; }));
    EXPECT_EQ(sim->dump("00AB").cards,
              (std::map<int, std::uint32_t>{{0, 0x0C000101u}, {1, 0x0D000701u}}));
    // The refused line also carried "Cy" and "Sales". Neither may appear, or the card on the door
    // would be listed under another holder's texts.
    EXPECT_EQ(rec().Users[0].Name.str(), "Ann");
    EXPECT_EQ(rec().Users[0].Udf1.str(), "");
    EXPECT_EQ(rec().Users[1].Name.str(), "Di");
}

} // namespace
