// A site of LINES lines (default 8) x 32 controllers on tarvik-sim, a logger per line, one
// mosquitto: a card list of PEOPLE (default 5000) people, each opening 4 doors spread over the
// lines, applied with `tarvik acl apply --mqtt`, one card revoked everywhere, the list exported,
// and a history/search across every line. Prints the wall time of each, when each line's last
// door took its share, and each logger's memory (resident now and at its peak).
// bench_site_lines [--pace] [LINES] [PEOPLE]: --pace answers at 9600 bit/s.
#include "data/CardCode.h"
#include "data/WorkFiles.h"
#include "support/BrokerClient.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// Serials, CSV columns, discovery counts and the limit on people are all worked out from this
// number, so a change here moves all of them together.
constexpr int kDoors = 32;
constexpr char kSite[] = "big";

QString Serial(int line, int door) {
    return SerialText(static_cast<std::uint16_t>(0x1000 + line * kDoors + door));
}

// "VmRSS" or "VmHWM" of a process, in MB.
double MemoryMb(qint64 pid, const char* key) {
    // Read in one go, because files under /proc report a size of 0 and a loop on atEnd() would
    // stop at once.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives the figure in kB after a colon and padding: "VmRSS:   20480 kB" yields
    // 20480 / 1024 = 20 MB. A process without that entry falls through to -1.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() /
                   1024.0;
    return -1;
}

// One logger with its simulator and work folder. Members go in reverse order, so the logger's
// process ends before the simulator it talks to.
struct Line {
    QString folder;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<QProcess> logger;
    // All the logger has printed so far, kept whole because a read may end in the middle of a
    // line.
    QByteArray out;
};

// `tarvik acl ...`: its wall time, and when each door's "taken" came.
struct AclTimes {
    int code = -1;
    double seconds = 0;
    // A door that never reported has no entry here, so the size is the number of doors that did.
    std::map<QString, double> taken; // serial: seconds
    QByteArray out;
};

