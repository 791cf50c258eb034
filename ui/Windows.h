#pragma once

#include "net/logger/SiteRun.h"

#include <QString>
#include <QTime>

#include <functional>
#include <memory>

class IClock;
class ISiteView;
class TfrmComms;
class TfrmCtrl;
class TfrmMain;
class TfrmSelCtrl;
class TfrmSiteCards;
class ISiteCards;
class TfrmUsers;
class TLineSession;
class TLocalSite;
class TRemoteSite;
class TSiteRun;

// The main window and its dialogs on one site, as the program and its tests put them together:
// the dialogs show the selected controller's record as the site holds it and hand their OK to
// the site.
struct TWindows {
    // On the line of this PC. openLine opens the session's line (the port of tarvik.ini, or a
    // test's), on the session's thread; its error shows in the error box and the windows come
    // up all the same.
    static std::unique_ptr<TWindows> Local(const IClock& clock, const QString& workDir,
                                           QTime dailyClockTime,
                                           const std::function<void(TLineSession&)>& openLine,
                                           LineThread where = LineThread::Caller);
    // On a site's logger through the broker.
    static std::unique_ptr<TWindows> Attached(const IClock& clock, const QString& workDir,
                                              TRemoteSite& site);
    ~TWindows();

    // The selected controller's engine of the local windows.
    TfrmComms& Comms() const;

    std::unique_ptr<TfrmMain> main;
    // The site of this PC, started and stopped as one; null when attached. Its line ends
    // before the window it shows its lines in, after the dialogs.
    std::unique_ptr<TSiteRun> run;
    TLineSession* session = nullptr;
    std::unique_ptr<ISiteView> site;
    TLocalSite* local = nullptr;
    // The dialogs belong to the main window.
    TfrmSelCtrl* selCtrl = nullptr;
    TfrmCtrl* ctrl = nullptr;
    TfrmUsers* users = nullptr;
    // The site cards window on the same site.
    std::unique_ptr<ISiteCards> cards;
    TfrmSiteCards* siteCards = nullptr;

private:
    TWindows(const IClock& clock, const QString& workDir);
    void addDialogs(const QString& workDir);
    void addSiteCards(std::unique_ptr<ISiteCards> source);
};
