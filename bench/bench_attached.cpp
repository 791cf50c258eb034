// What an attached window pays for a site's day and a big site, on a broker of its own:
// - one history answer of LINES (default 20000) lines newest first, from its arrival until the
//   event list holds what it keeps;
// - the retained statuses of CTRLS (default 2000) controllers, from the window's start until
//   its selection list names them all, each controller's day asked for and answered empty.
// Prints the wall time and the process's processor time of each.
#include "ProcessUsage.h"
#include "data/Clock.h"
#include "data/WorkFiles.h"
#include "net/client/RemoteSite.h"
#include "support/BrokerClient.h"
#include "ui/EventListModel.h"
#include "ui/Windows.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

// The logger's side: answers every history/get where the logger does, with the day of `day`.
class Logger {
public:
    explicit Logger(const BrokerProcess& broker) : client(ClientOf(broker)) {
        client.Subscribe("tarvik/s1/+/history/get");
        QObject::connect(
            &client, &TMqttClient::message,
            [this](const QByteArray& topic, const QByteArray&, const MqttDelivery& d) {
                const QByteArray ctrl = topic.split('/').value(2);
                const QByteArray payload = day ? day(ctrl) : QByteArray();
                if (d.responseTo.topic.startsWith("tarvik/s1/answers/"))
                    client.Publish(d.responseTo.topic, payload, 1, false, &d.responseTo);
                else
                    client.Publish("tarvik/s1/" + ctrl + "/history", payload, 1, false);
            });
        client.Start();
        if (!QTest::qWaitFor([this] { return client.Connected(); }, 5000))
            std::fprintf(stderr, "the broker cannot be reached\n");
        client.Publish("tarvik/s1/status", "online", 1, true);
    }
    void status(int serial) {
        const QByteArray s = SerialText(static_cast<std::uint16_t>(serial)).toLatin1();
        client.Publish("tarvik/s1/" + s + "/status",
                       R"({"state":"online","serial":")" + s + R"(","controller":"Door )" + s +
                           R"(","in":1,"out":1,"position":)" + QByteArray::number(serial - 1) + "}",
                       1, true);
    }

    TMqttClient client;
    std::function<QByteArray(const QByteArray&)> day;
};

struct Attached {
    explicit Attached(const BrokerProcess& broker) {
        SiteSettings s;
        s.enabled = true;
        s.mqtt = ClientOf(broker);
        s.site = QStringLiteral("s1");
        site = std::make_unique<TRemoteSite>(s);
        windows = TWindows::Attached(clock, dir.path(), *site);
        windows->main->PreselectPosition(0);
        windows->main->show();
    }
    QTemporaryDir dir;
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(23, 0, 0))};
    std::unique_ptr<TRemoteSite> site;
    std::unique_ptr<TWindows> windows;
};

// Waits until the window's list holds the newest lines of the `lines` numbered ones (the list
// keeps at most its limit).
bool ShowsNewest(const Attached& w, int lines) {
    const int kept = std::min(lines, TEventListModel::kDefaultLimit);
    const TEventListModel& model = *w.windows->main->lbEventsItems;
    return QTest::qWaitFor(
        [&] {
            return model.rowCount() == kept &&
                   model.line(0).ends_with(" #" + std::to_string(lines - kept));
        },
        600000);
}

void Report(const char* what, const QElapsedTimer& wall, double cpu0, bool done) {
    std::printf("%-40s %8.3f s wall %8.3f s cpu%s\n", what,
                static_cast<double>(wall.nsecsElapsed()) / 1e9, CpuSeconds() - cpu0,
                done ? "" : "  (not finished within the wait)");
}

void NewestFirst(int lines) {
    BrokerProcess broker;
    Logger logger(broker);
    logger.status(1);
    QByteArray day;
    day.reserve(lines * 64);
    char buf[128];
    for (int i = lines - 1; i >= 0; --i) {
        std::snprintf(buf, sizeof buf,
                      "2025/03/14 %02d:%02d:%02d-Access granted on entry, card 0C:%05d, Door "
                      "0001 #%d\r\n",
                      i / 3600 % 24, i / 60 % 60, i % 60, i % 65536, i);
        day += buf;
    }
    // The answer comes once the window asks; the clock starts when the logger has it.
    QElapsedTimer wall;
    double cpu0 = 0;
    logger.day = [&](const QByteArray&) {
        wall.start();
        cpu0 = CpuSeconds();
        return day;
    };
    Attached w(broker);
    w.site->Start();
    const bool done = ShowsNewest(w, lines);
    char what[64];
    std::snprintf(what, sizeof what, "%d lines newest first", lines);
    Report(what, wall, cpu0, done);
}

// The same lines as events, one message each, as a logger catching up publishes them.
void EventsNewestFirst(int lines) {
    BrokerProcess broker;
    Logger logger(broker);
    logger.status(1);
    Attached w(broker);
    w.site->Start();
    if (!QTest::qWaitFor([&] { return w.site->Controller(1) != nullptr; }, 5000))
        std::fprintf(stderr, "no status came\n");
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = CpuSeconds();
    char buf[160];
    for (int i = lines - 1; i >= 0; --i) {
        std::snprintf(buf, sizeof buf,
                      R"({"id":"%d","line":"2025/03/14 %02d:%02d:%02d-Access granted on entry, )"
                      R"(card 0C:%05d, Door 0001 #%d"})",
                      i, i / 3600 % 24, i / 60 % 60, i % 60, i % 65536, i);
        logger.client.Publish("tarvik/s1/0001/event", buf, 1, false);
    }
    const bool done = ShowsNewest(w, lines);
    char what[64];
    std::snprintf(what, sizeof what, "%d events newest first", lines);
    Report(what, wall, cpu0, done);
}

void Statuses(int ctrls) {
    BrokerProcess broker;
    Logger logger(broker);
    for (int i = 1; i <= ctrls; ++i)
        logger.status(i);
    Attached w(broker);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = CpuSeconds();
    w.site->Start();
    QListWidget& list = *w.windows->selCtrl->ListBox1;
    const QString last = SerialText(static_cast<std::uint16_t>(ctrls));
    const bool done = QTest::qWaitFor(
        [&] { return list.count() == ctrls && list.item(ctrls - 1)->text().startsWith(last); },
        600000);
    char what[64];
    std::snprintf(what, sizeof what, "%d controllers' statuses", ctrls);
    Report(what, wall, cpu0, done);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int ctrls = argc > 2 ? std::atoi(argv[2]) : 2000;
    NewestFirst(lines);
    EventsNewestFirst(lines);
    Statuses(ctrls);
    return 0;
}