// Runs the tool to its end while reading its output as it comes, so that each "taken" line gets
// the time at which it was read. The clock starts before the process does, so its start-up is part
// of every figure.
AclTimes RunAcl(const QString& workDir, const QString& url, const QStringList& args) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(TARVIK_APP_PATH), QStringList{"acl", "--workdir", workDir, "--mqtt", url,
                                                         "--site", kSite, "--timeout", "1800"} +
                                                 args);
    AclTimes r;
    static const QRegularExpression taken(QStringLiteral("^([0-9A-F]{4}) .*: taken$"),
                                          QRegularExpression::MultilineOption);
    // Output can remain buffered after the process has exited, so the loop goes on until both the
    // process and its bytes are finished.
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(100);
        const QByteArray more = p.readAllStandardOutput();
        for (auto it = taken.globalMatch(QString::fromUtf8(more)); it.hasNext();)
            r.taken[it.next().captured(1)] = t.elapsed() / 1000.0;
        r.out += more;
        if (p.state() == QProcess::NotRunning && more.isEmpty())
            break;
    }
    r.seconds = t.elapsed() / 1000.0;
    r.code = p.exitCode();
    // Standard error goes after the standard output, so the tail of out that main prints on a
    // failure includes the error text.
    r.out += p.readAllStandardError();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Taken out before the positions are read, so --pace may stand before or after the two
    // numbers.
    const bool pace = args.removeAll(QStringLiteral("--pace")) > 0;
    const int lineCount = args.value(0, QStringLiteral("8")).toInt();
    const int people = args.value(1, QStringLiteral("5000")).toInt();
    // Four shares a person must fit the doors at 512 positions each: 8 lines have 8 * 32 * 512 =
    // 131072 positions, so at most 32768 people. Text that is no number converts to 0 and is
    // refused as well.
    if (lineCount < 1 || lineCount > 16 || people < 1 || people * 4 > lineCount * kDoors * 512) {
        std::fprintf(stderr, "usage: bench_site_lines [--pace] [LINES 1-16] [PEOPLE]\n");
        return 2;
    }
    BrokerProcess broker;
    if (!broker.running()) {
        std::fprintf(stderr, "no broker: %s\n", qPrintable(broker.log()));
        return 1;
    }
    QTemporaryDir dir;
    // Declared after the broker and the folder, so an early return ends the loggers and simulators
    // first, while both still exist.
    std::vector<Line> lines(static_cast<std::size_t>(lineCount));
    for (int l = 0; l < lineCount; ++l) {
        Line& line = lines[static_cast<std::size_t>(l)];
        line.folder = dir.filePath(QStringLiteral("line%1").arg(l));
        QDir().mkpath(line.folder + "/Systems");
        QStringList simArgs{"--events", "40", "--write-ini", line.folder + "/tarvik.ini"};
        if (pace)
            simArgs << "--pace";
        QByteArray ctrls;
        for (int d = 0; d < kDoors; ++d) {
            simArgs << Serial(l, d);
            ctrls += Serial(l, d).toLatin1() + "\r\n";
            StoreKnownController(line.folder, static_cast<std::uint16_t>(0x1000 + l * kDoors + d));
        }
        line.sim = std::make_unique<SimProcess>(simArgs);
        QFile c(line.folder + "/ctrls.txt");
        QFile conf(line.folder + "/tarvik.conf");
        if (!c.open(QIODevice::WriteOnly) || !conf.open(QIODevice::WriteOnly))
            return 1;
        c.write(ctrls);
        conf.write("[mqtt]\nline = l" + QByteArray::number(l) + "\n");
        // Closed before the logger starts, so the buffered text is on disk by then.
        c.close();
        conf.close();
        line.logger = std::make_unique<QProcess>();
        line.logger->start(QStringLiteral(TARVIK_APP_PATH),
                           {"--headless", "--workdir", line.folder, "--all", "--mqtt", broker.url(),
                            "--site", kSite, "--mqtt-commands"});
    }
    // Every controller found, and its 40 events logged.
    QElapsedTimer start;
    start.start();
    for (Line& line : lines) {
        const QDeadlineTimer deadline(600000);
        // The count is over everything printed so far. Lines are waited for one after another,
        // each with a ten-minute limit of its own.
        while (line.out.count("Serial Number discovered:") < kDoors && !deadline.hasExpired()) {
            line.logger->waitForReadyRead(200);
            line.out += line.logger->readAllStandardOutput();
        }
    }
    std::printf("%d lines x %d controllers found in %.1f s%s\n", lineCount, kDoors,
                start.elapsed() / 1000.0, pace ? " (paced at 9600 bit/s)" : "");
    // qWait runs the event loop, so the loggers' output pipes are still emptied during the pause.
    QTest::qWait(5000);

    // Each person opens 4 doors, on different lines where there are several.
    QByteArray csv = "Card;Name;UDF1;UDF2;UDF3;";
    const int doors = lineCount * kDoors;
    // Columns run by line, then by door, so column l * 32 + d belongs to that door; the rows below
    // use the same numbering.
    for (int l = 0; l < lineCount; ++l)
        for (int d = 0; d < kDoors; ++d)
            csv += Serial(l, d).toLatin1() + ';';
    csv += "\r\n";
    for (int p = 0; p < people; ++p) {
        std::set<int> opens;
        for (int k = 0; k < 4; ++k)
            opens.insert((p * 37 + k * (doors / 4 + 1)) % doors);
        // The number part runs from 1 to 60000 and then the prefix steps up: person 0 is 01:00001,
        // person 59999 is 01:60000, person 60000 is 02:00001.
        csv += QStringLiteral("%1:%2;Person %3;;;;")
                   .arg(p / 60000 + 1, 2, 16, QLatin1Char('0'))
                   .arg(p % 60000 + 1, 5, 10, QLatin1Char('0'))
                   .arg(p)
                   .toUpper()
                   .toLatin1();
        for (int d = 0; d < doors; ++d)
            csv += opens.count(d) != 0 ? "Y;" : ";";
        csv += "\r\n";
    }
    QFile list(dir.filePath("site.csv"));
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    list.write(csv);
    // The tool reads this file from another process, so it must be flushed first.
    list.close();

    const AclTimes apply = RunAcl(dir.path(), broker.url(), {"apply", dir.filePath("site.csv")});
    std::printf("acl apply of %d people (%d door shares): exit %d, %.1f s\n", people, people * 4,
                apply.code, apply.seconds);
    for (int l = 0; l < lineCount; ++l) {
        double last = 0;
        int count = 0;
        // With few people some doors get no share, so a count below 32 need not mean a failure.
        for (int d = 0; d < kDoors; ++d)
            if (const auto it = apply.taken.find(Serial(l, d)); it != apply.taken.end()) {
                last = std::max(last, it->second);
                ++count;
            }
        std::printf("  line l%d: %d doors taken, the last at %.1f s\n", l, count, last);
    }
    if (apply.code != 0)
        std::printf("%s\n", apply.out.right(2000).constData());

    // The card of person 0, who opens four doors; with 8 lines these are 1000, 1041, 1082 and
    // 10C3.
    const AclTimes revoke = RunAcl(dir.path(), broker.url(), {"revoke", "01:00001"});
    std::printf("acl revoke of one card (%zu doors): exit %d, %.2f s\n", revoke.taken.size(),
                revoke.code, revoke.seconds);
    const AclTimes exported =
        RunAcl(dir.path(), broker.url(), {"export", dir.filePath("back.csv")});
    QFile back(dir.filePath("back.csv"));
    // The header's line is taken off the count; -1 means that the exported file could not be
    // opened.
    const long long rowsBack = back.open(QIODevice::ReadOnly) ? back.readAll().count('\n') - 1 : -1;
    std::printf("acl export: exit %d, %.2f s, %lld rows\n", exported.code, exported.seconds,
                rowsBack);

    // history/search across the lines: every line's answer to one request.
    TMqttClient client(ClientOf(broker));
    client.Subscribe(QByteArray("tarvik/") + kSite + "/answers/bench/found");
    // Keyed by the line's name from the answer, which is why each logger was given its own in
    // tarvik.conf.
    std::map<QString, double> answered;
    int rows = 0;
    QElapsedTimer search;
    QObject::connect(&client, &TMqttClient::message,
                     [&](const QByteArray&, const QByteArray& payload, const MqttDelivery&) {
                         const QJsonObject o = QJsonDocument::fromJson(payload).object();
                         answered[o.value("line").toString()] = search.elapsed() / 1000.0;
                         rows += static_cast<int>(o.value("rows").toArray().size());
                     });
    client.Start();
    if (!QTest::qWaitFor([&] { return client.Connected(); }, 5000))
        return 1;
    // Time for the subscription to reach the broker; an answer published before that would be lost
    // to this client.
    QTest::qWait(500);
    // The response topic must be the one subscribed to above, or the answers go unheard.
    MqttResponseTo to{QByteArray("tarvik/") + kSite + "/answers/bench/found", "c1"};
    to.request = true;
    search.start();
    client.Publish(QByteArray("tarvik/") + kSite + "/history/search", R"({"size": 1000})", 1, false,
                   &to);
    // One request is sent and no further page asked for, so rows counts only what these answers
    // hold. After two minutes the figures cover the lines that did answer.
    if (!QTest::qWaitFor([&] { return static_cast<int>(answered.size()) == lineCount; }, 120000))
        std::printf("history/search: not every line answered\n");
    double lastAnswer = 0;
    for (const auto& [line, at] : answered)
        lastAnswer = std::max(lastAnswer, at);
    std::printf("history/search (every event, 1000 rows a page): %zu lines answered, %d rows, the "
                "last answer at %.2f s\n",
                answered.size(), rows, lastAnswer);

    double total = 0;
    for (int l = 0; l < lineCount; ++l) {
        // Read while the loggers still run, since the entry under /proc goes with the process.
        const qint64 pid = lines[static_cast<std::size_t>(l)].logger->processId();
        const double rss = MemoryMb(pid, "VmRSS");
        total += rss;
        std::printf("  logger l%d: %.1f MB resident, %.1f MB at its peak\n", l, rss,
                    MemoryMb(pid, "VmHWM"));
    }
    std::printf("loggers: %.1f MB resident together\n", total);
    for (Line& line : lines) {
        // Stopped in turn while the broker and simulators are still up, each with 30 seconds to
        // finish; the QProcess destructor would kill them instead.
        line.logger->terminate();
        line.logger->waitForFinished(30000);
    }
    return 0;
}
