// What an edit for a controller that stays away costs its sender: every answer while the
// controller's journal fills up to its bound (each is appended whole and synced before it is
// answered), and the record the dialogs and the commands read with that many edits kept.
// Run it on the disk the program's working folder is on: the sync is most of an answer.
#include "data/CardCode.h"
#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "engine/ClockReset.h"
#include "engine/EditJournal.h"
#include "engine/LineSession.h"
#include "support/FakeLine.h"
#include "support/KnownController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Quiet final : IDrainOutput {
    void addEventLine(const std::string&) override {}
    void addSysLine(const std::string&) override {}
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString where = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QTemporaryDir dir(where + QStringLiteral("/bench-kept-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_kept_edits: no working folder in %s: %s\n", qPrintable(where),
                     qPrintable(dir.errorString()));
        return 2;
    }
    QDir(dir.path()).mkpath(QStringLiteral("Systems"));
    StoreKnownController(dir.path(), 0x00AB);
    SystemClock clock;
    TLineSession session(clock, dir.path(), kDefaultDailyClockTime);
    session.UsePort(std::make_unique<FakeLine>()); // nobody on it
    std::array<std::uint16_t, 32> serials{};
    serials[0] = 0x00AB;
    session.SetControllers(serials);
    Quiet quiet;
    session.ServeSelected(quiet);
    session.Select(0);
    TEditDesk& desk = session.Edits();

    // A card given at each position in turn, as a sender's set/card makes it.
    std::vector<double> answers;
    std::size_t waiting = 0;
    for (std::size_t i = 0; i <= TEditJournal::kMaxEdits; ++i) {
        auto e = std::make_unique<TUsersEdit>();
        TakeUsers(*e, desk.RecordOf(0x00AB));
        const int p = static_cast<int>(i % kUserCount);
        e->Work.Users[p].Card = 0x0C000001u + (static_cast<std::uint32_t>(i) << 1);
        e->Work.Users[p].Name.set("Holder " + std::to_string(i));
        e->SendSet[static_cast<std::size_t>(p)] = true;
        const TRecordEdit edit = UsersEditOf(*e);
        const auto t0 = Clock::now();
        const TEditAnswer a = desk.Edit(0x00AB, edit);
        answers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        waiting += a.State == EditState::Waiting ? 1 : 0;
    }
    std::vector<double> reads;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        const auto rec = std::make_unique<TSystemRec>(desk.RecordOf(0x00AB));
        if (rec->Serial != 0x00AB)
            return 1;
        reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const qint64 bytes = QFileInfo(dir.filePath(QStringLiteral("Systems/00AB.edits"))).size();
    std::printf("answers: %zu waiting, the last busy\n", waiting);
    std::printf("answer (append, sync): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", Pct(answers, 0.5),
                Pct(answers, 0.99), Pct(answers, 1.0));
    std::printf("record with %zu kept edits (%lld bytes): p50 %.2f ms, p99 %.2f ms\n", waiting,
                static_cast<long long>(bytes), Pct(reads, 0.5), Pct(reads, 0.99));
    return 0;
}
