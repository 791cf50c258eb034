#include "UiFixture.h"

#include "data/SystemFile.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

namespace {

// Two controllers in the list; the one with serial 00AB answers and is brought online.
class ReselectTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n00CD\r\n");
        frmMain->PreselectPosition(0);
        frmMain->FormActivate();
        session->Stop(); // the test runs the steps itself
        answering = true;
        runUntilPolling();
        ASSERT_EQ(rec().Serial, 0x00AB);
        frmComms->SysQueue().clear();
    }

    void reselect(int position) {
        OnModal([this, position](QWidget* w) {
            ASSERT_EQ(w, frmSelCtrl);
            frmSelCtrl->SetItemIndex(position);
            frmSelCtrl->accept();
        });
        frmMain->SelectCTRL_ButtonClick();
    }
};

TEST_F(ReselectTest, SameControllerIsSavedThenRediscoveredFromItsFile) {
    rec().Users[5].Name.set("Edited before");
    reselect(0);

    TSystemRec saved{};
    LoadSystemFile(saved, SystemFileName(dir->path(), 0x00AB));
    EXPECT_EQ(saved.Users[5].Name.str(), "Edited before");
    EXPECT_EQ(saved.Online, 1);
    EXPECT_EQ(frmComms->CtrlFound(), 0);
    EXPECT_EQ(rec().Online, 0);
    EXPECT_EQ(frmComms->BusIndex(), 1);

    rec().Users[5].Name.set("Never saved");
    runUntilPolling();
    EXPECT_EQ(rec().Users[5].Name.str(), "Edited before");
    EXPECT_NE(frmComms->SysQueue().find("*System file found!|"), std::string::npos);
}

TEST_F(ReselectTest, OtherControllerIsLookedForAtItsBusIndex) {
    line->writes.clear();
    reselect(1);
    EXPECT_EQ(frmComms->BusIndex(), 2);
    frmComms->EngineStep();
    ASSERT_FALSE(line->writes.empty());
    // The address broadcast: to everyone, with serial 00 CD and bus index 2.
    const ByteString& frame = line->writes.back();
    EXPECT_EQ(static_cast<std::uint8_t>(frame[1]), 0xFF);
    EXPECT_EQ(frame.substr(5, 3), ByteString("\x00\xCD\x02", 3));
}

TEST_F(ReselectTest, FailedSaveShowsTheErrorAndChangesNothing) {
    ASSERT_TRUE(QDir(path(QStringLiteral("Systems"))).removeRecursively());
    QString error;
    ReadMessageBox(error); // the error box, not the selection dialog
    frmMain->SelectCTRL_Button->click();

    EXPECT_NE(error.indexOf(QStringLiteral("00AB.sdf")), -1) << error.toStdString();
    EXPECT_EQ(frmComms->CtrlFound(), 1);
    EXPECT_EQ(rec().Online, 1);
    EXPECT_EQ(frmComms->BusIndex(), 1);
}

// The file cannot be written when the selection moves: the operator's choice stands, and the box
// names the file and the cause.
TEST_F(ReselectTest, AFailedSaveAfterTheChoiceKeepsTheChoiceAndSaysWhy) {
    const QString sdf = SystemFileName(dir->path(), 0x00AB);
    QString box;
    OnModal([&](QWidget* w) {
        ASSERT_EQ(w, frmSelCtrl);
        // Taken away while the operator chooses: a link is never written through.
        ASSERT_TRUE(QFile::remove(sdf));
        ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere.sdf")), sdf));
        frmSelCtrl->SetItemIndex(1);
        frmSelCtrl->accept();
        ReadMessageBox(box);
    });
    QTest::mouseClick(frmMain->SelectCTRL_Button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&box] { return !box.isEmpty(); }, 5000));
    EXPECT_TRUE(box.contains(QStringLiteral("00AB.sdf"))) << box.toStdString();
    EXPECT_EQ(frmComms->BusIndex(), 2);
}

} // namespace
