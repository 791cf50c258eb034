/*
 * Drives an operator's history searches in a window that is attached to a logger over MQTT, and
 * compares what the grid shows with a direct search of the log files. SetUp writes two
 * controllers' logs to a temporary folder, starts a command handler on that folder and a
 * client-side site on the same broker, and attaches the windows to the site. The test then works
 * through openHistory, which confirms the controller dialog and opens the History window. Expected
 * rows come from local, shown rows from column, and done has to succeed between starting a search
 * and reading its result.
 */
#include "UiFixture.h"

#include "engine/ClockReset.h"
#include "engine/LineSession.h"
#include "events/HistoryFiles.h"
#include "events/HistoryScan.h"
#include "net/client/RemoteSite.h"
#include "net/logger/CommandHandler.h"
#include "support/BrokerClient.h"
#include "support/OperatorInput.h"
#include "ui/Windows.h"
#include "ui/frmHistoryU.h"
#include "ui/frmMainU.h"

#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QListWidget>
#include <QTableView>

namespace {

// Log lines start with the date in this slash form, while the filter fields of the window take ISO
// dates.
QByteArray DayOf(const QDate& date) {
    return date.toString(QStringLiteral("yyyy/MM/dd")).toLatin1();
}

// A logger of two controllers that answers on a real broker (its command handler on a folder of
// logs), and a window attached to it through the broker: its History asks the logger.
class AttachedHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker.running()) << broker.log().toStdString();
        const QDate today = QDate::currentDate();
        // More than one page of today's lines, and a holder in Windows-1252 (0xEB: ë).
        QByteArray lines;
        // One line every 30 seconds from midnight, so the 1200 lines end at 09:59:30. Every fourth
        // is a denial, 300 in all. Of the 400 lines with i % 3 == 1, 100 are denials, which leaves
        // 300 grants for card 12341; the search count in the test rests on this.
        for (int i = 0; i < 1200; ++i)
            lines +=
                DayOf(today) + QTime(0, 0).addSecs(i * 30).toString(" hh:mm:ss").toLatin1() +
                (i % 4 == 0 ? "-Access deny on entry, card 0C:00099 unknow, Front door\r\n"
                            : "-Access granted on entry, card 0C:1234" + QByteArray::number(i % 3) +
                                  (i % 3 == 1 ? ", Zo\xEB" : ", Ann Lee") + ", Front door\r\n");
        writeLog("00AB", today, lines);
        writeLog("00CD", today.addDays(-1),
                 DayOf(today.addDays(-1)) +
                     " 18:00:00-Access granted on exit, card 0C:12341, Zo\xEB, Gate\r\n" +
                     DayOf(today.addDays(-1)) + " 18:05:00-Door forced open, Gate\r\n");

        session = std::make_unique<TLineSession>(clock, logs.path(), kDefaultDailyClockTime);
        handler = std::make_unique<TCommandHandler>(logger, *session, QStringLiteral("s1"));
        logger.Start();
        ASSERT_TRUE(QTest::qWaitFor([this] { return logger.Connected(); }, 5000));
        // These statuses go out before the site starts, so the site can learn them only if the
        // broker retains them.
        logger.Publish("tarvik/s1/status", "online", 1, true);
        logger.Publish("tarvik/s1/00AB/status",
                       R"({"state":"online","serial":"00AB","controller":"Front door",)"
                       R"("position":0})",
                       1, true);
        logger.Publish("tarvik/s1/00CD/status",
                       R"({"state":"online","serial":"00CD","controller":"Gate","position":1})", 1,
                       true);

        SiteSettings s;
        s.enabled = true;
        s.mqtt = ClientOf(broker);
        s.site = QStringLiteral("s1");
        site = std::make_unique<TRemoteSite>(s);
        // The attached windows get a folder of their own, not the logger's, so rows in the grid
        // cannot come from reading the log files directly.
        windows = TWindows::Attached(clock, own.path(), *site);
        site->Start();
    }
    void TearDown() override {
        // The windows refer to the site, and the handler to the logger and the session, so users
        // go before what they use. The logger is stopped once its handler is gone.
        windows.reset();
        site.reset();
        handler.reset();
        logger.Stop();
    }

    // Writes the bytes unconverted to Logs/<serial>/<yyyyMMdd>.log, so that 0xEB stays a single
    // byte on disk.
    void writeLog(const char* serial, const QDate& day, const QByteArray& bytes) {
        const QString folder = logs.filePath(QStringLiteral("Logs/") + serial);
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile f(folder + '/' + day.toString(QStringLiteral("yyyyMMdd")) + ".log");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The operator picks 00AB, then clicks History.
    TfrmHistory* openHistory() {
        bool chosen = false;
        // The modal handler is set up before main.show(), because the dialog comes up while the
        // window is starting. It clicks no row, so Button1 confirms the list's own selection. If
        // the two controllers do not arrive, the ASSERT leaves the lambda with chosen still false
        // and the wait below fails.
        OnModal([&chosen](QWidget* dialog) {
            auto* list = Named<QListWidget>(dialog, "ListBox1");
            ASSERT_TRUE(QTest::qWaitFor([list] { return list->count() == 2; }, 5000));
            QTest::mouseClick(Named<QPushButton>(dialog, "Button1"), Qt::LeftButton);
            chosen = true;
        });
        TfrmMain& main = *windows->main;
        main.show();
        // A function that returns a value cannot use ASSERT, hence EXPECT here; the caller has to
        // check the returned pointer for null.
        EXPECT_TRUE(QTest::qWaitFor([&] { return chosen && site->LoggerUp(); }, 5000));
        EXPECT_TRUE(main.History_Button->isEnabled());
        QTest::mouseClick(main.History_Button, Qt::LeftButton);
        auto* history = main.findChild<TfrmHistory*>(QStringLiteral("frmHistory"));
        if (history != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(history));
        }
        return history;
    }

    // What the logs hold for the filters, as the local window would show them.
    QStringList local(const HistoryQueryTexts& texts) const {
        QStringList lines;
        // Runs the query parser and search straight on the logger's folder, without broker or
        // window, and gives the line texts in the order the search reports them.
        SearchHistory(logs.path(), ParseHistoryQuery(texts).query,
                      [&lines](const HistoryRow& row) { lines << LogLineText(row.line); });
        return lines;
    }
    static QStringList column(TfrmHistory* history, int c) {
        QStringList texts;
        const QAbstractItemModel* model = history->sgEvents->model();
        for (int r = 0; r < model->rowCount(); ++r)
            texts << model->index(r, c).data().toString();
        return texts;
    }
    static bool done(TfrmHistory* history) {
        return QTest::qWaitFor([history] { return !history->searching(); }, 10000);
    }

    // Declared first because the logger's initializer needs it, and destroyed last, after every
    // client that connects to it.
    BrokerProcess broker;
    QTemporaryDir logs; // the logger's working folder
    QTemporaryDir own;  // the window's
    FixedClock clock{QDateTime::currentDateTime()};
    std::unique_ptr<TLineSession> session;
    TMqttClient logger{ClientOf(broker)};
    std::unique_ptr<TCommandHandler> handler;
    std::unique_ptr<TRemoteSite> site;
    std::unique_ptr<TWindows> windows;
};

