#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/PrintLine.h"
#include "app/StopSignals.h"
#include "app/WorkDirLock.h"
#include "data/Clock.h"
#include "data/ProductVersion.h"
#include "engine/LineSession.h"
#include "net/client/RemoteSite.h"
#include "net/logger/SiteRun.h"
#include "ui/ErrorBox.h"
#include "ui/TarvikApplication.h"
#include "ui/Windows.h"
#include "ui/frmMainU.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <memory>

namespace {

// Whether a window can be shown at all: without a display the application would abort. A menu
// start always has one.
bool HasDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return false;
#else
    return true;
#endif
}

// Shows the main window and runs until it closes.
int ExecWindow(TfrmMain& frmMain) {
    QObject::connect(&frmMain, &TfrmMain::programEnd,
                     [](int code) { QCoreApplication::exit(code); });
    // SIGINT and SIGTERM close the window as Exit does, with its save.
    TStopSignals stop;
    // Ending the loops also ends a message box that is up at the time.
    QObject::connect(&stop, &TStopSignals::stopRequested, &frmMain, [&frmMain] {
        if (frmMain.close())
            QCoreApplication::exit(0);
    });
    frmMain.show();
    frmMain.activateWindow();
    return QCoreApplication::exec();
}

// The windows in their order of creation; the program runs until the main window closes.
int RunWindows(const CommandLine& cl, SiteSettings settings) {
    SystemClock clock;
    const auto windows = TWindows::Local(
        clock, cl.workDir, cl.clockTime,
        [&settings](TLineSession& session) {
            if (settings.turnaround)
                session.SetTurnaround(*settings.turnaround);
            session.Open();
        },
        LineThread::Own);
    TfrmMain& frmMain = *windows->main;
    if (cl.select > 0)
        frmMain.PreselectPosition(cl.select - 1);
    if (cl.all)
        frmMain.ServeAll();
    // The site's cursor files may not be readable: the window runs without the broker.
    Guarded([&] {
        windows->run->Connect(std::move(settings), [&frmMain](const QString& text, bool) {
            frmMain.ShowSiteState(text);
        });
    });
    windows->run->Start();
    const int code = ExecWindow(frmMain);
    // Closing the window has stopped the site, unless the program ended without it.
    if (!windows->run->Stopped())
        Guarded([&windows] { windows->run->Stop(); });
    return code;
}

// The window on the site's logger: no line, the logger's records and events through the broker.
int RunAttached(const CommandLine& cl, SiteSettings settings) {
    SystemClock clock;
    TRemoteSite site(std::move(settings));
    const auto windows = TWindows::Attached(clock, cl.workDir, site);
    if (cl.select > 0)
        windows->main->PreselectPosition(cl.select - 1);
    site.Start();
    const int code = ExecWindow(*windows->main);
    site.Stop();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // The usage line and the messages name the program as it is called, not the folder it
    // lies in.
    QByteArray name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLocal8Bit();
    argv[0] = name.data();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    args = SubcommandFirst(args);
    // Started by tarvik for a window (the command line and the logger run there); started by
    // hand it takes the same options.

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
    // The window on the broker writes no file of the folder; the logger and the window do.
    const auto lock = cl->attach ? nullptr : std::make_unique<TWorkDirLock>(cl->workDir);
    if (lock && !lock->Held())
        PrintLine(stderr, QStringLiteral("tarvik: ") + lock->Refusal());
    if (cl->headless)
        return lock->Held() ? RunHeadless(*cl) : 4;
    SiteSettings site;
    QString confError;
    try {
        site = ReadSiteSettings(cl->workDir, cl->site);
    } catch (const std::exception& e) {
        confError = ErrorText(e);
    }
    if (confError.isEmpty() && cl->attach && !site.enabled)
        confError = QStringLiteral("--attach needs the site's broker: --mqtt URL or the [mqtt] "
                                   "section of tarvik.conf");
    // Only one application object may exist at a time; the windows need theirs.
    app.reset();
    if (!confError.isEmpty()) {
        // As the logger ends: a script or a terminal reads it there. Started from the menu,
        // nobody reads stderr: the box says it (where there is a display for one).
        PrintLine(stderr, QStringLiteral("tarvik: ") + confError);
        if (!IsTerminal(stderr) && HasDisplay()) {
            app = std::make_unique<TApplication>(argc, argv);
            ShowErrorBox(confError);
        }
        return 2;
    }
    app = std::make_unique<TApplication>(argc, argv);
    if (cl->attach)
        return RunAttached(*cl, std::move(site));
    if (!lock->Held()) {
        ShowErrorBox(lock->Refusal());
        return 4;
    }
    return RunWindows(*cl, std::move(site));
}
