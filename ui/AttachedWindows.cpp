/*
 * Builds the main window for a remote site and gives the controller and users dialogs callbacks
 * that read the record from that window and send their edits back through it.
 */
#include "ui/AttachedWindows.h"

#include "ui/frmCtrlU.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"
#include "ui/frmUsersU.h"

#include <QLineEdit>

TAttachedWindows::TAttachedWindows(const IClock& clock, const QString& workDir, TRemoteSite& site)
    : main(std::make_unique<TfrmMain>(clock, workDir)) {
    TfrmMain* m = main.get();
    selCtrl = new TfrmSelCtrl(m);
    m->AttachRemote(site, *selCtrl);
    ctrl = new TfrmCtrl(
        [m] { return m->RemoteRecord(); },
        [m](const TSystemRec& base, const TSystemRec& work) { m->SendCtrlEdit(base, work); }, m);
    // A serial typed here would take the controller off the logger's line.
    ctrl->edSN->setReadOnly(true);
    ctrl->edSN->setToolTip(QStringLiteral("The serial is changed on the logger's PC"));
    users = new TfrmUsers([m] { return m->RemoteRecord(); }, workDir,
                          [m](const TUsersEdit& edit) { m->SendUsersEdit(edit); }, m);
    // Both dialogs must exist before the window is told of them.
    m->AttachCtrl(*ctrl);
    m->AttachUsers(*users);
}

// Defined here because unique_ptr needs the complete TfrmMain to delete it.
TAttachedWindows::~TAttachedWindows() = default;
