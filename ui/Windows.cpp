#include "ui/Windows.h"

#include "engine/LineSession.h"
#include "net/logger/SiteRun.h"
#include "ui/ErrorBox.h"
#include "ui/LocalSite.h"
#include "ui/LocalSiteCards.h"
#include "ui/RemoteSiteCards.h"
#include "ui/RemoteView.h"
#include "ui/frmCtrlU.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"
#include "ui/frmSiteCardsU.h"
#include "ui/frmUsersU.h"

#include <QLineEdit>

TWindows::TWindows(const IClock& clock, const QString& workDir)
    : main(std::make_unique<TfrmMain>(clock, workDir)) {
    selCtrl = new TfrmSelCtrl(main.get());
}

TWindows::~TWindows() {
    // The window goes with the main window, after the source it shows.
    cards.reset();
    site.reset();
    run.reset();
}

void TWindows::addDialogs(const QString& workDir) {
    ISiteView* s = site.get();
    main->ShowSite(*s, *selCtrl);
    ctrl = new TfrmCtrl(
        [s] { return s->SelectedRecord(); },
        [s](const TSystemRec& base, const TSystemRec& work) { s->EditSettings(base, work); },
        main.get());
    users = new TfrmUsers([s] { return s->SelectedRecord(); }, workDir,
                          [s](const TUsersEdit& edit) { s->EditUsers(edit); }, main.get());
    main->AttachCtrl(*ctrl);
    main->AttachUsers(*users);
}

std::unique_ptr<TWindows> TWindows::Local(const IClock& clock, const QString& workDir,
                                          QTime dailyClockTime,
                                          const std::function<void(TLineSession&)>& openLine,
                                          LineThread where) {
    std::unique_ptr<TWindows> w(new TWindows(clock, workDir));
    w->run = std::make_unique<TSiteRun>(clock, workDir, dailyClockTime, where);
    w->session = &w->run->Session();
    Guarded([&w, &openLine] { w->run->OnLine([&w, &openLine] { openLine(*w->session); }); });
    auto local = std::make_unique<TLocalSite>(*w->main, *w->run, *w->selCtrl);
    w->local = local.get();
    w->site = std::move(local);
    w->addDialogs(workDir);
    w->addSiteCards(std::make_unique<TLocalSiteCards>(*w->session));
    return w;
}

std::unique_ptr<TWindows> TWindows::Attached(const IClock& clock, const QString& workDir,
                                             TRemoteSite& site) {
    std::unique_ptr<TWindows> w(new TWindows(clock, workDir));
    w->site = std::make_unique<TRemoteView>(*w->main, site, *w->selCtrl);
    w->addDialogs(workDir);
    w->addSiteCards(std::make_unique<TRemoteSiteCards>(site));
    // A serial typed here would take the controller off the logger's line.
    w->ctrl->edSN->setReadOnly(true);
    w->ctrl->edSN->setToolTip(QStringLiteral("The serial is changed on the logger's PC"));
    return w;
}

void TWindows::addSiteCards(std::unique_ptr<ISiteCards> source) {
    cards = std::move(source);
    siteCards = new TfrmSiteCards(*cards, main.get());
    main->AttachSiteCards(*siteCards);
}

TfrmComms& TWindows::Comms() const {
    return local->Comms();
}