TEST_F(AttachedHistoryTest, TheHistoryWindowSearchesTheLoggersLogsThroughTheBroker) {
    TfrmHistory* history = openHistory();
    ASSERT_NE(history, nullptr);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);

    // It opens on today's events of every controller: two pages of the logger's answers.
    ASSERT_TRUE(done(history));
    // With only the start date filled in, all 1200 lines of today are expected; yesterday's two
    // lines of 00CD stay out.
    EXPECT_EQ(column(history, 5), local({today, {}, {}, {}, {}, {}, {}}));
    EXPECT_EQ(history->lblCount->text(), QStringLiteral("1200 events, following the logs"));

    // The operator types a card and a range and picks a kind, as in a local window.
    TypeInto(history->edFrom, yesterday);
    TypeInto(history->edTo, today);
    TypeInto(history->edCard, QStringLiteral("0c:12341"));
    // Tab moves from card to holder to kind, and the check on the focus makes sure that the Down
    // keys below reach the combo box.
    QTest::keyClick(history->edCard, Qt::Key_Tab);
    QTest::keyClick(history->edHolder, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), history->cbKind);
    // The index test ends the loop at the last entry, so a missing kind fails the ASSERT below
    // instead of looping forever.
    while (history->cbKind->currentText() != QLatin1String("Access granted") &&
           history->cbKind->currentIndex() < history->cbKind->count() - 1)
        QTest::keyClick(history->cbKind, Qt::Key_Down);
    ASSERT_EQ(history->cbKind->currentText(), QStringLiteral("Access granted"));
    QTest::mouseClick(history->btSearch, Qt::LeftButton);
    ASSERT_TRUE(done(history));
    const QStringList expected = local(
        {yesterday, today, {}, QStringLiteral("0C:12341"), {}, QStringLiteral("granted"), {}});
    // 300 grants of today plus the one at the Gate yesterday. The card was typed as 0c:12341 and
    // is looked up here as 0C:12341, so letter case must not matter.
    ASSERT_EQ(expected.size(), 301);
    EXPECT_EQ(column(history, 5), expected);
    // Both controllers, the holder read from the logger's Windows-1252 log.
    EXPECT_EQ(column(history, 1).front(), QStringLiteral("00CD Gate"));
    EXPECT_EQ(column(history, 4).front(), QStringLiteral("Zo\u00EB"));
    EXPECT_EQ(column(history, 1).back(), QStringLiteral("00AB Front door"));

    // Its range reaches today: a matching event the logger publishes now is added, another not.
    const QString now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    // Event payloads are JSON in UTF-8, unlike the log files, and are sent with false as the last
    // argument because they are live events, not lasting states.
    logger.Publish("tarvik/s1/00AB/event",
                   QStringLiteral(R"({"id":"n1","line":"%1-Access granted on entry, card )"
                                  R"(0C:12341, Zoë, Front door"})")
                       .arg(now)
                       .toUtf8(),
                   1, false);
    logger.Publish("tarvik/s1/00AB/event",
                   QStringLiteral(R"({"id":"n2","line":"%1-Access granted on entry, card )"
                                  R"(0C:12340, Ann Lee, Front door"})")
                       .arg(now)
                       .toUtf8(),
                   1, false);
    EXPECT_TRUE(
        QTest::qWaitFor([history] { return history->sgEvents->model()->rowCount() == 302; }, 5000));
    // The second event has card 12340 and must not be added. Without this pause the count could be
    // checked before that event has arrived.
    QTest::qWait(200);
    EXPECT_EQ(history->sgEvents->model()->rowCount(), 302);
    EXPECT_EQ(history->lblCount->text(), QStringLiteral("302 events, following the logs"));

    // A day with nothing to find.
    TypeInto(history->edFrom, QStringLiteral("2020-01-01"));
    TypeInto(history->edTo, QStringLiteral("2020-01-31"));
    // Return in the edit starts the search without the button. The range ended in the past, so the
    // count comes without the words about following the logs.
    QTest::keyClick(history->edTo, Qt::Key_Return);
    ASSERT_TRUE(done(history));
    EXPECT_EQ(history->lblCount->text(), QStringLiteral("0 events"));

    // The card and kind filters are left as they were; the holder is given as a lower-case
    // fragment of the name. The picture is taken of this result, and just its saving is checked.
    TypeInto(history->edTo, QString());
    TypeInto(history->edFrom, yesterday);
    TypeInto(history->edHolder, QStringLiteral("zo"));
    QTest::keyClick(history->edHolder, Qt::Key_Return);
    ASSERT_TRUE(done(history));
    history->resize(900, 420);
    EXPECT_TRUE(history->grab().save(QString::fromStdString(::testing::TempDir()) +
                                     "attached-history.png"));
}

} // namespace
