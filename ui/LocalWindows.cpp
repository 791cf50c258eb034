#include "ui/LocalWindows.h"

#include "engine/LineSession.h"
#include "ui/ErrorBox.h"
#include "ui/LocalSite.h"
#include "ui/frmCtrlU.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"
#include "ui/frmUsersU.h"

#include <QPlainTextEdit>

TLocalWindows::TLocalWindows(const IClock& clock, const QString& workDir, QTime dailyClockTime,
                             const std::function<void(TLineSession&)>& openLine)
    : main(std::make_unique<TfrmMain>(clock, workDir)),
      session(std::make_unique<TLineSession>(clock, workDir, dailyClockTime)) {
    TfrmMain* m = main.get();
    Guarded([this, &openLine] { openLine(*session); });
    site = std::make_unique<TLocalSite>(
        *session, [m](const QString& text) { m->memSysLogs->appendPlainText(text); });
    selCtrl = new TfrmSelCtrl(m);
    m->Attach(*session, *selCtrl);
    TLocalSite* s = site.get();
    ctrl = new TfrmCtrl(
        [s] { return s->SelectedRecord(); },
        [s](const TSystemRec& base, const TSystemRec& work) { s->EditSettings(base, work); }, m);
    users = new TfrmUsers([s] { return s->SelectedRecord(); }, workDir,
                          [s](const TUsersEdit& edit) { s->EditUsers(edit); }, m);
    m->AttachCtrl(*ctrl);
    m->AttachUsers(*users);
}

TLocalWindows::~TLocalWindows() {
    session.reset();
}

TfrmComms& TLocalWindows::Comms() const {
    return main->Comms();
}
