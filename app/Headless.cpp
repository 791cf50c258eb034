#include "app/Headless.h"

#include "app/HeadlessList.h"
#include "app/PrintLine.h"
#include "app/SiteStart.h"
#include "app/StopSignals.h"
#include "data/CtrlList.h"
#include "data/IoError.h"
#include "engine/LineSession.h"
#include "net/SiteRun.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int RunHeadless(const CommandLine& cl) {
    CtrlList list;
    if (const int code = ReadHeadlessList(cl, list); code != 0)
        return code;

    // Before the first line is printed: a reader may answer it with SIGTERM.
    TStopSignals stop;
    SystemClock clock;
    TPrintedLines printed;
    TSiteRun run(clock, cl.workDir, cl.clockTime, LineThread::Own);
    TLineSession& session = run.Session();
    // Nobody is there to start a stopped engine again.
    QObject::connect(&session, &TLineSession::errorReport, &stop, [](const QString& message) {
        PrintLine(stderr, message);
        QCoreApplication::exit(1);
    });
    for (auto signal : {&TLineSession::drainError, &TLineSession::editError})
        QObject::connect(&session, signal, &stop,
                         [](const QString& message) { PrintLine(stderr, message); });
    try {
        run.OnLine([&] {
            session.Open();
            session.SetControllers(list.serials);
            session.ServeSelected(printed);
            for (int i = 0; cl.all && i < list.entries.size(); ++i)
                if (i + 1 != cl.select)
                    session.ServeOther(i, printed);
            session.Select(cl.select - 1);
        });
    } catch (const std::exception& e) {
        PrintLine(stderr, ErrorText(e)); // tarvik.ini cannot be read
        return 1;
    }
    try {
        ConnectSite(cl, run, [](const QString& text) { PrintLine(stderr, text); });
    } catch (const std::exception& e) {
        PrintLine(stderr, ErrorText(e)); // tarvik.conf, the password file
        return 1;
    }
    run.Start();
    QObject::connect(&stop, &TStopSignals::stopRequested, [&run] {
        int code = 0;
        try {
            run.Stop();
        } catch (const std::exception& e) {
            PrintLine(stderr, ErrorText(e));
            code = 1;
        }
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
