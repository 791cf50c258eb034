#include "LineWindows.h"

#include "data/CardCode.h"

#include <QDeadlineTimer>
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
        sim = std::make_unique<SimProcess>(QStringList{"00AB", "--card", "00AB:100:0D:00100",
                                                       "--write-ini",
                                                       QDir(dir.path()).filePath("tarvik.ini")});
        ASSERT_FALSE(sim->device().isEmpty());
        writeCtrls("00AB\r\n");
        openWindows();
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
    QTest::mouseClick(users->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
    ASSERT_FALSE(users->isVisible());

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
    EXPECT_TRUE(AnySendPending(rec()));
    ASSERT_TRUE(runUntil([this] { return !AnySendPending(rec()) && frmComms->Busy() == 0; }));
    const SimDump d = sim->dump("00AB");
    EXPECT_EQ(d.cards, (std::map<int, std::uint32_t>{
                           {0, 0x0C000101u}, {3, 0xAB002A01u}, {511, 0x0C01FF01u}}));
}

} // namespace
