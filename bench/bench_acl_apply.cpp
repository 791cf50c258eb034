// A site card list applied to every door, on tarvik-sim paced at 9600 bit/s: DOORS known
// controllers with no cards, served as --all serves them, each given CARDS cards through the
// site cards desk (the path of acl/set, tarvik acl and the window). Prints the apply's wall time
// until every controller has taken its share against the line's limit for the writes it needs:
// one card write is a 14-byte frame, the acknowledge and a 14-byte reply (29 characters of 10
// bits, 30.2 ms). The simulator's frame count says how many exchanges the apply took besides the
// writes (idle polls); frames sent within the controllers' turnaround would be lost.
#include "data/CardCode.h"
#include "data/Clock.h"
#include "engine/ClockReset.h"
#include "engine/LineSession.h"
#include "engine/SiteCardsDesk.h"
#include "engine/frmCommsU.h"
#include "events/LogDrain.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr double kWriteMs = 29 * 10.0 / 9600.0 * 1000;

// Both callbacks drop their lines, so nothing the engines drain mixes with the printed table.
struct Quiet final : IDrainOutput {
    void addEventLine(const std::string&) override {}
    void addSysLine(const std::string&) override {}
};

// The last call of `done` decides the result, so a condition met in the final pass counts even
// when the deadline has run out. A condition that already holds returns at once without handling
// any event.
template <typename Done> bool RunUntil(qint64 ms, Done done) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Reads the number after "frames=" in the simulator's stats, or gives -1 when that field is
// absent. The count is cumulative, so the cost of a stretch is the difference of two calls.
long Frames(SimProcess& sim) {
    const QString stats = sim.query(QStringLiteral("stats")).join(' ');
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("frames=(\\d+)")).match(stats);
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // bench_acl_apply [CARDS] [DOORS]
    const QStringList args = app.arguments();
    const int cards = args.size() > 1 ? args[1].toInt() : 300;
    const int doors = args.size() > 2 ? args[2].toInt() : 4;
    // Text that is not a number becomes 0 and is refused here too. The upper limit on doors is the
    // size of `serials` below.
    if (cards < 1 || cards > static_cast<int>(kUserCount) || doors < 1 || doors > 32) {
        std::fprintf(stderr, "usage: bench_acl_apply [CARDS 1-512] [DOORS 1-32]\n");
        return 2;
    }
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("Systems"));
    std::array<std::uint16_t, 32> serials{};
    QStringList simArgs;
    TSiteCardList list;
    for (int d = 0; d < doors; ++d) {
        // Serials run from 0A01 up, so door 3 is 0A04. The check of the simulator's cards at the
        // end builds them by the same formula; change both together.
        const auto serial = static_cast<std::uint16_t>(0x0A01 + d);
        serials[static_cast<std::size_t>(d)] = serial;
        StoreKnownController(dir.path(), serial);
        simArgs << QString::asprintf("%04X", serial);
        list.Doors.push_back({serial, {}});
    }
    // Cards are distinct, from 0D:00100 upwards, and each has one flag per door, all true. Every
    // door therefore has to receive the whole list.
    for (int i = 0; i < cards; ++i)
        list.Cards.push_back({CardFromText(QString::asprintf("0D:%05d", 100 + i).toStdString(),
                                           CardTextMode::Strict),
                              "Person " + std::to_string(i), "", "", "",
                              std::vector<bool>(static_cast<std::size_t>(doors), true)});
    SimProcess sim(simArgs + QStringList{"--pace", "--write-ini",
                                         QDir(dir.path()).filePath(QStringLiteral("tarvik.ini"))});
    if (sim.device().isEmpty())
        return 1;

    SystemClock clock;
    Quiet quiet;
    TLineSession servers(clock, dir.path(), kDefaultDailyClockTime);
    servers.Open();
    servers.SetControllers(serials);
    servers.ServeSelected(quiet);
    // Starts at 1 because door 0 is already served as the selected one.
    for (int d = 1; d < doors; ++d)
        servers.ServeOther(d, quiet);
    servers.Select(0);
    servers.Start();
    // All doors must be loaded and idle in the same check, so that work left from start-up does
    // not count as part of the apply.
    const bool ready = RunUntil(120000, [&] {
        for (int d = 0; d < doors; ++d) {
            const TfrmComms* e = servers.Engine(d);
            if (e == nullptr || !servers.Loaded(serials[static_cast<std::size_t>(d)]) ||
                e->Busy() != 0)
                return false;
        }
        return true;
    });
    if (!ready) {
        std::fprintf(stderr, "the controllers were not found\n");
        return 1;
    }
    RunUntil(2000, [] { return false; }); // idle polls only

    TSiteCardsDesk desk(servers);
    int pending = -1;
    std::uint64_t request = 0;
    // Answers to other requests are ignored; only those with this request's number move `pending`,
    // which ends the wait at 0.
    QObject::connect(&desk, &TSiteCardsDesk::answered, [&](std::uint64_t r, const TAclAnswer& a) {
        if (r == request)
            pending = a.Pending;
    });
    const long framesBefore = Frames(sim);
    QElapsedTimer timer;
    timer.start();
    const std::vector<TDoorCompare> compare = desk.Compare(list);
    const qint64 compareNs = timer.nsecsElapsed();
    // The timer is not restarted after the comparison, so `handNs` includes `compareNs`, and the
    // table prints their difference.
    const TAclAnswer first = desk.Hand(QStringLiteral("apply"), compare, request);
    const qint64 handNs = timer.nsecsElapsed();
    pending = first.Pending;
    // Allows 200 ms a write plus a minute: 300 cards at 4 doors get 240 + 60 = 300 s.
    const bool taken = RunUntil(cards * doors * 200LL + 60000, [&] { return pending == 0; });
    // Read before the simulator is asked for its stats, which keeps that query out of the measured
    // time.
    const double wallMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const long frames = Frames(sim) - framesBefore;
    const QString stats = sim.query(QStringLiteral("stats")).join(' ');
    long writes = 0;
    for (const TDoorCompare& d : compare)
        writes += static_cast<long>(d.Added.size());
    // Checks the result in the simulator's own card memory, not by the desk's word: each door must
    // have exactly `cards` entries with the lowest bit set, so a surplus fails as well as a gap.
    bool held = true;
    for (int d = 0; d < doors; ++d) {
        long n = 0;
        for (const auto& [position, card] : sim.dump(QString::asprintf("%04X", 0x0A01 + d)).cards)
            n += (card & 1u) != 0;
        held = held && n == cards;
    }
    servers.Stop();
    sim.stop();
    if (!taken || !held) {
        std::fprintf(stderr, "the apply did not complete (taken %d, held %d)\n", taken, held);
        return 1;
    }
    // For 300 cards at 4 doors, 1200 writes at 30.2 ms give about 36.3 s. A ratio near 1 means
    // that the apply kept the line busy with writes almost throughout.
    const double lineMs = static_cast<double>(writes) * kWriteMs;
    std::printf("simulator: %s\n", qPrintable(stats));
    std::printf("| cards x doors | writes | compare + hand-over | line's limit for the writes | "
                "apply until all taken | ratio | exchanges | wall per exchange |\n"
                "|---|---|---|---|---|---|---|---|\n");
    std::printf("| %d x %d | %ld | %.1f ms + %.1f ms | %.1f s | %.1f s | %.3f | %ld | %.1f ms |\n",
                cards, doors, writes, static_cast<double>(compareNs) / 1e6,
                static_cast<double>(handNs - compareNs) / 1e6, lineMs / 1000, wallMs / 1000,
                wallMs / lineMs, frames, wallMs / static_cast<double>(frames));
    return 0;
}
