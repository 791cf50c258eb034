#pragma once

#include "UsersFixture.h"

#include "engine/LineSession.h"

#include "support/RunUntil.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

// The program's windows and engine on the port that the working folder's tarvik.ini names
// (a tarvik-sim the test starts), as the program puts them together.
class LineWindows : public WorkFolderTest {
protected:
    // Shows the main window; its start-up takes the first controller of ctrls.txt.
    void openWindows(bool all = false) {
        frmMain = std::make_unique<TfrmMain>(clock, dir.path());
        std::memset(&frmMain->MainRec, 0, sizeof frmMain->MainRec);
        session = std::make_unique<TLineSession>(clock, dir.path(), kDefaultDailyClockTime);
        session->Open();
        frmSelCtrl = std::make_unique<TfrmSelCtrl>(frmMain.get());
        frmMain->Attach(*session, *frmSelCtrl);
        frmComms = &frmMain->Comms();
        users = std::make_unique<TfrmUsers>(
            frmMain->MainRec, dir.path(),
            [this](const TUsersEdit&) { frmComms->SaveEditedRecord(); }, frmMain.get());
        frmMain->AttachUsers(*users);
        frmMain->PreselectPosition(0);
        if (all)
            frmMain->ServeAll();
        frmMain->show();
        frmMain->activateWindow();
        ASSERT_TRUE(WaitActive(frmMain.get()));
    }
    void TearDown() override {
        frmSelCtrl.reset();
        users.reset();
        session.reset();
        frmMain.reset();
    }

    TSystemRec& rec() { return frmMain->MainRec; }

    // A bound for a stuck engine, not a timing: 512 card writes take long under sanitizers and
    // load.
    bool runUntil(const std::function<bool()>& done, int ms = 120000) { return RunUntil(done, ms); }

    void writeCtrls(const QByteArray& bytes) {
        QFile ctrls(QDir(dir.path()).filePath("ctrls.txt"));
        ASSERT_TRUE(ctrls.open(QIODevice::WriteOnly));
        ctrls.write(bytes);
    }

    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TfrmMain> frmMain;
    std::unique_ptr<TLineSession> session;
    TfrmComms* frmComms = nullptr;
    std::unique_ptr<TfrmUsers> users;
    std::unique_ptr<TfrmSelCtrl> frmSelCtrl;
};
