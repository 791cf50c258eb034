#pragma once

#include <QString>
#include <QTime>

#include <functional>
#include <memory>

class IClock;
class TfrmComms;
class TfrmCtrl;
class TfrmMain;
class TfrmSelCtrl;
class TfrmUsers;
class TLineSession;
class TLocalSite;

// The main window and its dialogs on the line of this PC, as the program and its tests put
// them together: the session serves the window's selected controller, the dialogs show its
// record and hand their edits to the session's edit door.
struct TLocalWindows {
    // openLine opens the session's line (the port of tarvik.ini, or a test's); its error shows
    // in the error box and the windows come up all the same.
    TLocalWindows(const IClock& clock, const QString& workDir, QTime dailyClockTime,
                  const std::function<void(TLineSession&)>& openLine);
    ~TLocalWindows();

    TfrmComms& Comms() const;

    std::unique_ptr<TfrmMain> main;
    // The line ends before the window it shows its lines in, after the dialogs.
    std::unique_ptr<TLineSession> session;
    std::unique_ptr<TLocalSite> site;
    // The dialogs belong to the main window.
    TfrmSelCtrl* selCtrl = nullptr;
    TfrmCtrl* ctrl = nullptr;
    TfrmUsers* users = nullptr;
};
