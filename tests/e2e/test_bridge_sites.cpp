#include "AttachedWindow.h"

#include "data/CardCode.h"
#include "support/HeadlessProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"
#include "ui/frmHistoryU.h"

#include <QDate>
#include <QDir>
#include <QFile>

namespace {

// A site's own broker, bridged to the centre for the site's topics both ways (MQTT 5, so that
// the windows' requests keep their response topics and correlation data).
QStringList BridgedTo(const BrokerProcess& centre, const QString& site) {
    return {QStringLiteral("connection centre-%1").arg(site),
            QStringLiteral("address 127.0.0.1:%1").arg(centre.port()),
            QStringLiteral("bridge_protocol_version mqttv50"),
            QStringLiteral("topic tarvik/%1/# both 1").arg(site),
            QStringLiteral("restart_timeout 1")};
}

// One site: a simulated controller line, the logger serving it with commands on, and its
// broker bridged to the centre.
struct Site {
    Site(const BrokerProcess& centre, const QString& name, const QString& ctrl)
        : name(name), serial(ctrl), broker(BridgedTo(centre, name)),
          sim({ctrl, "--write-ini", QDir(dir.path()).filePath(QStringLiteral("tarvik.ini"))}) {
        QFile list(QDir(dir.path()).filePath(QStringLiteral("ctrls.txt")));
        if (list.open(QIODevice::WriteOnly))
            list.write(ctrl.toLatin1() + "\r\n");
        list.close();
        QDir(dir.path()).mkdir(QStringLiteral("Systems"));
        StoreKnownController(dir.path(), static_cast<std::uint16_t>(ctrl.toUInt(nullptr, 16)));
        logger = std::make_unique<Headless>(
            dir.path(), QStringList{"--mqtt", broker.url(), "--site", name, "--mqtt-commands"});
    }
    bool ready() const {
        return broker.running() && !sim.device().isEmpty() &&
               logger->waitForLine("Serial Number discovered:" + serial);
    }
    // A door forced open on the controller now; its line as logged.
    QString forceDoor(int second) {
        const QDateTime at(QDate::currentDate(), QTime(9, 26, second));
        EXPECT_EQ(sim.command("event " + serial + " b 00:00000 " +
                              at.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"))),
                  "ok");
        return at.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")) +
               "-Door forced open, Controller #" + serial;
    }

    QString name, serial;
    QTemporaryDir dir;
    BrokerProcess broker;
    SimProcess sim;
    std::unique_ptr<Headless> logger;
};

bool Ready(const AttachedWindow& w) {
    return QTest::qWaitFor([&w] { return w.main().Users_Button->isEnabled(); }, 20000);
}

// Two sites, each logger on its own broker bridged to a central one; at the centre a window
// attached to each site gives cards there, sees each site's events and searches its history.
TEST(BridgedSites, WindowsAtTheCentreAdministerEverySiteThroughItsBridge) {
    BrokerProcess centre;
    ASSERT_TRUE(centre.running()) << centre.log().toStdString();
    Site north(centre, QStringLiteral("north"), QStringLiteral("00AB"));
    Site south(centre, QStringLiteral("south"), QStringLiteral("1A2B"));
    ASSERT_TRUE(north.ready()) << north.broker.log().toStdString()
                               << north.logger->out().toStdString();
    ASSERT_TRUE(south.ready()) << south.broker.log().toStdString()
                               << south.logger->out().toStdString();

    AttachedWindow atNorth(centre, 0, north.name);
    AttachedWindow atSouth(centre, 0, south.name);
    // The records the loggers retained at their sites reach the centre.
    ASSERT_TRUE(Ready(atNorth)) << centre.log().toStdString();
    ASSERT_TRUE(Ready(atSouth)) << centre.log().toStdString();
    EXPECT_EQ(atNorth.site->Controllers().size(), 1u);
    EXPECT_EQ(atSouth.site->Controllers().front().serial, 0x1A2B);

    // A card at each site, typed in the users dialog at the centre, lands in that controller.
    atNorth.giveCard(7, QStringLiteral("0c00042"), QStringLiteral("Ann"));
    atSouth.giveCard(9, QStringLiteral("0d00043"), QStringLiteral("Bob"));
    EXPECT_EQ(north.sim.dump("00AB").cards[7], CardFromText("0C:00042", CardTextMode::Strict));
    EXPECT_EQ(south.sim.dump("1A2B").cards[9], CardFromText("0D:00043", CardTextMode::Strict));
    EXPECT_EQ(north.sim.dump("00AB").cards.count(9), 0u);
    EXPECT_EQ(south.sim.dump("1A2B").cards.count(7), 0u);

    // Each site's events reach the centre, each in the window of its own site.
    const QString n = north.forceDoor(1);
    const QString s = south.forceDoor(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return atNorth.hasLine(n) && atSouth.hasLine(s); }, 30000));
    EXPECT_FALSE(atNorth.hasLine(s));
    EXPECT_FALSE(atSouth.hasLine(n));

    // The history of a site, searched from the centre: MQTT 5 requests cross the bridges.
    QTest::mouseClick(atSouth.main().History_Button, Qt::LeftButton);
    auto* history = atSouth.main().findChild<TfrmHistory*>(QStringLiteral("frmHistory"));
    ASSERT_NE(history, nullptr);
    QTest::keyClicks(history->edText, QStringLiteral("forced"));
    QTest::keyClick(history->edText, Qt::Key_Return);
    ASSERT_TRUE(
        QTest::qWaitFor([history] { return history->sgEvents->model()->rowCount() > 0; }, 20000));
    EXPECT_EQ(history->sgEvents->model()->index(0, 5).data().toString(), s);
    EXPECT_EQ(history->sgEvents->model()->rowCount(), 1);

    // Without the centre a site goes on logging; what it logged meanwhile reaches the centre
    // once the link is back.
    centre.stop();
    const QString meanwhile = north.forceDoor(3);
    ASSERT_TRUE(north.logger->waitForLine(meanwhile, 30000));
    ASSERT_TRUE(centre.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return atNorth.hasLine(meanwhile); }, 30000));
    EXPECT_EQ(north.logger->finish(), 0);
    EXPECT_EQ(south.logger->finish(), 0);
}

} // namespace
