#pragma once

#include <QString>

#include <memory>

class IClock;
class TfrmCtrl;
class TfrmMain;
class TfrmSelCtrl;
class TfrmUsers;
class TRemoteSite;

// The main window and its dialogs attached to a site's logger: the dialogs edit the window's
// copy of the selected controller's record and their OK goes to the logger as one command.
struct TAttachedWindows {
    TAttachedWindows(const IClock& clock, const QString& workDir, TRemoteSite& site);
    ~TAttachedWindows();

    std::unique_ptr<TfrmMain> main;
    // The dialogs belong to the main window.
    TfrmSelCtrl* selCtrl = nullptr;
    TfrmCtrl* ctrl = nullptr;
    TfrmUsers* users = nullptr;
};
