// A backlog of logged lines (default a million over 30 days of one controller) published to a
// mosquitto broker of its own on loopback, as the site link publishes them after an outage:
// every line QoS 1, the cursor moving over what the broker acknowledged. Prints the lines per
// second from the connection to the last acknowledgement, and the process's CPU time.
#include "LogLines.h"
#include "ProcessUsage.h"
#include "data/Clock.h"
#include "events/HistoryFiles.h"
#include "net/logger/EventPublisher.h"
#include "net/logger/OutboxCursor.h"
#include "net/mqtt/MqttClient.h"
#include "support/BrokerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // bench_publish_backlog [--lines N] [--days D]
    long lines = 1000000;
    int days = 30;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--lines"))
            lines = args[i + 1].toLong();
        else if (args[i] == QStringLiteral("--days"))
            days = args[i + 1].toInt();
    }
    if (lines < days || days < 1 || days > 365) {
        std::fprintf(stderr, "bad --lines or --days\n");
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
    // Nothing of the backlog has been published yet.
    WriteOutboxCursor(folder + QStringLiteral("/mqtt.cursor"),
                      OutboxCursor{{DateNumber(today.addDays(-days)), 0}});

    BrokerProcess broker;
    if (!broker.running()) {
        std::fprintf(stderr, "no broker: %s\n", qPrintable(broker.log()));
        return 1;
    }
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    SystemClock clock;
    TMqttClient client(settings);
    TEventPublisher publisher(client, QStringLiteral("bench"), dir.path(), clock);
    publisher.Follow(0x1000, QStringLiteral("Controller #1000"));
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
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double used = CpuSeconds() - cpu;
    publisher.SaveCursors();
    client.Stop();
    if (acked < total) {
        std::fprintf(stderr, "only %ld of %ld lines acknowledged\n", acked, total);
        return 1;
    }
    std::printf("| %ld lines over %d days | %.2f s | %.0f lines/s | CPU %.2f s |\n", total, days,
                seconds, static_cast<double>(total) / seconds, used);
    return 0;
}
