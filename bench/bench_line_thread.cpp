// What the line costs the other work of the program, and the other way round: three answering
// controllers, one listed that is not on the line, acknowledges lost now and then, events
// arriving. Measures the lateness of a 10 ms timer on the thread the windows and the broker link
// use, how long an edit takes to be answered there, and, under a flood of edits, the longest
// gap between two fetched events. --caller runs the line on that thread too, as before;
// --no-faults serves the three answering controllers only, and loses no acknowledge.
#include "ProcessUsage.h"
#include "data/CardCode.h"
#include "data/Clock.h"
#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "engine/ClockReset.h"
#include "engine/LineSession.h"
#include "net/logger/SiteRun.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Pct(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Event lines as the line's thread logs them, with the time they came.
struct Fetches final : IDrainOutput {
    std::mutex mutex;
    std::vector<Clock::time_point> at;
    void addEventLine(const std::string& line) override {
        if (line.rfind("* ", 0) == 0 || line == "Starting...")
            return;
        const std::lock_guard lock(mutex);
        at.push_back(Clock::now());
    }
    void addSysLine(const std::string&) override {}
    // The longest gap between two fetches within [from, to].
    double longestGapMs(Clock::time_point from, Clock::time_point to) {
        const std::lock_guard lock(mutex);
        double longest = 0;
        for (std::size_t i = 1; i < at.size(); ++i)
            if (at[i] >= from && at[i - 1] <= to)
                longest = std::max(longest, Ms(at[i] - at[i - 1]));
        return longest;
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return at.size();
    }
};

// The event loop, asleep when it has nothing to do.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

