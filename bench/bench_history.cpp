// bench_history [DIR [NAME]]: NAME runs only the queries whose name holds it.
// History search over one month of daily logs of 32 controllers (1 030 lines a day each, about
// 1 million lines, made on first use in the folder given, default
// /tmp/tarvik-history-bench-month), set side by side with `grep -ci` over the same files where
// grep can say the same. Each query runs five times in turn with grep after a first run that
// warms the page cache; the medians are printed: wall and processor milliseconds, matches, peak
// resident memory, grep's wall milliseconds and the ratio of the two walls (below 1: faster
// than grep; grep's figure includes starting its process, about 1 to 4 ms).
#include "LogLines.h"
#include "ProcessUsage.h"
#include "events/HistoryScan.h"
#include "net/site/HistoryPage.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kControllers = 32;
constexpr int kLinesPerDay = 1030; // per controller: 32 x 31 x 1030 = 1.02 million lines
const QDate kFirst(2025, 3, 1);

bool Generate(const QString& dir) {
    const QString done = QDir(dir).filePath(QStringLiteral("complete"));
    if (QFile::exists(done))
        return true;
    std::printf("making one month of logs of %d controllers in %s ...\n", kControllers,
                qPrintable(dir));
    std::fflush(stdout);
    unsigned seed = 1;
    for (int c = 0; c < kControllers; ++c) {
        const QString folder =
            QDir(dir).filePath(QStringLiteral("Logs/") + QString::number(0x1000 + c, 16).toUpper());
        if (!QDir().mkpath(folder))
            return false;
        for (QDate day = kFirst; day.month() == kFirst.month(); day = day.addDays(1))
            if (!WriteSiteDay(folder, c, day, kLinesPerDay, seed))
                return false;
    }
    QFile f(done);
    return f.open(QIODevice::WriteOnly);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// grep in the bench's folder, its output read through as a terminal would.
double GrepMs(const QString& dir, const QStringList& args) {
    QProcess grep;
    grep.setWorkingDirectory(dir);
    QElapsedTimer t;
    t.start();
    grep.start(QStringLiteral("grep"), args);
    grep.waitForFinished(-1);
    grep.readAllStandardOutput();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// `grep` empty: nothing grep can say the same of.
QString g_only; // runs only the queries whose name holds it

// `search` searches and says how much it found.
void MeasureRun(const char* name, const QString& dir, const std::function<std::size_t()>& search,
                const QStringList& grep = {}) {
    if (!QString::fromLatin1(name).contains(g_only))
        return;
    constexpr int kRuns = 5;
    std::vector<double> wall, cpu, grepWall;
    std::size_t found = 0;
    for (int run = 0; run <= kRuns; ++run) {
        QElapsedTimer t;
        const double cpu0 = CpuSeconds() * 1e3;
        t.start();
        found = search();
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        const double g = grep.isEmpty() ? 0 : GrepMs(dir, grep);
        if (run == 0)
            continue;
        wall.push_back(ms);
        cpu.push_back(CpuSeconds() * 1e3 - cpu0); // grep is another process: not counted
        grepWall.push_back(g);
    }
    std::printf("%-28s %7.1f ms wall %7.1f ms cpu %8zu matches %4ld MB", name, Median(wall),
                Median(cpu), found, PeakRssMb());
    if (!grep.isEmpty())
        std::printf("   grep %7.1f ms  ratio %.2f", Median(grepWall),
                    Median(wall) / Median(grepWall));
    std::printf("\n");
    std::fflush(stdout);
}

void Measure(const char* name, const QString& dir, const HistoryQuery& q,
             const QStringList& grep = {}) {
    MeasureRun(
        name, dir, [&] { return SearchHistory(dir, q, [](const HistoryRow&) {}); }, grep);
}

// One page of history/search as the logger answers it; "matches" are the answer's bytes.
void MeasurePage(const char* name, const QString& dir, const HistoryPageAsk& ask) {
    MeasureRun(name, dir,
               [&] { return static_cast<std::size_t>(HistoryPageJson(dir, ask).size()); });
}

// grep -ci over the files of the month, or of one day.
QStringList Grep(const char* text, const QString& dir, const char* day = nullptr) {
    QStringList args{QStringLiteral("-ci"), QStringLiteral("-F"), QString::fromLatin1(text)};
    if (day == nullptr)
        return args << QStringLiteral("-r") << QStringLiteral("Logs");
    for (const QString& folder :
         QDir(dir + QStringLiteral("/Logs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        args << QStringLiteral("Logs/%1/%2.log").arg(folder, QString::fromLatin1(day));
    return args;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                 : QStringLiteral("/tmp/tarvik-history-bench-month");
    if (argc > 2)
        g_only = QString::fromLocal8Bit(argv[2]);
    if (!Generate(dir)) {
        std::fprintf(stderr, "cannot write the logs in %s\n", qPrintable(dir));
        return 1;
    }
    std::printf("peak RSS before the queries %ld MB\n", PeakRssMb());

    HistoryQuery day;
    day.from = 20250314000000;
    day.to = 20250314235959;
    Measure("one day, every line", dir, day);
    HistoryQuery dayCard = day;
    dayCard.card = "0C:10042";
    Measure("one day, one card", dir, dayCard, Grep("0C:10042", dir, "20250314"));

    HistoryQuery card;
    card.card = "0C:10042";
    Measure("month, one card", dir, card, Grep("0C:10042", dir));
    HistoryQuery holder;
    holder.holder = QStringLiteral("NR.42");
    Measure("month, holder part", dir, holder, Grep("NR.42", dir));
    HistoryQuery text;
    text.text = QStringLiteral("door left");
    Measure("month, free text", dir, text, Grep("door left", dir));
    HistoryQuery none;
    none.text = QStringLiteral("zzzz");
    Measure("month, text found nowhere", dir, none, Grep("zzzz", dir));
    HistoryQuery kind;
    kind.kind = EventKind::Denied;
    Measure("month, kind denied", dir, kind);
    HistoryQuery ctrl;
    ctrl.controllers = {0x1005};
    ctrl.card = "0C:10042";
    Measure("month, one controller, card", dir, ctrl);
    Measure("month, every line", dir, HistoryQuery{});

    // history/search pages: each reads from its cursor's day until the page is full.
    HistoryPageAsk first;
    first.size = kMaxPageRows;
    MeasurePage("page: month, first 1000", dir, first);
    HistoryPageAsk late = first;
    late.after = 20250331120000;
    late.query.from = *late.after;
    MeasurePage("page: after 31st noon, 1000", dir, late);
    HistoryPageAsk cardPage;
    cardPage.query.card = "0C:10042";
    MeasurePage("page: month, one card, 100", dir, cardPage);
    return 0;
}
