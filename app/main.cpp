#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/HistoryCommand.h"
#include "app/SiteStart.h"
#include "app/StopSignals.h"
#include "data/Clock.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"
#include "ui/ErrorBox.h"
#include "ui/ProductVersion.h"
#include "ui/TarvikApplication.h"
#include "ui/frmCtrlU.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"
#include "ui/frmUsersU.h"

#include <QCoreApplication>

#include <memory>

namespace {

// The windows in their order of creation; the program runs until the main window closes.
int RunWindows(const CommandLine& cl) {
    SystemClock clock;
    auto frmMain = std::make_unique<TfrmMain>(clock, cl.workDir);
    // The line ends before the window it shows its lines in, after the dialogs.
    TLineSession session(clock, cl.workDir, cl.clockTime);
    Guarded([&session] { session.Open(); });
    TfrmSelCtrl frmSelCtrl(frmMain.get());
    frmMain->Attach(session, frmSelCtrl);
    TfrmComms& frmComms = frmMain->Comms();
    auto frmCtrl = std::make_unique<TfrmCtrl>(
        frmMain->MainRec, [&frmComms] { frmComms.SaveEditedRecord(); }, frmMain.get());
    TfrmUsers frmUsers(
        frmMain->MainRec, cl.workDir, [&frmComms] { frmComms.SaveEditedRecord(); }, frmMain.get());
    frmMain->AttachCtrl(*frmCtrl);
    frmMain->AttachUsers(frmUsers);
    if (cl.select > 0)
        frmMain->PreselectPosition(cl.select - 1);
    if (cl.all)
        frmMain->ServeAll();
    std::unique_ptr<TSiteLink> site;
    Guarded([&] {
        site = StartSite(cl, session,
                         [&frmMain](const QString& text) { frmMain->ShowSiteState(text); });
    });
    QObject::connect(frmMain.get(), &TfrmMain::programEnd,
                     [](int code) { QCoreApplication::exit(code); });
    // SIGINT and SIGTERM close the window as Exit does, with its save.
    TStopSignals stop;
    // Ending the loops also ends a message box that is up at the time.
    QObject::connect(&stop, &TStopSignals::stopRequested, frmMain.get(), [&frmMain] {
        if (frmMain->close())
            QCoreApplication::exit(0);
    });
    frmMain->show();
    frmMain->activateWindow();
    const int code = QCoreApplication::exec();
    if (site)
        site->Stop();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    if (IsHistoryCommand(args)) {
        QCoreApplication core(argc, argv);
        return RunHistoryCommand(args);
    }

    // Help, version and the headless mode need no display; the windows get their application
    // only once the command line is known to be good.
    std::unique_ptr<QCoreApplication> app;
    if (WantsCoreApplication(args))
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvik"));
    QCoreApplication::setApplicationVersion(ProductVersionText());

    const auto cl = ParseCommandLine(args);
    if (!cl)
        return 2;
    if (cl->headless)
        return RunHeadless(*cl);
    // Only one application object may exist at a time; the windows need theirs.
    app.reset();
    app = std::make_unique<TApplication>(argc, argv);
    return RunWindows(*cl);
}
