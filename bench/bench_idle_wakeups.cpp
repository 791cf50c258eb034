// What idle polling costs the machine: the engine (with the real serial driver) polls an
// online controller of tarvik-sim, paced at 9600 bit/s, that has no events. Counts the
// process's wakeups (voluntary and involuntary context switches) per exchange and its CPU
// time per second of polling.
#include "EngineOnSim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

struct Usage {
    long switches = 0; // voluntary + involuntary
    long voluntary = 0;
    double cpuSeconds = 0;
};

Usage TakeUsage() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.voluntary = ru.ru_nvcsw;
    u.switches = ru.ru_nvcsw + ru.ru_nivcsw;
    u.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return u;
}

// Frames the simulated line has taken so far, or -1 when the answer did not come.
long Frames(SimProcess& sim) {
    const QString line = sim.command(QStringLiteral("stats"));
    for (const QString& field : line.split(' ', Qt::SkipEmptyParts))
        if (field.startsWith(QLatin1String("frames=")))
            return field.mid(7).toLong();
    return -1;
}

// Runs the event loop for ms milliseconds, as the program's own loop would.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // bench_idle_wakeups [SECONDS] [--byte-wise]
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 && args[1].toInt() > 0 ? args[1].toInt() : 20;
    const bool byteWise = args.contains(QStringLiteral("--byte-wise"));
    EngineOnSim line({"--pace"}, byteWise);
    if (!line.start()) {
        std::fprintf(stderr, "tarvik-sim did not start\n");
        return 1;
    }
    const TSystemRec* rec = line.rec;
    for (int i = 0; i < 50 && rec->Online == 0; ++i)
        RunFor(100);
    if (rec->Online == 0) {
        std::fprintf(stderr, "the controller did not come online\n");
        return 1;
    }
    RunFor(500); // past the first steps after discovery

    const long framesBefore = Frames(*line.sim);
    const Usage before = TakeUsage();
    QElapsedTimer wall;
    wall.start();
    RunFor(seconds * 1000);
    const Usage after = TakeUsage();
    const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const long exchanges = Frames(*line.sim) - framesBefore;
    line.sim->stop();
    if (framesBefore < 0 || exchanges <= 0) {
        std::fprintf(stderr, "no exchanges counted\n");
        return 1;
    }

    const long switches = after.switches - before.switches;
    const long voluntary = after.voluntary - before.voluntary;
    std::printf("reads: %s\n", byteWise ? "byte by byte" : "bursts");
    std::printf("idle polling: %.1f s, %ld exchanges (%.2f per second)\n", wallSeconds, exchanges,
                static_cast<double>(exchanges) / wallSeconds);
    std::printf("wakeups: %ld (%ld voluntary), %.2f per exchange, %.0f per second\n", switches,
                voluntary, static_cast<double>(switches) / static_cast<double>(exchanges),
                static_cast<double>(switches) / wallSeconds);
    std::printf("cpu: %.2f ms per second (%.2f %% of a core)\n",
                1000.0 * (after.cpuSeconds - before.cpuSeconds) / wallSeconds,
                100.0 * (after.cpuSeconds - before.cpuSeconds) / wallSeconds);
    return 0;
}
