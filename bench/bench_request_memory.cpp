// The logger's peak memory under bursts of requests from the broker: its site link with commands
// on, for a session whose controller 00AB stays away (its edits wait), a mosquitto of its own,
// and each burst sent by mosquitto_pub as an MQTT 5 client from another process. Each burst runs
// in a process of its own (the peak only grows): the figure is that process's peak resident
// memory, the logger and Qt included. Every request goes under the account bob (its topic's
// account level), as an operator's of the installer's recipe does.
//   waiting  1000 set/card commands, each with a 60000-byte correlation and a response topic
//   trails   2000 acl/set requests with a share for 00AB, each with a 60000-byte correlation
//   search   a history/search of size 1 over two day logs of 20 MB each
//   search+get  the same and a history/get of the second day (answered up to its last 16 MiB)
//   delta    one acl/set delta of 16000 rows (about 700 KB, a dry run), with the time from its
//            sending until its answer
#include "data/Clock.h"
#include "engine/ClockReset.h"
#include "engine/LineSession.h"
#include "net/logger/SiteLink.h"
#include "support/BrokerProcess.h"
#include "support/FakeLine.h"
#include "support/KnownController.h"

#include "ProcessUsage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

template <typename Done> bool RunUntil(qint64 ms, Done done) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Lines of the burst through one mosquitto_pub -l: every message with the same MQTT 5
// properties.
bool Publish(const BrokerProcess& broker, const QString& topic, const QByteArray& lines,
             const QStringList& extra) {
    QProcess pub;
    pub.start("mosquitto_pub", QStringList{"-p", QString::number(broker.port()), "-h", "127.0.0.1",
                                           "-V", "5", "-q", "1", "-t", topic, "-l"} +
                                   extra);
    if (!pub.waitForStarted(5000))
        return false;
    pub.write(lines);
    pub.closeWriteChannel();
    // The logger's event loop runs meanwhile: it takes the burst as it comes.
    RunUntil(600000, [&pub] { return pub.state() == QProcess::NotRunning; });
    return pub.exitStatus() == QProcess::NormalExit && pub.exitCode() == 0;
}

void WriteDayLog(const QString& dir, const char* day, qint64 bytes) {
    QDir().mkpath(dir + QStringLiteral("/Logs/00AB"));
    QFile f(dir + QStringLiteral("/Logs/00AB/%1.log").arg(QLatin1String(day)));
    if (!f.open(QIODevice::WriteOnly))
        return;
    const QByteArray d(day);
    QByteArray block;
    for (int i = 0; i < 1000; ++i)
        block += d.left(4) + '/' + d.mid(4, 2) + '/' + d.mid(6, 2) +
                 " 08:" + QByteArray::number(10 + i / 60 % 50) + ':' +
                 QByteArray::number(10 + i % 50) +
                 "-Access granted on entry, card 0C:12345, Ann Lee, Controller #00AB\r\n";
    for (qint64 written = 0; written < bytes; written += block.size())
        f.write(block);
}

