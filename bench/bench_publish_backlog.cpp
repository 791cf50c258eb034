// A backlog of logged lines (default a million over 30 days of one controller) published to a
// mosquitto broker of its own on loopback, as the site link publishes them after an outage:
// every line QoS 1, the cursor moving over what the broker acknowledged. Prints the lines per
// second from the connection to the last acknowledgement, and the process's CPU time. Beside
// it, `mosquitto_pub -l -q 1` publishes the same payloads, one a line, to the same topic on a
// broker started afresh: its lines per second, its CPU time, and the ratio of the two rates.
#include "LogLines.h"
#include "ProcessUsage.h"
#include "data/Clock.h"
#include "events/HistoryFiles.h"
#include "net/logger/EventPublisher.h"
#include "net/logger/OutboxCursor.h"
#include "net/mqtt/MqttClient.h"
#include "net/site/SiteTopics.h"
#include "support/BrokerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <optional>

namespace {

const QString kSite = QStringLiteral("bench");
constexpr std::uint16_t kSerial = 0x1000;
const QString kName = QStringLiteral("Controller #1000");

struct Run {
    double seconds = 0;
    double cpu = 0;
};

// mosquitto_pub -l gives up the lines after the first 65535 it holds at once (the message ids
// wrap and the acknowledgement of a repeated id ends it early), so it is fed in parts.
constexpr long kToolPart = 60000;

// The payloads the publisher makes of the backlog, one a line, into files of kToolPart lines
// named <prefix><n>; the names, or nothing when a file cannot be written.
QStringList WritePayloads(const QString& workDir, int firstDay, const QString& prefix) {
    SystemClock clock;
    TEventOutbox outbox(workDir, kSerial, clock, firstDay);
    outbox.SetControllerName(kName);
    QStringList files;
    QFile out;
    long count = 0;
    std::vector<OutboxMessage> batch;
    while (outbox.Next(500, batch) > 0) {
        for (const OutboxMessage& m : batch) {
            if (count++ % kToolPart == 0) {
                if (out.isOpen() && !out.flush())
                    return {};
                out.close();
                files << prefix + QString::number(files.size());
                out.setFileName(files.back());
                if (!out.open(QIODevice::WriteOnly))
                    return {};
            }
            if (m.payload.contains('\n'))
                return {};
            out.write(m.payload);
            out.write("\n", 1);
            outbox.Acked(m.seq);
        }
    }
    return out.flush() ? files : QStringList();
}

// The PUBLISH packets the broker has had, from its statistics (given each second).
long BrokerReceived(const BrokerProcess& broker) {
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(broker.port()), QStringLiteral("-C"), QStringLiteral("1"),
               QStringLiteral("-W"), QStringLiteral("5"), QStringLiteral("-t"),
               QStringLiteral("$SYS/broker/publish/messages/received")});
    sub.waitForFinished(10000);
    return sub.readAllStandardOutput().trimmed().toLong();
}

// mosquitto_pub -l -q 1 over the payloads, one process a part after the other, on a broker of
// its own: from the first start to the last exit, which follows the broker's acknowledgement of
// the part's last line. The broker's count must show every line.
std::optional<Run> PublishWithTool(const QStringList& parts, long total) {
    BrokerProcess broker({QStringLiteral("sys_interval 1")});
    if (!broker.running()) {
        std::fprintf(stderr, "no broker: %s\n", qPrintable(broker.log()));
        return std::nullopt;
    }
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    for (const QString& part : parts) {
        QProcess tool;
        tool.setStandardInputFile(part);
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral("mosquitto_pub"),
                   {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(broker.port()), QStringLiteral("-V"), QStringLiteral("mqttv5"),
                    QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-l"),
                    QStringLiteral("-t"), QString::fromUtf8(CtrlTopic(kSite, kSerial, "event"))});
        if (!tool.waitForFinished(600000) || tool.exitStatus() != QProcess::NormalExit ||
            tool.exitCode() != 0) {
            std::fprintf(stderr, "mosquitto_pub failed: %s\n", qPrintable(tool.errorString()));
            return std::nullopt;
        }
    }
    Run run;
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    run.cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu;
    long received = 0;
    for (int i = 0; i < 5 && received != total; ++i) {
        QThread::msleep(1100);
        received = BrokerReceived(broker);
    }
    if (received != total) {
        std::fprintf(stderr, "the broker had %ld of %ld lines from mosquitto_pub\n", received,
                     total);
        return std::nullopt;
    }
    return run;
}

