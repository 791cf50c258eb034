/*
 * Serves the whole controller list on one line and prints until a stop signal arrives. The list is
 * read and its controllers are handed to TLineServers before Start(); from then on signals drive
 * the run, and the code given to exit() becomes the result of exec().
 */
#include "app/HeadlessAll.h"

#include "app/HeadlessList.h"
#include "app/PrintLine.h"
#include "app/StopSignals.h"
#include "data/Ansi.h"
#include "engine/LineServers.h"
#include "data/CtrlList.h"

#include <QCoreApplication>

int RunHeadlessAll(const CommandLine& cl) {
    CtrlList list;
    if (const int code = ReadHeadlessList(cl, list); code != 0)
        return code;

    SystemClock clock;
    TPrintedLines printed;
    TLineServers servers(clock, cl.workDir, cl.clockTime, printed);
    // Nobody is there to start a stopped engine again.
    QObject::connect(&servers, &TLineServers::errorReport, [](const QString& message) {
        PrintLine(stderr, message);
        QCoreApplication::exit(1);
    });
    QObject::connect(&servers, &TLineServers::drainError,
                     [](const QString& message) { PrintLine(stderr, message); });
    try {
        // Rows count from 0 and select from 1: --select 2 marks row 1.
        for (int i = 0; i < list.entries.size(); ++i)
            servers.Serve(i, list.serials, i + 1 == cl.select);
    } catch (const std::exception& e) {
        PrintLine(stderr, QString::fromUtf8(e.what())); // tarvik.ini cannot be read
        return 1;
    }
    servers.Start();

    TStopSignals stop;
    QObject::connect(&stop, &TStopSignals::stopRequested, [&servers] {
        // Stops the servers before saving their records; a failed save still ends the loop, with
        // code 1.
        servers.Stop();
        int code = 0;
        try {
            servers.SaveAll();
        } catch (const std::exception& e) {
            PrintLine(stderr, QString::fromUtf8(e.what()));
            code = 1;
        }
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