int RunBurst(const QString& burst) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("Systems"));
    StoreKnownController(dir.path(), 0x00AB);
    if (burst.startsWith(QLatin1String("search"))) {
        WriteDayLog(dir.path(), "20261216", 20 << 20);
        WriteDayLog(dir.path(), "20261217", 20 << 20);
    }
    BrokerProcess broker;
    if (!broker.running())
        return 1;
    SystemClock clock;
    TLineSession session(clock, dir.path(), kDefaultDailyClockTime);
    session.UsePort(std::make_unique<FakeLine>());
    std::array<std::uint16_t, 32> serials{};
    serials[0] = 0x00AB;
    session.SetControllers(serials);
    SiteSettings settings;
    settings.enabled = true;
    settings.commands = true;
    settings.site = QStringLiteral("s1");
    settings.mqtt.host = QStringLiteral("127.0.0.1");
    settings.mqtt.port = broker.port();
    TSiteLink site(session, settings, dir.path());
    site.Start();
    if (!RunUntil(10000, [&site] { return site.Connected(); }))
        return 1;
    RunUntil(500, [] { return false; }); // the subscriptions stand
    const long before = PeakRssMb();

    const QStringList wish{"-D", "publish", "response-topic",   "tarvik/s1/answers/bob/w",
                           "-D", "publish", "correlation-data", QString(60000, 'c')};
    QByteArray lines;
    bool sent = false;
    if (burst == QLatin1String("waiting")) {
        for (int i = 0; i < 1000; ++i)
            lines += QStringLiteral(R"({"position": %1, "card": "0C:%2", "id": "w%3"})")
                         .arg(i % 512)
                         .arg(i, 5, 10, QLatin1Char('0'))
                         .arg(i)
                         .toUtf8() +
                     '\n';
        sent = Publish(broker, "tarvik/s1/by/bob/00AB/set/card", lines, wish);
    } else if (burst == QLatin1String("trails")) {
        for (int i = 0; i < 2000; ++i)
            lines += QStringLiteral(
                         R"({"id": "t%1", "add": [{"card": "0D:%2", "doors": {"00AB": true}}]})")
                         .arg(i)
                         .arg(i, 5, 10, QLatin1Char('0'))
                         .toUtf8() +
                     '\n';
        sent = Publish(broker, "tarvik/s1/by/bob/acl/set", lines, wish);
    } else if (burst == QLatin1String("delta")) {
        TMqttClient watcher(settings.mqtt);
        bool answered = false;
        watcher.Subscribe("tarvik/s1/acl/reply");
        QObject::connect(&watcher, &TMqttClient::message, [&answered] { answered = true; });
        watcher.Start();
        RunUntil(5000, [&watcher] { return watcher.Connected(); });
        RunUntil(500, [] { return false; });
        lines = R"({"id": "delta", "dry": true, "add": [)";
        for (int i = 0; i < 16000; ++i)
            lines += QStringLiteral(R"(%1{"card": "%2:%3", "doors": {"00AB": true}})")
                         .arg(i == 0 ? "" : ",")
                         .arg(1 + i / 10000, 2, 16, QLatin1Char('0'))
                         .arg(i % 10000, 5, 10, QLatin1Char('0'))
                         .toUtf8();
        lines += "]}\n";
        QElapsedTimer took;
        took.start();
        sent = Publish(broker, "tarvik/s1/by/bob/acl/set", lines, {});
        sent = sent && RunUntil(600000, [&answered] { return answered; });
        std::printf("delta      answered %.0f ms after it was sent\n",
                    static_cast<double>(took.nsecsElapsed()) / 1e6);
        watcher.Stop();
    } else {
        sent = Publish(broker, "tarvik/s1/by/bob/history/search",
                       R"({"size": 1, "from": "2026-12-16", "to": "2026-12-17"})"
                       "\n",
                       wish);
        if (burst == QLatin1String("search+get"))
            sent = sent && Publish(broker, "tarvik/s1/by/bob/00AB/history/get",
                                   R"({"date": "20261217"})"
                                   "\n",
                                   wish);
    }
    // What the logger does with the burst once it has it all.
    RunUntil(5000, [] { return false; });
    std::printf("%-10s sent %s, peak resident memory %ld MB (%ld MB before the burst)\n",
                qPrintable(burst), sent ? "yes" : "NO", PeakRssMb(), before);
    site.Stop();
    return sent ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1)
        return RunBurst(args[1]);
    int failed = 0;
    for (const char* burst : {"waiting", "trails", "search", "search+get", "delta"}) {
        QProcess self;
        self.setProcessChannelMode(QProcess::ForwardedChannels);
        self.start(args[0], {QString::fromLatin1(burst)});
        self.waitForFinished(-1);
        failed += self.exitCode() != 0;
    }
    return failed;
}