// The publisher over the outbox, from a cursor that has published none of the backlog, on a
// broker of its own: from the connection to the last acknowledgement.
std::optional<Run> PublishWithLogger(const QString& workDir, const QString& folder, int firstDay,
                                     long total) {
    WriteOutboxCursor(folder + QStringLiteral("/mqtt.cursor"), OutboxCursor{{firstDay, 0}});
    BrokerProcess broker;
    if (!broker.running()) {
        std::fprintf(stderr, "no broker: %s\n", qPrintable(broker.log()));
        return std::nullopt;
    }
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    SystemClock clock;
    TMqttClient client(settings);
    TEventPublisher publisher(client, kSite, workDir, clock);
    publisher.Follow(kSerial, kName);
    long acked = 0;
    QObject::connect(&client, &TMqttClient::published, [&acked] { ++acked; });
    QElapsedTimer timer;
    double cpu = 0;
    QObject::connect(&client, &TMqttClient::connected, [&] {
        timer.start();
        cpu = CpuSeconds();
    });
    client.Start();
    QDeadlineTimer deadline(600000);
    while (acked < total && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    Run run;
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    run.cpu = CpuSeconds() - cpu;
    publisher.SaveCursors();
    client.Stop();
    if (acked < total) {
        std::fprintf(stderr, "only %ld of %ld lines acknowledged\n", acked, total);
        return std::nullopt;
    }
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // bench_publish_backlog [--lines N] [--days D] [--rounds R]
    long lines = 1000000;
    int days = 30;
    int rounds = 1;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--lines"))
            lines = args[i + 1].toLong();
        else if (args[i] == QStringLiteral("--days"))
            days = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--rounds"))
            rounds = args[i + 1].toInt();
    }
    if (lines < days || days < 1 || days > 365 || rounds < 1) {
        std::fprintf(stderr, "bad --lines, --days or --rounds\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Logs/1000"));
    QDir().mkpath(folder);
    unsigned seed = 1;
    const QDate today = QDate::currentDate();
    for (int d = days; d >= 1; --d)
        if (!WriteSiteDay(folder, 0, today.addDays(-d), static_cast<int>(lines / days), seed)) {
            std::fprintf(stderr, "cannot write the logs in %s\n", qPrintable(folder));
            return 1;
        }
    const long total = lines / days * days;
    const int firstDay = DateNumber(today.addDays(-days));
    const QString prefix = dir.filePath(QStringLiteral("payloads-"));
    const QStringList parts = WritePayloads(dir.path(), firstDay, prefix);
    if (parts.isEmpty()) {
        std::fprintf(stderr, "cannot write the payloads to %s*\n", qPrintable(prefix));
        return 1;
    }

    std::printf("| backlog | mosquitto_pub: time / lines/s / CPU | publisher: time / lines/s / CPU "
                "| ratio |\n|---|---|---|---|\n");
    for (int r = 0; r < rounds; ++r) {
        const std::optional<Run> tool = PublishWithTool(parts, total);
        const std::optional<Run> logger = PublishWithLogger(dir.path(), folder, firstDay, total);
        if (!tool || !logger)
            return 1;
        const double toolRate = static_cast<double>(total) / tool->seconds;
        const double loggerRate = static_cast<double>(total) / logger->seconds;
        std::printf("| %ld lines over %d days | %.2f s / %.0f / %.2f s | %.2f s / %.0f / %.2f s "
                    "| %.2f |\n",
                    total, days, tool->seconds, toolRate, tool->cpu, logger->seconds, loggerRate,
                    logger->cpu, loggerRate / toolRate);
        std::fflush(stdout);
    }
    return 0;
}
