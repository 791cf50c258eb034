// bench_outbox [benchmark flags] [DIR]: the event outbox of one controller through a backlog
// of one million logged events in 30 daily files (33 334 lines a day, made on first use in DIR,
// default /tmp/tarvik-outbox-bench), handed out in windows of messages and acknowledged as a
// broker would, the cursor saved every 20 000 lines; items per second are log lines. Then the
// cost of one call when nothing is new, and of one with the once-a-second look at every
// watched day file.
#include "LogLines.h"
#include "data/Clock.h"
#include "events/HistoryFiles.h"
#include "net/logger/EventOutbox.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kSerial = 0x1000;
constexpr int kDays = 30;
constexpr int kLinesPerDay = 33334; // 30 x 33 334 = 1 000 020 lines
const QDate kFirst(2026, 11, 1);

QString g_dir = QStringLiteral("/tmp/tarvik-outbox-bench");

bool Generate() {
    const QString done = QDir(g_dir).filePath(QStringLiteral("complete"));
    if (QFile::exists(done))
        return true;
    std::printf("making %d days of logs in %s ...\n", kDays, qPrintable(g_dir));
    std::fflush(stdout);
    const QString folder = QDir(g_dir).filePath(QStringLiteral("Logs/1000"));
    if (!QDir().mkpath(folder))
        return false;
    unsigned seed = 1;
    for (QDate day = kFirst; day < kFirst.addDays(kDays); day = day.addDays(1))
        if (!WriteSiteDay(folder, 0, day, kLinesPerDay, seed))
            return false;
    QFile f(done);
    return f.open(QIODevice::WriteOnly);
}

// The clock on the last day of the logs, so that every file is in the past or today.
FixedClock LastDay() {
    return FixedClock(QDateTime(kFirst.addDays(kDays - 1), QTime(23, 0)));
}

void Backlog(benchmark::State& state) {
    const int window = static_cast<int>(state.range(0));
    FixedClock clock = LastDay();
    std::vector<OutboxMessage> out;
    std::int64_t lines = 0;
    for (auto _ : state) {
        TEventOutbox box(g_dir, kSerial, clock, DateNumber(kFirst));
        box.SetControllerName(QStringLiteral("Controller #1000"));
        int unsaved = 0;
        while (box.Next(window, out) > 0) {
            for (const OutboxMessage& m : out)
                box.Acked(m.seq);
            lines += static_cast<std::int64_t>(out.size());
            unsaved += static_cast<int>(out.size());
            if (unsaved >= 20000) {
                box.SaveCursor();
                unsaved = 0;
            }
        }
        box.SaveCursor();
    }
    state.SetItemsProcessed(lines);
    state.counters["lines"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kAvgIterations);
}
BENCHMARK(Backlog)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every line of the last day sent and acknowledged; `recheck` lets a second pass before each call.
void NothingNew(benchmark::State& state) {
    const bool recheck = state.range(0) != 0;
    FixedClock clock = LastDay();
    TEventOutbox box(g_dir, kSerial, clock, DateNumber(kFirst.addDays(kDays - 1)));
    std::vector<OutboxMessage> out;
    while (box.Next(1000, out) > 0)
        for (const OutboxMessage& m : out)
            box.Acked(m.seq);
    for (auto _ : state) {
        if (recheck)
            clock.advance(TEventOutbox::RecheckMs);
        benchmark::DoNotOptimize(box.Next(100, out));
    }
}
BENCHMARK(NothingNew)->ArgName("recheck")->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        g_dir = QString::fromLocal8Bit(argv[1]);
    if (!Generate()) {
        std::fprintf(stderr, "%s: cannot make the logs\n", qPrintable(g_dir));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
