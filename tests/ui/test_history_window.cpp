/*
 * Drives the event history window through key presses and mouse clicks and checks its table,
 * labels, door lists, chart and exported file. The fixture first writes four log lines for two
 * controllers, dated March and April 2025. The usual path is to open the window from the main
 * window, type into filter fields found by object name, press Enter and wait for searching() to
 * turn false before the results are read. Filters, sort order and rows carry over from step to
 * step within a test, so the steps cannot be reordered freely.
 */
#include "UiFixture.h"

#include "support/KnownController.h"
#include "support/LogFolder.h"
#include "ui/HistoryChart.h"
#include "ui/frmHistoryU.h"

#include <QTabBar>
#include <QTabWidget>

#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace {

class HistoryWindowTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The entry and the exit name card 0C:12345 and the door line names no card, so a search
        // of this log by card gives 2 events and one by door gives 3. The byte \xFC is Latin-1;
        // the tests expect U+00FC in the table and C3 BC in the export.
        ASSERT_TRUE(WriteLog(
            dir->path(), "00AB", "20250314",
            {"2025/03/14 08:00:00-Access granted on entry, card 0C:12345, J\xFCrgen, Controller "
             "#00AB",
             "2025/03/14 09:00:00-Door left open, Controller #00AB",
             "2025/03/14 18:30:00-Access granted on exit, card 0C:12345, J\xFCrgen, Controller "
             "#00AB"}));
        // The holder, Smith, "Jo", has a comma and quotes of its own. The line gives no serial,
        // only Front, yet the tests expect it under door 1A2B.
        ASSERT_TRUE(WriteLog(dir->path(), "1A2B", "20250401",
                             {"2025/04/01 07:00:00-Access granted on entry, card 0C:12345, "
                              "Smith, \"Jo\", Front"}));
    }

    // Opens the window as the operator does, with Ctrl+F in the main window.
    QWidget* openHistory() {
        showWindow();
        activateMain();
        QTest::keyClick(frmMain, Qt::Key_F, Qt::ControlModifier);
        auto* window = frmMain->findChild<QWidget*>(QStringLiteral("frmHistory"));
        if (window != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    // Shortcuts go to the active window.
    void activateMain() {
        frmMain->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frmMain));
    }

    // Finds a widget by object name and class; both must match. EXPECT_NE lets the test run on, so
    // the name is printed before the null pointer reaches the caller.
    template <class W> W* in(QWidget* window, const char* name) {
        auto* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Types a filter into a field in place of what it holds.
    void type(QWidget* window, const char* field, const QString& text) {
        auto* edit = in<QLineEdit>(window, field);
        edit->selectAll();
        // With an empty text keyClicks sends nothing, so this Delete is what empties the field.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Types a filter into a field, presses Enter there and waits for the search to end.
    QString search(QWidget* window, const char* field, const QString& text) {
        type(window, field, text);
        QTest::keyClick(in<QLineEdit>(window, field), Qt::Key_Return);
        auto* history = static_cast<TfrmHistory*>(window);
        // qWaitFor keeps the event loop running while it polls. The label is read after that,
        // because until then it need not show this search's count.
        EXPECT_TRUE(QTest::qWaitFor([history] { return !history->searching(); }));
        return in<QLabel>(window, "lblCount")->text();
    }

    QStringList column(QWidget* window, int c) {
        auto* table = in<QTableView>(window, "sgEvents");
        QStringList texts;
        // Reads from the view's own model, so the texts come in the order the table shows, after a
        // click on a header too.
        for (int r = 0; r < table->model()->rowCount(); ++r)
            texts << table->model()->index(r, c).data().toString();
        return texts;
    }
};

// As a door administrator reads it: doors by name with the serial, chosen by name; kinds in
// words that tell an alarm's start from its end; the counts per door and day as a chart.
TEST_F(HistoryWindowTest, DoorsByNameKindsInWordsAndTheChart) {
    StoreKnownController(dir->path(), 0x00AB, [](TSystemRec& r) { r.Name.set("Front"); });
    StoreKnownController(dir->path(), 0x1A2B, [](TSystemRec& r) { r.Name.set("Store"); });
    showWindow();
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n");
    activateMain();
    QTest::keyClick(frmMain, Qt::Key_F, Qt::ControlModifier);
    auto* window = frmMain->findChild<TfrmHistory*>(QStringLiteral("frmHistory"));
    ASSERT_NE(window, nullptr);
    // Opening the window starts a search of its own for today's events; it has to end before the
    // filters are changed, or the waits further down could end on the wrong search.
    ASSERT_TRUE(QTest::qWaitFor([window] { return !window->searching(); }));
    type(window, "edFrom", QStringLiteral("2025-03-01"));
    type(window, "edTo", QStringLiteral("2025-04-30"));

    // The store, chosen from the list of doors by its name.
    auto* doors = in<QComboBox>(window, "cbDoors");
    EXPECT_EQ(doors->itemText(1), QStringLiteral("00AB Front"));
    QTest::keyClick(doors, Qt::Key_End);
    EXPECT_EQ(in<QLineEdit>(window, "edControllers")->text(), QStringLiteral("Store"));
    EXPECT_EQ(search(window, "edText", QString()), QStringLiteral("1 event"));
    EXPECT_EQ(column(window, 1), QStringList{"1A2B Store"});

    // A name typed in any case does as well.
    EXPECT_EQ(search(window, "edControllers", QStringLiteral("front")), QStringLiteral("3 events"));
    EXPECT_EQ(
        column(window, 2),
        QStringList({"Access granted", "Alarm start: door forced or left open", "Access granted"}));

    // The chart: the front door's day.
    auto* tabs = in<QTabWidget>(window, "tbViews");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    auto* chart = in<THistoryChart>(window, "chHistory");
    ASSERT_TRUE(chart->isVisible());
    // Counted from the three rows just found: entry and exit are the 2 granted, the door left open
    // is the 1 alarm, and 14 March is the 1 day.
    EXPECT_EQ(in<QLabel>(window, "lblTotals")->text(),
              QStringLiteral("2 granted, 0 denied, 1 alarm(s) over 1 day(s)"));
    EXPECT_TRUE(in<QPushButton>(window, "btExportChart")->isEnabled());
    const QString shot = QString::fromStdString(::testing::TempDir()) + "tarvik-history-chart.png";
    EXPECT_TRUE(window->grab().save(shot));
    RecordProperty("screenshot", shot.toStdString());

    auto* chartDoor = in<QComboBox>(window, "cbChartDoor");
    EXPECT_EQ(chartDoor->count(), 3);
    QTest::keyClick(chartDoor, Qt::Key_End);
    EXPECT_EQ(chartDoor->currentText(), QStringLiteral("1A2B Store"));
    EXPECT_EQ(in<QLabel>(window, "lblTotals")->text(),
              QStringLiteral("No access and no alarm in the rows found"));
}

TEST_F(HistoryWindowTest, OpensBesideTheRunningProgram) {
    showWindow();
    QTest::mouseClick(frmMain->History_Button, Qt::LeftButton);
    auto* window = frmMain->findChild<QWidget*>(QStringLiteral("frmHistory"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Event history"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(session->Running());

    // Ctrl+F again brings the same window back.
    window->hide();
    activateMain();
    QTest::keyClick(frmMain, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window->isVisible());
    // findChildren counts hidden windows as well, so a size of 1 means Ctrl+F made no second one.
    EXPECT_EQ(frmMain->findChildren<TfrmHistory*>().size(), 1);
}

TEST_F(HistoryWindowTest, FindsOneCardAcrossTheMonthAndExportsIt) {
    QWidget* window = openHistory();
    ASSERT_NE(window, nullptr);
    type(window, "edFrom", QStringLiteral("2025-03-01"));
    type(window, "edTo", QStringLiteral("2025-03-31"));
    // The lower-case 0c matches the 0C in the log, and the range ending on 31 March keeps out the
    // April line with the same card.
    EXPECT_EQ(search(window, "edCard", QStringLiteral("0c:12345")), QStringLiteral("2 events"));
    EXPECT_EQ(column(window, 0), QStringList({"2025-03-14 08:00:00", "2025-03-14 18:30:00"}));
    EXPECT_EQ(column(window, 4), QStringList({"J\u00FCrgen", "J\u00FCrgen"}));

    // A click on the Time header sorts the other way round.
    auto* table = in<QTableView>(window, "sgEvents");
    QHeaderView* header = table->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_EQ(column(window, 0), QStringList({"2025-03-14 18:30:00", "2025-03-14 08:00:00"}));

    const QString file = path(QStringLiteral("card.csv"));
    // The handler is set before the click, because the dialog runs inside it: the file is read
    // right after mouseClick returns.
    OnModal([file](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
        dialog->selectFile(file);
        // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
        // through the base still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(in<QPushButton>(window, "btExport"), Qt::LeftButton);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), 0)
        << "movements are closed to other users";
    // The export starts with a UTF-8 byte order mark, ends lines with CR LF and keeps the table's
    // order, newest first after the header click. The Line field is quoted because it contains
    // commas.
    EXPECT_EQ(
        f.readAll(),
        "\xEF\xBB\xBFTime,Controller,Kind,Card,Holder,Line\r\n"
        "2025-03-14 18:30:00,00AB,granted,0C:12345,J\xC3\xBCrgen,\"2025/03/14 18:30:00-Access "
        "granted on exit, card 0C:12345, J\xC3\xBCrgen, Controller #00AB\"\r\n"
        "2025-03-14 08:00:00,00AB,granted,0C:12345,J\xC3\xBCrgen,\"2025/03/14 08:00:00-Access "
        "granted on entry, card 0C:12345, J\xC3\xBCrgen, Controller #00AB\"\r\n");

    // Without a range: the other controller's April event too, first as the sort is kept.
    in<QLineEdit>(window, "edFrom")->clear();
    in<QLineEdit>(window, "edTo")->clear();
    // The range reaches today, so the table goes on with the logger's new lines.
    EXPECT_EQ(search(window, "edCard", QStringLiteral("0C:12345")),
              QStringLiteral("3 events, following the logs"));
    EXPECT_EQ(column(window, 4).first(), QStringLiteral("Smith, \"Jo\""));
    in<QComboBox>(window, "cbKind")
        ->setCurrentText(QStringLiteral("Alarm start: door forced or left open"));
    EXPECT_EQ(search(window, "edCard", QString()), QStringLiteral("1 event, following the logs"));

    const QString shot = QString::fromStdString(::testing::TempDir()) + "tarvik-history.png";
    EXPECT_TRUE(window->grab().save(shot));
    RecordProperty("screenshot", shot.toStdString());
}

// The window opens on today's events of every controller, the newest in sight, then takes in
// the lines the logger appends; Cancel stops that.
TEST_F(HistoryWindowTest, OpensOnTodaysEventsAndFollowsThem) {
    const QDate today = QDate::currentDate();
    const QByteArray day = today.toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const QByteArray stamp = today.toString(QStringLiteral("yyyy/MM/dd")).toLatin1();
    const QByteArray yesterday = today.addDays(-1).toString(QStringLiteral("yyyyMMdd")).toLatin1();
    // A line from yesterday that must stay out: the 61 rows expected below are the 60 of 00AB and
    // the one of 1A2B.
    ASSERT_TRUE(WriteLog(dir->path(), "00AB", yesterday.constData(),
                         {today.addDays(-1).toString(QStringLiteral("yyyy/MM/dd")).toLatin1() +
                          " 12:00:00-Door left open, Controller #00AB"}));
    QList<QByteArray> lines;
    // One line every ten minutes: i = 0 gives 00:00, and i = 59 gives 59 / 6 = 9 and 59 % 6 * 10 =
    // 50, so 09:50. The 09:55:30 line of 1A2B therefore sorts last.
    for (int i = 0; i < 60; ++i)
        lines << stamp + QStringLiteral(" %1:%2:00-Door left open, Controller #00AB")
                             .arg(i / 6, 2, 10, QChar('0'))
                             .arg(i % 6 * 10, 2, 10, QChar('0'))
                             .toLatin1();
    for (const QByteArray& line : lines)
        ASSERT_TRUE(WriteLog(dir->path(), "00AB", day.constData(), {line}));
    ASSERT_TRUE(WriteLog(dir->path(), "1A2B", day.constData(),
                         {stamp + " 09:55:30-Unit Power Up!, Front"}));

    QWidget* window = openHistory();
    ASSERT_NE(window, nullptr);
    auto* history = static_cast<TfrmHistory*>(window);
    auto* table = in<QTableView>(window, "sgEvents");
    EXPECT_TRUE(QTest::qWaitFor([history] { return history->following(); }));
    EXPECT_TRUE(QTest::qWaitFor([table] { return table->model()->rowCount() == 61; }));
    EXPECT_EQ(in<QLineEdit>(window, "edFrom")->text(), today.toString(Qt::ISODate));
    QStringList times = column(window, 0);
    EXPECT_EQ(times.first(), today.toString(QStringLiteral("yyyy-MM-dd 00:00:00")));
    EXPECT_EQ(times.last(), today.toString(QStringLiteral("yyyy-MM-dd 09:55:30")));
    EXPECT_EQ(column(window, 1).last(), QStringLiteral("1A2B"));
    // Looks up the last row at each call, so it can be used again once the table has grown.
    // contains() wants the whole cell in the viewport.
    auto lastInSight = [table] {
        const QModelIndex last = table->model()->index(table->model()->rowCount() - 1, 0);
        return table->viewport()->rect().contains(table->visualRect(last));
    };
    EXPECT_TRUE(lastInSight());
    // Compared by its start, since the label has further words while the window follows the logs;
    // after Cancel the bare count is left.
    EXPECT_TRUE(in<QLabel>(window, "lblCount")->text().startsWith(QStringLiteral("61 events")));

    ASSERT_TRUE(WriteLog(dir->path(), "1A2B", day.constData(),
                         {stamp + " 10:00:00-Door left open, Front"}));
    EXPECT_TRUE(QTest::qWaitFor([table] { return table->model()->rowCount() == 62; }));
    EXPECT_EQ(column(window, 0).last(), today.toString(QStringLiteral("yyyy-MM-dd 10:00:00")));
    EXPECT_TRUE(lastInSight());

    QTest::mouseClick(in<QPushButton>(window, "btCancel"), Qt::LeftButton);
    EXPECT_FALSE(history->following());
    EXPECT_FALSE(in<QPushButton>(window, "btCancel")->isEnabled());
    EXPECT_EQ(in<QLabel>(window, "lblCount")->text(), QStringLiteral("62 events"));
}

// Whatever is planted in Logs/ is named under the table.
TEST_F(HistoryWindowTest, NamesWhatItSkips) {
    const QString link = path(QStringLiteral("Logs/00AB/20250315.log"));
    // The name is that of a log for 15 March, within the range searched, but reading /dev/zero
    // never reaches an end. The 3 events show that the entry is passed over and the real logs are
    // still read.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), link));
    QWidget* window = openHistory();
    ASSERT_NE(window, nullptr);
    type(window, "edFrom", QStringLiteral("2025-03-01"));
    type(window, "edTo", QStringLiteral("2025-04-30"));
    EXPECT_EQ(search(window, "edCard", QStringLiteral("0C:12345")), QStringLiteral("3 events"));
    EXPECT_EQ(in<QLabel>(window, "lblSkipped")->text(), link + ": not a regular file, skipped");
    EXPECT_TRUE(in<QLabel>(window, "lblSkipped")->isVisible());
}

TEST_F(HistoryWindowTest, ABadFilterIsNamed) {
    QWidget* window = openHistory();
    ASSERT_NE(window, nullptr);
    // Each message quotes the part that is wrong: of "00AB 12345" it names 12345, and 2025-13-01
    // has the right shape but no such month.
    const struct {
        const char* field;
        const char* text;
        const char* message;
    } cases[] = {
        {"edFrom", "14.03.2025", "From '14.03.2025': not yyyy-mm-dd"},
        {"edTo", "2025-13-01", "To '2025-13-01': not yyyy-mm-dd"},
        {"edControllers", "00AB 12345", "Doors '12345': not 1 to 4 hexadecimal digits"},
        {"edCard", "0C:99999", "Card '0C:99999': not a card text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        QString message;
        ReadMessageBox(message);
        search(window, c.field, QString::fromLatin1(c.text));
        EXPECT_TRUE(message.startsWith(QString::fromLatin1(c.message))) << message.toStdString();
        // Emptied so that the next case meets its own error and not this one.
        in<QLineEdit>(window, c.field)->clear();
    }
}

} // namespace
