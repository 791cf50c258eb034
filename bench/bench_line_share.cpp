// One line shared by N controllers that all hold events, on tarvik-sim paced at 9600 bit/s,
// served as --all serves them (TLineSession: N engines taking turns through one scheduler on
// one port, each draining into its own log folder). Prints the line's event rate, each
// controller's share of it and the ratio to one controller alone; then 8 controllers of which
// one never answers, against the 7 others alone.
#include "data/Clock.h"
#include "engine/ClockReset.h"
#include "engine/LineSession.h"
#include "net/logger/SiteLink.h"
#include "support/BrokerProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

namespace {

// Counts the fetched events of each controller: their lines end with its name.
class EventCounter final : public IDrainOutput {
public:
    explicit EventCounter(const std::vector<std::uint16_t>& serials) {
        for (const std::uint16_t serial : serials)
            m_names.push_back(QString::asprintf(", Controller #%04X", serial).toStdString());
        counts.assign(serials.size(), 0);
    }
    void addEventLine(const std::string& line) override {
        for (std::size_t i = 0; i < m_names.size(); ++i)
            if (line.ends_with(m_names[i]))
                ++counts[i];
        // A line is shown just before it is appended to its log.
        if (timing)
            shown[line].push_back(clock.nsecsElapsed());
    }
    // The broker has passed a published line on (from the subscriber's thread).
    void received(const std::string& line) {
        const qint64 at = clock.nsecsElapsed();
        const std::lock_guard lock(mutex);
        arrived.emplace_back(line, at);
    }
    // Logged to passed on, for the lines logged in the window.
    std::vector<double> latencies() {
        std::vector<double> out;
        const std::lock_guard lock(mutex);
        for (const auto& [line, at] : arrived) {
            const auto it = shown.find(line);
            if (it == shown.end() || it->second.empty())
                continue;
            if (it->second.front() >= windowStart)
                out.push_back(static_cast<double>(at - it->second.front()) / 1e6);
            it->second.pop_front();
        }
        return out;
    }
    void addSysLine(const std::string&) override {}

