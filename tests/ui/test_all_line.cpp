#include "LineWindows.h"

#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableView>

namespace {

// The windows serving every controller of the list, on a pseudo-terminal against tarvik-sim
// with three controllers known from an earlier run.
class AllLine : public LineWindows {
protected:
    void SetUp() override {
        LineWindows::SetUp();
        for (const std::uint16_t serial : {0x00AB, 0x1A2B, 0x2C3D})
            StoreKnownController(dir.path(), serial);
        sim = std::make_unique<SimProcess>(QStringList{"00AB", "1A2B", "2C3D", "--write-ini",
                                                       QDir(dir.path()).filePath("tarvik.ini")});
        ASSERT_FALSE(sim->device().isEmpty());
        writeCtrls("00AB\r\n1A2B\r\n2C3D\r\n");
        // Different counts, so that the status bar tells whose pointers it shows.
        queueEvents("00AB", 1);
        queueEvents("1A2B", 2);
        queueEvents("2C3D", 3);

        openWindows(true);
    }

    // Door-forced events, a second apart, on the day ten days before the clock's.
    void queueEvents(const QString& serial, int count) {
        for (int i = 0; i < count; ++i, ++m_second) {
            const QString t = QStringLiteral("T09:26:%1").arg(m_second, 2, 10, QLatin1Char('0'));
            ASSERT_EQ(sim->command("event " + serial + " b 00:00000 " +
                                   day.toString(QStringLiteral("yyyy-MM-dd")) + t),
                      "ok");
            expected[serial] +=
                day.toString(QStringLiteral("yyyy/MM/dd")).toLatin1() +
                QStringLiteral(" 09:26:%1").arg(m_second, 2, 10, QLatin1Char('0')).toLatin1() +
                "-Door forced open, Controller #" + serial.toLatin1() + "\r\n";
        }
    }
    QByteArray logOf(const QString& serial) const {
        QFile f(QDir(dir.path())
                    .filePath("Logs/" + serial + "/" + day.toString(QStringLiteral("yyyyMMdd")) +
                              ".log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool allLogged() const {
        return std::all_of(expected.begin(), expected.end(),
                           [this](const auto& e) { return logOf(e.first) == e.second; });
    }

    QString sysLogs() const { return frmMain->memSysLogs->toPlainText(); }
    QStringList listed() const {
        QStringList lines;
        const QAbstractItemModel* m = frmMain->lbEvents->model();
        for (int r = 0; r < m->rowCount(); ++r)
            lines << m->index(r, 0).data().toString();
        return lines;
    }

    const QDate day = clock.now().date().addDays(-10);
    std::map<QString, QByteArray> expected;

private:
    int m_second = 1;
};

TEST_F(AllLine, EveryControllerIsLoggedAndTheSelectionMovesOnlyTheDialogs) {
    ASSERT_TRUE(runUntil([this] { return allLogged() && rec().Online == 1; }))
        << sysLogs().toStdString();
    EXPECT_EQ(listed().filter(QStringLiteral("Door forced open")).size(), 6)
        << listed().join('\n').toStdString();
    // The selected controller's messages stand as they are; the others say whose they are.
    EXPECT_TRUE(sysLogs().contains(QRegularExpression("^\\S+ \\S+ Serial Number discovered:00AB$",
                                                      QRegularExpression::MultilineOption)));
    for (const char* serial : {"1A2B", "2C3D"})
        EXPECT_TRUE(sysLogs().contains(QRegularExpression(
            QStringLiteral("^%1: \\S+ \\S+ Serial Number discovered:%1$").arg(serial),
            QRegularExpression::MultilineOption)))
            << sysLogs().toStdString();

    // Select the third controller: the dialogs and the status bar follow it.
    OnModal([this](QWidget* w) {
        ASSERT_EQ(w, frmSelCtrl);
        frmSelCtrl->SetItemIndex(2);
        frmSelCtrl->accept();
    });
    QTest::mouseClick(frmMain->SelectCTRL_Button, Qt::LeftButton);
    ASSERT_TRUE(runUntil([this] {
        return rec().Serial == 0x2C3D && rec().Online == 1 && frmComms->Busy() == 0 &&
               frmMain->StatusBar->currentMessage() == "In: 3  Out: 3";
    })) << frmMain->StatusBar->currentMessage().toStdString();
    // The offscreen platform has no window manager to give the activation back.
    frmMain->activateWindow();
    ASSERT_TRUE(WaitActive(frmMain));

    QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
    ASSERT_TRUE(WaitActive(users));
    auto* grid = users->findChild<TStringGrid*>(QStringLiteral("sgUsers"));
    ClickCell(grid, 1, 4);
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClicks(users->findChild<TMaskEdit*>(QStringLiteral("edCard")), "ab00042");
    QTest::keyClick(users->findChild<TMaskEdit*>(QStringLiteral("edCard")), Qt::Key_Return);
    QTest::mouseClick(users->findChild<QPushButton*>(QStringLiteral("btOK")), Qt::LeftButton);
    ASSERT_TRUE(runUntil([this] { return !AnySendPending(rec()) && frmComms->Busy() == 0; }));
    EXPECT_EQ(sim->dump("2C3D").cards, (std::map<int, std::uint32_t>{{3, 0xAB002A01u}}));
    EXPECT_TRUE(sim->dump("00AB").cards.empty());
    EXPECT_TRUE(sim->dump("1A2B").cards.empty());

    // Every controller keeps its bus index and goes on logging, each event once.
    queueEvents("00AB", 1);
    queueEvents("1A2B", 1);
    queueEvents("2C3D", 1);
    ASSERT_TRUE(runUntil([this] { return allLogged(); }))
        << logOf("00AB").toStdString() << logOf("2C3D").toStdString();
    EXPECT_EQ(sim->dump("00AB").bus, 1);
    EXPECT_EQ(sim->dump("1A2B").bus, 2);
    EXPECT_EQ(sim->dump("2C3D").bus, 3);
    // The controller that the selection did not touch was found once.
    EXPECT_EQ(sysLogs().count(QStringLiteral("Serial Number discovered:1A2B")), 1)
        << sysLogs().toStdString();
    EXPECT_TRUE(sysLogs().contains(QRegularExpression(
        "^00AB: \\S+ \\S+ Serial Number discovered:00AB$", QRegularExpression::MultilineOption)));
}

} // namespace
