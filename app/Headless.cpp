#include "app/Headless.h"

#include "app/HeadlessList.h"
#include "app/Journal.h"
#include "app/PrintLine.h"
#include "app/StopSignals.h"
#include "app/SysLineLevel.h"
#include "data/CtrlList.h"
#include "data/IoError.h"
#include "engine/LineSession.h"
#include "net/logger/SiteLink.h"
#include "net/logger/SiteRun.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

void TellError(const QString& text) {
    Tell(stderr, Priority::Err, text, PrefixController(text));
}

} // namespace

int RunHeadless(const CommandLine& cl) {
    // Before the line is opened: a wrong configuration ends the start with 2, which the unit
    // does not restart (the same file would fail again).
    SiteSettings settings;
    try {
        settings = ReadSiteSettings(cl.workDir, cl.site);
    } catch (const std::exception& e) {
        TellError(QStringLiteral("tarvik: ") + ErrorText(e)); // tarvik.conf, the password file
        return 2;
    }
    CtrlList list;
    if (const int code = ReadHeadlessList(cl, list); code != 0)
        return code;

    // Before the first line is printed: a reader may answer it with SIGTERM.
    TStopSignals stop;
    SystemClock clock;
    TPrintedLines printed(settings.journalEvents,
                          list.serials[static_cast<std::size_t>(cl.select - 1)]);
    TSiteRun run(clock, cl.workDir, cl.clockTime, LineThread::Own);
    TLineSession& session = run.Session();
    // Nobody is there to start a stopped engine again.
    QObject::connect(&session, &TLineSession::errorReport, &stop, [](const QString& message) {
        TellError(message);
        QCoreApplication::exit(1);
    });
    for (auto signal : {&TLineSession::drainError, &TLineSession::editError})
        QObject::connect(&session, signal, &stop,
                         [](const QString& message) { TellError(message); });
    try {
        run.OnLine([&] {
            if (settings.turnaround)
                session.SetTurnaround(*settings.turnaround);
            session.Open();
            session.SetControllers(list.serials);
            session.ServeSelected(printed);
            for (int i = 0; cl.all && i < list.entries.size(); ++i)
                if (i + 1 != cl.select)
                    session.ServeOther(i, printed);
            session.Select(cl.select - 1);
        });
    } catch (const std::exception& e) {
        TellError(QStringLiteral("tarvik: ") + ErrorText(e)); // tarvik.ini cannot be read
        return 1;
    }
    try {
        // The broker away or back, events it refused: the logging goes on meanwhile.
        run.Connect(std::move(settings), [](const QString& text, bool trouble) {
            Tell(stderr, trouble ? Priority::Warning : Priority::Notice, text);
        });
    } catch (const std::exception& e) {
        TellError(ErrorText(e)); // the site's cursor files
        return 1;
    }
    // A command from the broker that was refused or failed is an error of the service.
    if (run.Link())
        QObject::connect(run.Link(), &TSiteLink::commandError, &stop, TellError);
    run.Start();
    QObject::connect(&stop, &TStopSignals::stopRequested, [&run] {
        int code = 0;
        try {
            run.Stop();
        } catch (const std::exception& e) {
            TellError(ErrorText(e));
            code = 1;
        }
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
