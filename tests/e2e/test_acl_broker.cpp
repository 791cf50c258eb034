#include "data/CardCode.h"
#include "data/SiteCards.h"
#include "support/BrokerProcess.h"
#include "support/HeadlessProcess.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <map>
#include <set>

namespace {

std::uint32_t Card(const QString& text) {
    return CardFromText(text.toStdString(), CardTextMode::Strict);
}

// The cards of a controller as tarvik-sim's memory holds them; one held twice counts twice.
std::multiset<std::uint32_t> HeldCards(SimProcess& sim, const QString& serial) {
    std::multiset<std::uint32_t> cards;
    for (const auto& [position, card] : sim.dump(serial).cards)
        if ((card & 1u) != 0)
            cards.insert(card);
    return cards;
}

// "tarvik acl ... --mqtt": started, its output read as it comes.
class AclRun {
public:
    AclRun(const QString& workDir, const BrokerProcess& broker, const QStringList& args) {
        m_proc.start(QStringLiteral(TARVIK_APP_PATH),
                     QStringList{"acl", "--workdir", workDir, "--mqtt", broker.url(), "--site",
                                 "s1", "--timeout", "120"} +
                         args);
    }
    ~AclRun() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    bool running() {
        read();
        return m_proc.state() != QProcess::NotRunning;
    }
    // The exit code, -1 when it did not end in time.
    int finish() {
        if (!m_proc.waitForFinished(150000) || m_proc.exitStatus() != QProcess::NormalExit)
            return -1;
        read();
        m_err = QString::fromUtf8(m_proc.readAllStandardError());
        return m_proc.exitCode();
    }
    const QString& out() const { return m_out; }
    const QString& err() const { return m_err; }
    std::string text() const { return (m_out + m_err).toStdString(); }

private:
    void read() { m_out += QString::fromUtf8(m_proc.readAllStandardOutput()); }
    QProcess m_proc;
    QString m_out, m_err;
};

class AclBroker : public WorkFolderTest {
protected:
    const QStringList serials{"00AB", "1A2B", "2C3D", "3E4F"};
    BrokerProcess broker;
};

// Everything through the running logger: 300 people on four doors, one door muted meanwhile,
// the same list again, a card revoked everywhere, the list read back.
TEST_F(AclBroker, AListAppliedThroughTheLoggerIsWhatTheControllersHold) {
    ASSERT_TRUE(broker.running()) << broker.log().toStdString();
    SimProcess sim({"00AB", "1A2B", "2C3D", "3E4F", "--card", "00AB:0:0C:00001", "--card",
                    "00AB:1:0C:00002", "--card", "1A2B:0:0C:00002", "--write-ini",
                    path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n2C3D\r\n3E4F\r\n");
    const std::map<std::uint16_t, std::map<int, const char*>> stored = {
        {0x00AB, {{0, "0C:00001"}, {1, "0C:00002"}}},
        {0x1A2B, {{0, "0C:00002"}}},
        {0x2C3D, {}},
        {0x3E4F, {}}};
    for (const auto& entry : stored)
        StoreKnownController(dir.path(), entry.first, [&entry](TSystemRec& r) {
            for (const auto& [p, card] : entry.second)
                r.Users[p].Card = Card(QString::fromLatin1(card));
        });

    SubscriberProcess status(broker, "tarvik/s1/status");
    Headless logger(dir.path(),
                    {"--all", "--mqtt", broker.url(), "--site", "s1", "--mqtt-commands"});
    ASSERT_TRUE(status.subscribed());
    ASSERT_FALSE(status.waitLines(1, 20000).isEmpty()) << logger.out().toStdString();
    for (const QString& s : serials)
        ASSERT_TRUE(logger.waitForLine("Serial Number discovered:" + s)) << s.toStdString();

    // Bob stays where he is; Ann goes; 300 people spread over the doors.
    std::map<QString, std::multiset<std::uint32_t>> expected;
    QByteArray list = "Card;Name;UDF1;UDF2;UDF3;00AB;1A2B;2C3D;3E4F;\r\n0C:00002;Bob;;;;Y;Y;;;\r\n";
    expected["00AB"].insert(Card("0C:00002"));
    expected["1A2B"].insert(Card("0C:00002"));
    for (int i = 0; i < 300; ++i) {
        const QString card = QStringLiteral("0D:%1").arg(100 + i, 5, 10, QLatin1Char('0'));
        const bool doors[] = {i % 2 == 0, i % 3 == 0, i < 200, i >= 100};
        list += (card + ";Person " + QString::number(i) + ";;;;").toLatin1();
        for (int d = 0; d < 4; ++d) {
            list += doors[d] ? "Y;" : ";";
            if (doors[d])
                expected[serials[d]].insert(Card(card));
        }
        list += "\r\n";
    }
    writeFile(QStringLiteral("site.csv"), list);
    const auto holds = [&](const QStringList& doors) {
        for (const QString& s : doors)
            if (HeldCards(sim, s) != expected[s])
                return false;
        return true;
    };

    // 3E4F goes quiet: the others take their share, it gets its own once it answers again.
    ASSERT_EQ(sim.command(QStringLiteral("mute 3E4F")), "ok");
    AclRun apply(dir.path(), broker, {"apply", path(QStringLiteral("site.csv"))});
    QDeadlineTimer deadline(120000);
    while (!holds({"00AB", "1A2B", "2C3D"}) && !deadline.hasExpired() && apply.running())
        QThread::msleep(200);
    ASSERT_TRUE(holds({"00AB", "1A2B", "2C3D"})) << apply.text() << logger.out().toStdString();
    ASSERT_TRUE(apply.running()) << apply.text();
    EXPECT_FALSE(apply.out().contains("3E4F Controller #3E4F: taken")) << apply.text();
    EXPECT_EQ(HeldCards(sim, "3E4F"), std::multiset<std::uint32_t>{});
    ASSERT_EQ(sim.command(QStringLiteral("unmute 3E4F")), "ok");
    ASSERT_EQ(apply.finish(), 0) << apply.text();
    EXPECT_TRUE(holds(serials)) << logger.out().toStdString();
    EXPECT_EQ(sim.dump("00AB").cards[1], Card("0C:00002")) << "kept its position";
    EXPECT_TRUE(apply.out().contains(
        "00AB Controller #00AB: 150 to add, 1 to remove, 1 to change, 0 unchanged\n"
        "  add 0D:00100 at position 0: Person 0\n"))
        << apply.text();
    for (const QString& s : serials) {
        // Each door's share: accepted, then taken once its controller holds it.
        const QRegularExpression accepted("^" + s + " .*: accepted$",
                                          QRegularExpression::MultilineOption);
        const QRegularExpression taken("^" + s + " .*: taken$",
                                       QRegularExpression::MultilineOption);
        const auto a = accepted.match(apply.out());
        const auto t = taken.match(apply.out());
        ASSERT_TRUE(a.hasMatch() && t.hasMatch()) << s.toStdString() << apply.text();
        EXPECT_LT(a.capturedStart(), t.capturedStart()) << s.toStdString();
    }

    // The same list again: nothing to change, nothing sent.
    AclRun again(dir.path(), broker, {"apply", path(QStringLiteral("site.csv"))});
    ASSERT_EQ(again.finish(), 0) << again.text();
    EXPECT_EQ(again.out().count(" 0 to add, 0 to remove, 0 to change, "), 4) << again.text();
    EXPECT_TRUE(again.out().endsWith("nothing to change\n")) << again.text();

    // A card all four doors hold, revoked everywhere: gone from all four.
    AclRun revoke(dir.path(), broker, {"revoke", "0D:00202"});
    ASSERT_EQ(revoke.finish(), 0) << revoke.text();
    for (const QString& s : serials) {
        expected[s].erase(Card("0D:00202"));
        EXPECT_TRUE(revoke.out().contains(s + " Controller #" + s + ": taken")) << revoke.text();
    }
    EXPECT_TRUE(holds(serials));

    // Read back: the list without the revoked card, and compare finds nothing.
    list.replace("0D:00202;Person 102;;;;Y;Y;Y;Y;\r\n", "");
    writeFile(QStringLiteral("site.csv"), list);
    AclRun compare(dir.path(), broker, {"compare", path(QStringLiteral("site.csv"))});
    EXPECT_EQ(compare.finish(), 0) << compare.text();
    EXPECT_EQ(compare.out().count(" 0 to add, 0 to remove, 0 to change, "), 4) << compare.text();
    AclRun exported(dir.path(), broker, {"export", path(QStringLiteral("back.csv"))});
    ASSERT_EQ(exported.finish(), 0) << exported.text();
    const QByteArray back = readFile(QStringLiteral("back.csv"));
    const TSiteCsv got = ParseSiteCardsCsv(std::string_view(back.constData(), back.size()));
    const TSiteCsv want = ParseSiteCardsCsv(std::string_view(list.constData(), list.size()));
    ASSERT_TRUE(got.Errors.empty());
    EXPECT_EQ(got.List.Cards, want.List.Cards);

    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();
}

} // namespace
