// Events fetched per second by the engine from tarvik-sim paced at 9600 bit/s, against the line's
// limit: one fetch is a 14-byte frame, the acknowledge and a 14-byte reply (29 characters of 10
// bits). The simulator loses every frame that comes within the turnaround after an answer.
#include "EngineOnSim.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // bench_event_fetch [EVENTS] [--no-pace] [--byte-wise]: unpaced shows what a step costs
    // besides the line.
    const QStringList args = app.arguments();
    const bool paced = !args.contains(QStringLiteral("--no-pace"));
    const bool byteWise = args.contains(QStringLiteral("--byte-wise"));
    const int events = args.size() > 1 && args[1].toInt() > 0 ? args[1].toInt() : 300;
    QStringList simArgs = {"--events", QString::number(events)};
    if (paced)
        simArgs << "--pace";
    EngineOnSim line(simArgs, byteWise);
    if (!line.start()) {
        std::fprintf(stderr, "tarvik-sim did not start\n");
        return 1;
    }
    const EngineOnSim::Counted& comms = line.counted;

    QElapsedTimer timer;
    int startCount = -1;
    QDeadlineTimer deadline(600000);
    while (comms.events < events && !deadline.hasExpired()) {
        // Sleeps between events as the program's own loop does.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (startCount < 0 && comms.events > 0) {
            startCount = comms.events;
            timer.start();
        }
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const int fetched = comms.events - startCount;
    const QString stats = line.sim->command(QStringLiteral("stats"));
    line.sim->stop();
    if (fetched <= 0 || seconds <= 0) {
        std::fprintf(stderr, "no events fetched\n");
        return 1;
    }

    const double charTime = 10.0 / 9600.0;
    const double limit = 1.0 / (29 * charTime);
    const double ceiling = 1.0 / (29 * charTime + 0.010);
    const double rate = fetched / seconds;
    std::printf("events fetched: %d in %.2f s\n", fetched, seconds);
    std::printf("events per second: %.2f\n", rate);
    std::printf("line: %s, reads %s\n", paced ? "paced at 9600 bit/s" : "unpaced",
                byteWise ? "byte by byte" : "in bursts");
    std::printf("line's limit: %.2f per second, ratio %.3f (%.2f ms an event)\n", limit,
                rate / limit, 1000 / rate);
    std::printf("line and 10 ms pause ceiling: %.2f per second, ratio %.3f\n", ceiling,
                rate / ceiling);
    std::printf("simulator: %s\n", qPrintable(stats));
    return 0;
}
