// History search over one year of daily logs of 32 controllers (about 12 million lines, made
// on first use in the folder given, default /tmp/tarvik-history-bench). Each query runs three
// times; the first may read from disk, the best of the other two is from the page cache.
// Prints wall and processor milliseconds, matches and the peak resident memory after each
// query; on a busy machine the processor time is the steadier figure.
#include "events/HistoryScan.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int kControllers = 32;
constexpr int kLinesPerDay = 1030; // per controller: 32 x 365 x 1030 = 12.0 million lines
const QDate kFirst(2025, 1, 1);

// Cards and holders as a site with 512 card holders: most events are granted entries and
// exits, a few are denied cards, door and alarm events and PC messages.
std::string Line(int controller, const QDate& day, int i, unsigned& seed) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = seed >> 8;
    const int second = i * 86400 / kLinesPerDay;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", day.year(), day.month(),
                  day.day(), second / 3600, second / 60 % 60, second % 60);
    char name[32];
    std::snprintf(name, sizeof name, "Controller #%04X", 0x1000 + controller);
    const int user = static_cast<int>(r % 512);
    char card[16];
    std::snprintf(card, sizeof card, "0C:%05d", 10000 + user);
    const std::string holder = "User nr." + std::to_string(user);
    switch (r % 50) {
    case 0:
        return std::string(stamp) +
               "-Access deny on entry, card 0D:" + std::to_string(10000 + user % 100) +
               " unknow, " + name;
    case 1:
        return std::string(stamp) + "-Door left open, " + name;
    case 2:
        return std::string(stamp) + "-Alarm restored, " + name;
    case 3: {
        std::string pc = stamp;
        pc[4] = pc[7] = '.';
        return pc + "  Read user " + holder + " FAILED";
    }
    default:
        return std::string(stamp) +
               (r % 2 ? "-Access granted on entry, card " : "-Access granted on exit, card ") +
               card + ", " + holder + ", " + name;
    }
}

bool Generate(const QString& dir) {
    const QString done = QDir(dir).filePath(QStringLiteral("complete"));
    if (QFile::exists(done))
        return true;
    std::printf("making one year of logs of %d controllers in %s ...\n", kControllers,
                qPrintable(dir));
    std::fflush(stdout);
    unsigned seed = 1;
    for (int c = 0; c < kControllers; ++c) {
        const QString folder =
            QDir(dir).filePath(QStringLiteral("Logs/") + QString::number(0x1000 + c, 16).toUpper());
        if (!QDir().mkpath(folder))
            return false;
        for (QDate day = kFirst; day.year() == kFirst.year(); day = day.addDays(1)) {
            std::string text;
            for (int i = 0; i < kLinesPerDay; ++i)
                text += Line(c, day, i, seed) + "\r\n";
            QFile f(folder + day.toString(QStringLiteral("/yyyyMMdd.log")));
            if (!f.open(QIODevice::WriteOnly) ||
                f.write(text.data(), static_cast<qint64>(text.size())) !=
                    static_cast<qint64>(text.size()))
                return false;
        }
    }
    QFile f(done);
    return f.open(QIODevice::WriteOnly);
}

double CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

long PeakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

void Measure(const char* name, const QString& dir, const HistoryQuery& q) {
    double best = 1e18;
    double bestCpu = 1e18;
    std::size_t found = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        const double cpu = CpuMs();
        t.start();
        found = SearchHistory(dir, q, [](const HistoryRow&) {});
        if (run > 0) {
            best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e6);
            bestCpu = std::min(bestCpu, CpuMs() - cpu);
        }
    }
    std::printf("%-32s %8.1f ms wall %8.1f ms cpu %9zu matches  peak RSS %ld MB\n", name, best,
                bestCpu, found, PeakRssMb());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/tarvik-history-bench");
    if (!Generate(dir)) {
        std::fprintf(stderr, "cannot write the logs in %s\n", qPrintable(dir));
        return 1;
    }
    std::printf("peak RSS before the queries %ld MB\n", PeakRssMb());

    HistoryQuery day;
    day.from = 20250614000000;
    day.to = 20250614235959;
    Measure("one day, every line", dir, day);
    HistoryQuery dayCard = day;
    dayCard.card = "0C:10042";
    Measure("one day, one card", dir, dayCard);

    HistoryQuery card;
    card.card = "0C:10042";
    Measure("year, one card", dir, card);
    HistoryQuery month = card;
    month.from = 20250301000000;
    month.to = 20250331235959;
    Measure("month, one card", dir, month);
    HistoryQuery holder;
    holder.holder = QStringLiteral("NR.42");
    Measure("year, holder part", dir, holder);
    HistoryQuery kind;
    kind.kind = EventKind::Denied;
    Measure("year, kind denied", dir, kind);
    HistoryQuery text;
    text.text = QStringLiteral("door left");
    Measure("year, free text", dir, text);
    HistoryQuery ctrl;
    ctrl.controllers = {0x1005};
    ctrl.card = "0C:10042";
    Measure("year, one controller, one card", dir, ctrl);
    Measure("year, every line", dir, HistoryQuery{});
    return 0;
}
