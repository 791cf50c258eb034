#include "app/Headless.h"

#include "app/HeadlessAll.h"
#include "app/HeadlessList.h"
#include "app/PrintLine.h"
#include "app/StopSignals.h"
#include "data/Ansi.h"
#include "data/SystemFile.h"
#include "engine/frmCommsU.h"
#include "events/LogDrain.h"
#include "data/CtrlList.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kLogTmrInterval = 200;

} // namespace

int RunHeadless(const CommandLine& cl) {
    if (cl.all)
        return RunHeadlessAll(cl);
    SystemClock clock;
    auto mainRec = std::make_unique<TSystemRec>();
    TfrmComms comms(*mainRec, clock, cl.workDir);
    comms.DailyClockTime = cl.clockTime;
    TPrintedLines lines;

    QObject::connect(&comms, &TfrmComms::errorReport, [](const QString& message) {
        // Nobody is there to start the engine again.
        PrintLine(stderr, message);
        QCoreApplication::exit(1);
    });
    QObject::connect(&comms, &TfrmComms::eventsRestarted, [&lines](bool starting) {
        if (starting)
            lines.addEventLine("Starting...");
    });
    // Nobody is there to fix a start-up file while the engine serves no controller: a file
    // error ends the program.
    try {
        comms.FormCreate();
        CtrlList list;
        if (const int code = ReadHeadlessList(cl, list); code != 0)
            return code;
        comms.CtrlSerials = list.serials;
        comms.BusIndex = static_cast<std::uint8_t>(cl.select);
    } catch (const std::exception& e) {
        PrintLine(stderr, QString::fromUtf8(e.what()));
        return 1;
    }

    TLogDrain drain(comms.EventQueue, comms.SysQueue, *mainRec, clock, cl.workDir, lines);
    QTimer logTmr;
    logTmr.setInterval(kLogTmrInterval);
    const auto drainNow = [&drain, &comms] {
        try {
            if (drain.LogTmrTimer() == 0)
                return;
        } catch (const std::exception& e) {
            PrintLine(stderr, QString::fromUtf8(e.what()));
            return;
        }
        try {
            comms.EventLinesLogged();
        } catch (const std::exception& e) {
            emit comms.errorReport(QString::fromUtf8(e.what()));
        }
    };
    QObject::connect(&logTmr, &QTimer::timeout, drainNow);
    QObject::connect(&comms, &TfrmComms::eventLinesQueued, drainNow);
    logTmr.start();

    TStopSignals stop;
    QObject::connect(&stop, &TStopSignals::stopRequested, [&mainRec, &cl, &comms] {
        comms.ComTmr.stop();
        int code = 0;
        try {
            SaveSystemFile(*mainRec, cl.workDir);
        } catch (const std::exception& e) {
            PrintLine(stderr, QString::fromUtf8(e.what()));
            code = 1;
        }
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