    std::vector<long> counts;
    bool timing = false;
    QElapsedTimer clock;
    qint64 windowStart = 0;
    std::map<std::string, std::deque<qint64>> shown;
    std::mutex mutex;
    std::vector<std::pair<std::string, qint64>> arrived;

private:
    std::vector<std::string> m_names;
};

struct Result {
    bool ok = false;
    std::vector<double> rates; // events per second of each answering controller
    double total = 0;
    double wakeupsPerSecond = 0; // the process's context switches
    double cpuMsPerSecond = 0;
    std::vector<double> latenciesMs; // logged to passed on by the broker, with --mqtt
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Usage {
    double cpu = 0;
    long switches = 0;
    static Usage now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return {Seconds(u.ru_utime) + Seconds(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
    }
};

bool g_failed = false; // a log write failed or an engine stopped

// Runs the event loop until the deadline or until done() holds; it sleeps between events as
// the program's own loop does (the scheduler's tick wakes it at least every 10 ms).
template <typename Done> void RunUntil(const QDeadlineTimer& deadline, Done done) {
    while (!deadline.hasExpired() && !g_failed && !done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// n controllers listed; the one at list position silent (0 = none) is not on the line.
Result Run(int n, int silent, double windowS, double settleS, const QString& base, bool mqtt) {
    Result r;
    QTemporaryDir dir(QDir(base).filePath(QStringLiteral("bench_line_share-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(base), qPrintable(dir.errorString()));
        return r;
    }
    QDir(dir.path()).mkdir(QStringLiteral("Systems"));
    std::array<std::uint16_t, 32> serials{};
    QStringList simArgs;
    for (int i = 0; i < n; ++i) {
        serials[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0A01 + i);
        StoreKnownController(dir.path(), serials[static_cast<std::size_t>(i)]);
        if (i + 1 != silent)
            simArgs << QString::asprintf("%04X", 0x0A01 + i);
    }
    const int answering = static_cast<int>(simArgs.size());
    // Enough that no ring runs dry before the window ends: the line fetches about 25 a second.
    const int events =
        std::min(3500, static_cast<int>(26 * (windowS + settleS + 30)) / answering + 50);
    simArgs << "--events" << QString::number(events) << "--pace"
            << "--write-ini" << QDir(dir.path()).filePath(QStringLiteral("tarvik.ini"));
    SimProcess sim(simArgs);
    if (sim.device().isEmpty())
        return r;

    SystemClock clock;
    EventCounter counter({serials.begin(), serials.begin() + n});
    TLineSession servers(clock, dir.path(), kDefaultDailyClockTime);
    const auto fail = [](const QString& message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        g_failed = true;
    };
    QObject::connect(&servers, &TLineSession::drainError, fail);
    QObject::connect(&servers, &TLineSession::errorReport, fail);
    servers.Open();
    servers.SetControllers(serials);
    servers.ServeSelected(counter);
    for (int i = 1; i < n; ++i)
        servers.ServeOther(i, counter);
    servers.Select(0);
    // Publishing every logged line, as --mqtt does, and a subscriber that times them.
    std::unique_ptr<BrokerProcess> broker;
    std::unique_ptr<TSiteLink> site;
    std::unique_ptr<QThread> subscriberThread;
    std::unique_ptr<TMqttClient> subscriber;
    if (mqtt) {
        broker = std::make_unique<BrokerProcess>(QStringList{
            QStringLiteral("listener %PORT% 127.0.0.1"), QStringLiteral("allow_anonymous true"),
            QStringLiteral("set_tcp_nodelay true")});
        SiteSettings settings;
        settings.enabled = true;
        settings.site = QStringLiteral("bench");
        settings.mqtt.host = QStringLiteral("127.0.0.1");
        settings.mqtt.port = broker->port();
        site = std::make_unique<TSiteLink>(servers, settings, dir.path());
        // The subscriber has a thread of its own: the line's exchanges hold the main one.
        subscriberThread = std::make_unique<QThread>();
        subscriberThread->start();
        subscriber = std::make_unique<TMqttClient>(settings.mqtt);
        subscriber->moveToThread(subscriberThread.get());
        subscriber->Subscribe("tarvik/bench/+/event");
        QObject::connect(subscriber.get(), &TMqttClient::message,
                         [&counter](const QByteArray&, const QByteArray& payload) {
                             const QJsonObject o = QJsonDocument::fromJson(payload).object();
                             counter.received(
                                 o.value(QStringLiteral("line")).toString().toStdString());
                         });
        counter.timing = true;
        counter.clock.start();
        QMetaObject::invokeMethod(subscriber.get(), &TMqttClient::Start);
        site->Start();
        RunUntil(QDeadlineTimer(10000),
                 [&] { return site->Connected() && subscriber->Connected(); });
    }
    servers.Start();
    const std::vector<long>& fetched = counter.counts;

    const auto isSilent = [silent](std::size_t i) { return static_cast<int>(i) + 1 == silent; };
    RunUntil(QDeadlineTimer(120000), [&] {
        for (std::size_t i = 0; i < fetched.size(); ++i)
            if (!isSilent(i) && fetched[i] == 0)
                return false;
        return true;
    });
    RunUntil(QDeadlineTimer(static_cast<qint64>(settleS * 1000)), [] { return false; });

    const std::vector<long> before = fetched;
    if (counter.timing)
        counter.windowStart = counter.clock.nsecsElapsed();
    const Usage usage = Usage::now();
    QElapsedTimer timer;
    timer.start();
    RunUntil(QDeadlineTimer(static_cast<qint64>(windowS * 1000)), [] { return false; });
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const Usage used = Usage::now();
    servers.Stop();
    sim.stop();
    if (site) {
        site->Stop();
        QMetaObject::invokeMethod(
            subscriber.get(),
            [&subscriber] {
                subscriber->Stop();
                subscriber.reset();
            },
            Qt::BlockingQueuedConnection);
        subscriberThread->quit();
        subscriberThread->wait();
        r.latenciesMs = counter.latencies();
    }

    for (std::size_t i = 0; i < fetched.size(); ++i)
        if (!isSilent(i))
            r.rates.push_back(static_cast<double>(fetched[i] - before[i]) / seconds);
    r.total = std::accumulate(r.rates.begin(), r.rates.end(), 0.0);
    r.wakeupsPerSecond = static_cast<double>(used.switches - usage.switches) / seconds;
    r.cpuMsPerSecond = (used.cpu - usage.cpu) * 1000 / seconds;
    // A ring that ran dry would have cost the line idle polls.
    const bool dry =
        std::any_of(fetched.begin(), fetched.end(), [events](long f) { return f >= events; });
    r.ok = !g_failed && r.total > 0 && static_cast<int>(r.rates.size()) == answering && !dry;
    return r;
}

double MinShare(const Result& r) {
    const double equal = r.total / static_cast<double>(r.rates.size());
    return *std::min_element(r.rates.begin(), r.rates.end()) / equal;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // bench_line_share [--seconds S] [--dir DIR] [CASE...]: S is the measured window (after
    // the start-up) of up to 8 controllers, longer in proportion above 8 so that every controller
    // fetches as many events; DIR holds the working folders (the system file saves wait for the
    // disk); a CASE is a number of controllers, "8s" the 8 with one silent. The ratios need the
    // cases 1 and 7 before them.
    QStringList cases;
    double windowS = 20;
    QString base = QDir::tempPath();
    bool mqtt = false;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--seconds") && i + 1 < args.size())
            windowS = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--dir") && i + 1 < args.size())
            base = args[++i];
        else if (args[i] == QStringLiteral("--mqtt"))
            mqtt = true;
        else
            cases << args[i];
    }
    if (windowS <= 0) {
        std::fprintf(stderr, "bad --seconds\n");
        return 2;
    }
    if (cases.isEmpty())
        cases = {"1", "2", "8", "32", "7", "8s"};
    const double settleS = 3;
    const double ceiling = 1.0 / (29 * 10.0 / 9600.0);

    std::printf("working folders in %s; the line's limit %.2f events/s\n\n", qPrintable(base),
                ceiling);
    std::printf(
        "| controllers | window | events/s, line | ratio to N=1 | lowest share of an equal "
        "one | per controller | wakeups/s | CPU ms/s |\n|---|---|---|---|---|---|---|---|\n");
    double single = 0, seven = 0;
    for (const QString& c : cases) {
        const bool silent = c.endsWith('s');
        const int n = (silent ? c.chopped(1) : c).toInt();
        if (n < 1 || n > 32 || (silent && n < 2)) {
            std::fprintf(stderr, "bad case '%s'\n", qPrintable(c));
            return 2;
        }
        // The silent one is in the middle of the list, not the first engine, which owns the port.
        const double window = windowS * std::max(1.0, n / 8.0);
        const Result r = Run(n, silent ? n / 2 : 0, window, settleS, base, mqtt);
        if (!r.ok) {
            std::fprintf(stderr, "%s: the run failed\n", qPrintable(c));
            return 1;
        }
        const double each = r.total / static_cast<double>(r.rates.size());
        if (n == 1)
            single = r.total;
        if (n == 7 && !silent)
            seven = each;
        std::printf("| %d%s | %.0f s | %.2f | %s | %.3f | %.2f | %.0f | %.1f |\n", n,
                    silent ? ", one silent" : "", window, r.total,
                    single > 0 ? qPrintable(QString::number(r.total / single, 'f', 3)) : "-",
                    MinShare(r), each, r.wakeupsPerSecond, r.cpuMsPerSecond);
        if (mqtt) {
            std::vector<double> l = r.latenciesMs;
            std::sort(l.begin(), l.end());
            const auto at = [&l](double q) {
                return l.empty()
                           ? 0.0
                           : l[std::min(l.size() - 1, static_cast<std::size_t>(
                                                          q * static_cast<double>(l.size())))];
            };
            std::printf("  logged to passed on by the broker, %zu lines: median %.2f ms, 99th "
                        "percentile %.2f ms, most %.2f ms\n",
                        l.size(), at(0.5), at(0.99), l.empty() ? 0.0 : l.back());
        }
        if (silent && n == 8 && seven > 0)
            std::printf("\nthe 7 answering controllers beside a silent one: %.2f events/s each, "
                        "%.3f of their rate on a line of 7 (%.2f)\n",
                        each, each / seven, seven);
        std::fflush(stdout);
    }
    return 0;
}
