#pragma once

#include "UsersFixture.h"

#include "engine/LineSession.h"
#include "ui/Windows.h"

#include "support/RunUntil.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

// The program's windows and engine on the port that the working folder's tarvik.ini names
// (a tarvik-sim the test starts), as the program puts them together.
class LineWindows : public WorkFolderTest {
protected:
    // Shows the main window; its start-up takes the first controller of ctrls.txt.
    void openWindows(bool all = false) {
        windows = TWindows::Local(clock, dir.path(), kDefaultDailyClockTime,
                                  [](TLineSession& s) { s.Open(); });
        frmMain = windows->main.get();
        session = windows->session;
        frmSelCtrl = windows->selCtrl;
        users = windows->users;
        frmComms = &windows->Comms();
        frmMain->PreselectPosition(0);
        if (all)
            frmMain->ServeAll();
        frmMain->show();
        frmMain->activateWindow();
        ASSERT_TRUE(WaitActive(frmMain));
    }
    void TearDown() override { windows.reset(); }

    // The selected controller's record as the session holds it.
    TSystemRec& rec() { return frmComms->MainRec(); }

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
    std::unique_ptr<TWindows> windows;
    TfrmMain* frmMain = nullptr;
    TLineSession* session = nullptr;
    TfrmComms* frmComms = nullptr;
    TfrmUsers* users = nullptr;
    TfrmSelCtrl* frmSelCtrl = nullptr;
};