const std::uint16_t kSerials[] = {0x00AB, 0x00CD, 0x00EF, 0x0099}; // the last is not on the line

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool caller = false, faults = true;
    int seconds = 20, floodSeconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--caller")
            caller = true;
        else if (a == "--no-faults")
            faults = false;
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (a == "--flood-seconds" && i + 1 < argc)
            floodSeconds = std::atoi(argv[++i]);
    }
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("Systems"));
    for (int i = 0; i < 3; ++i)
        StoreKnownController(dir.path(), kSerials[i]);
    SimProcess sim({"00AB", "00CD", "00EF", "--pace", "--event-rate", "4", "--write-ini",
                    QDir(dir.path()).filePath("tarvik.ini")});
    if (sim.device().isEmpty()) {
        std::fprintf(stderr, "tarvik-sim did not start\n");
        return 1;
    }
    SystemClock clock;
    Fetches fetches;
    TSiteRun run(clock, dir.path(), kDefaultDailyClockTime,
                 caller ? LineThread::Caller : LineThread::Own);
    TLineSession& session = run.Session();
    run.OnLine([&] {
        session.Open();
        std::array<std::uint16_t, 32> serials{};
        const int served = faults ? 4 : 3;
        for (int i = 0; i < served; ++i)
            serials[static_cast<std::size_t>(i)] = kSerials[i];
        session.SetControllers(serials);
        session.ServeSelected(fetches);
        for (int i = 1; i < served; ++i)
            session.ServeOther(i, fetches);
        session.Select(0);
    });
    run.Start();
    TEditDesk& desk = session.Edits();
    QElapsedTimer waited;
    waited.start();
    while (!(desk.Loaded(0x00AB) && desk.Loaded(0x00CD) && desk.Loaded(0x00EF)) &&
           waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    std::vector<std::unique_ptr<TUsersEdit>> bases;
    for (int i = 0; i < 3; ++i) {
        bases.push_back(std::make_unique<TUsersEdit>());
        TakeUsers(*bases.back(), desk.RecordOf(kSerials[i]));
    }
    std::mt19937 random(1);
    int busy = 0, refused = 0;
    std::vector<double> answerMs;
    // A card given (sent to the controller) or, in a flood, a holder renamed (the record only).
    const auto edit = [&](bool card) {
        const int c = static_cast<int>(random() % 3);
        const auto position = static_cast<std::size_t>(random() % kUserCount);
        TUsersEdit& e = *bases[static_cast<std::size_t>(c)];
        const TUserRec before = e.Work.Users[position];
        if (card) {
            e.Work.Users[position].Card = CardFromText(
                "AB:" + std::to_string(10000 + random() % 50000), CardTextMode::Strict);
            e.SendSet[position] = true;
        } else {
            e.Work.Users[position].Name.set("Holder " + std::to_string(random() % 100000));
        }
        const TRecordEdit re = UsersEditOf(e);
        e.Work.Users[position] = before;
        e.SendSet[position] = false;
        const auto t0 = Clock::now();
        const TEditAnswer a = desk.Edit(kSerials[c], re);
        answerMs.push_back(Ms(Clock::now() - t0));
        busy += a.Reason == QStringLiteral("busy");
        refused += a.State == EditState::Refused || a.State == EditState::Failed;
    };

    // Steady work: the 10 ms timer's lateness while the line runs, acknowledges lost now and
    // then.
    std::vector<double> lateness;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    auto last = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        lateness.push_back(std::max(0.0, Ms(now - last) - 10.0));
        last = now;
    });
    QTimer edits;
    edits.setInterval(250);
    QObject::connect(&edits, &QTimer::timeout, [&] { edit(true); });
    QTimer loseAck;
    loseAck.setInterval(2000);
    QObject::connect(&loseAck, &QTimer::timeout,
                     [&] { sim.command(QStringLiteral("lose-ack 1")); });
    const double cpu0 = CpuSeconds();
    tick.start();
    if (faults)
        loseAck.start();
    last = Clock::now();
    const std::size_t fetched0 = fetches.count();
    const auto steadyFrom = Clock::now();
    RunFor(seconds * 1000);
    const auto steadyTo = Clock::now();
    tick.stop();
    const double steadyCpu = CpuSeconds() - cpu0;
    const std::size_t steadyFetched = fetches.count() - fetched0;
    // Then cards given, four a second, each answered on this thread.
    edits.start();
    RunFor(seconds * 1000);
    edits.stop();
    const std::vector<double> steadyAnswers = answerMs;

    // A flood: 200 renames every 50 ms.
    answerMs.clear();
    QTimer flood;
    flood.setInterval(50);
    QObject::connect(&flood, &QTimer::timeout, [&] {
        for (int i = 0; i < 200; ++i)
            edit(false);
    });
    const auto floodFrom = Clock::now();
    flood.start();
    RunFor(floodSeconds * 1000);
    flood.stop();
    const auto floodTo = Clock::now();
    loseAck.stop();
    // The rings are fetched empty, then every event must be in the logs.
    QElapsedTimer settle;
    settle.start();
    bool drained = false;
    while (!drained && settle.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        sim.command(QStringLiteral("event-rate 0"));
        drained = true;
        for (int i = 0; i < 3; ++i) {
            const SimDump d = sim.dump(QString::asprintf("%04X", kSerials[i]));
            drained = drained && d.in == d.out;
        }
    }
    int lost = 0;
    for (int i = 0; i < 3; ++i)
        lost += sim.dump(QString::asprintf("%04X", kSerials[i])).lost;
    run.Stop();

    std::printf("line on %s\n", caller ? "the caller's thread" : "its own thread");
    std::printf("steady %d s: timer lateness p50 %.2f p99 %.2f max %.2f ms; %.1f events/s, "
                "longest gap between fetches %.0f ms; CPU %.1f ms/s\n",
                seconds, Pct(lateness, 0.5), Pct(lateness, 0.99), Pct(lateness, 1),
                static_cast<double>(steadyFetched) / seconds,
                fetches.longestGapMs(steadyFrom, steadyTo), steadyCpu * 1000 / seconds);
    std::printf("cards given %d s: answer p50 %.2f p99 %.2f max %.2f ms (%zu edits)\n", seconds,
                Pct(steadyAnswers, 0.5), Pct(steadyAnswers, 0.99), Pct(steadyAnswers, 1),
                steadyAnswers.size());
    std::printf("flood %d s: %zu edits (%d busy, %d refused or failed), answer p50 %.2f p99 %.2f "
                "ms; longest gap between fetches %.0f ms; rings fetched empty: %s; lost in the "
                "rings: %d; peak RSS %ld MB\n",
                floodSeconds, answerMs.size(), busy, refused, Pct(answerMs, 0.5),
                Pct(answerMs, 0.99), fetches.longestGapMs(floodFrom, floodTo),
                drained ? "yes" : "no", lost, PeakRssMb());
    return 0;
}
