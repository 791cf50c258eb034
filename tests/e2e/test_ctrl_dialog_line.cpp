#include "LineFixture.h"

#include "support/OperatorInput.h"

#include "engine/LineSession.h"
#include "ui/Windows.h"
#include "ui/frmCtrlU.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The program's windows on the simulated line, serving controller 00AB, which is known from
// an earlier run.
class CtrlDialogLine : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        storeFile([](TSystemRec& r) {
            r.DUT = 5;
            r.DOT = 10;
            r.AT = 30;
            r.ICS = 1;
            r.Options = 0x01;
        });
        startSim({"00AB"});
        ASSERT_EQ(sim->command(QStringLiteral("settings 00AB 5 10 30 1 0x01")), "ok");
        QFile ctrls(QDir(dir.path()).filePath("ctrls.txt"));
        ASSERT_TRUE(ctrls.open(QIODevice::WriteOnly));
        ctrls.write("00AB\r\n");
        ctrls.close();

        windows = TWindows::Local(clock, dir.path(), kDefaultDailyClockTime,
                                  [](TLineSession& s) { s.Open(); });
        frmMain = windows->main.get();
        frmComms = &windows->Comms();
        frmCtrl = windows->ctrl;
        frmMain->PreselectPosition(0);
        frmMain->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frmMain));
        ASSERT_TRUE(runUntil([&] { return polling(); }));
    }

    void TearDown() override { windows.reset(); }

    TSystemRec& main() { return frmComms->MainRec(); }
    bool polling() { return main().Online == 1 && frmComms->Busy() == 0; }

    void openSettings() {
        QTest::mouseClick(frmMain->Settings_Button, Qt::LeftButton);
        ActivateModal(frmCtrl);
    }

    // Types into the edit and leaves it.
    void type(const char* edit, const QString& text) {
        TypeInto(frmCtrl->findChild<QLineEdit*>(QString::fromLatin1(edit)), text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }

    void click(const char* name) {
        ClickOn(frmCtrl->findChild<QWidget*>(QString::fromLatin1(name)));
    }

    std::unique_ptr<TWindows> windows;
    TfrmMain* frmMain = nullptr;
    TfrmComms* frmComms = nullptr;
    TfrmCtrl* frmCtrl = nullptr;
};

TEST_F(CtrlDialogLine, DoorSettingsFromTheDialogReachTheController) {
    openSettings();
    type("edDUT", "7");
    click("chkbDUR");
    click("btOK");
    ASSERT_TRUE(runUntil([&] {
        return polling() && main().SetConfLoPending == 0 && main().SetConfHiPending == 0 &&
               main().ReloadConfPending == 0;
    }));

    const SimDump d = sim->dump("00AB");
    EXPECT_EQ(d.dut, 7);
    EXPECT_EQ(d.dot, 10);
    EXPECT_EQ(d.at, 30);
    EXPECT_EQ(d.ics, 1);
    EXPECT_EQ(d.options, 0x41);
    EXPECT_EQ(d.reloads, 1);
}

TEST_F(CtrlDialogLine, SerialChangeSendsTheEngineBackToIdentification) {
    runUntil([&] { return frmMain->memSysLogs->toPlainText().contains("System file found!"); });
    openSettings();
    type("edSN", "1A");
    click("btOK");
    EXPECT_EQ(main().Online, 0);
    ASSERT_TRUE(runUntil([&] { return polling(); }));
    runUntil([&] { return frmMain->memSysLogs->toPlainText().count("System file found!") >= 2; });

    // The controller is asked for its serial again without a new address broadcast, which would
    // have emptied the pane; the file of the serial it reports is loaded.
    const QString pane = frmMain->memSysLogs->toPlainText();
    EXPECT_EQ(pane.count("Controller found ... getting SN..."), 1) << pane.toStdString();
    EXPECT_EQ(pane.count("Serial Number discovered:00AB"), 2) << pane.toStdString();
    EXPECT_EQ(pane.count("System file found!"), 2) << pane.toStdString();
    EXPECT_EQ(main().Serial, 0x00AB);
    EXPECT_FALSE(QFileInfo::exists(SystemFileName(dir.path(), 0x001A)));
}

} // namespace
