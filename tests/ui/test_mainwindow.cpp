/*
 * Tests the main window and its event list, and the command that opens a settings file in an
 * editor. For the window, a test puts raw text into the queues of frmComms, with each entry ended
 * by a bar, and calls session->DrainAll(), which moves the entries into the log and the two panes;
 * or it emits a signal of frmComms and reads the widgets. TEventListModel is checked without a
 * window against a sorted vector, using random lines from fixed seeds. The editor tests point
 * VISUAL at a script that writes down its arguments.
 */
#include "UiFixture.h"

#include "data/IoError.h"
#include "data/SystemFile.h"
#include "ui/ConfigEditor.h"
#include "ui/EventListModel.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <random>

namespace {

TEST_F(UiTest, LayoutFollowsTheDesign) {
    // Each rectangle is x, y, width, height. The text is compared for buttons and labels alone, so
    // the others have none. lbEvents is 1097 wide in a window of 845, so its right part lies
    // outside.
    const std::vector<std::tuple<const char*, QRect, QString>> table = {
        {"lbEvents", {0, 0, 1097, 363}, {}},
        {"memSysLogs", {0, 378, 586, 158}, {}},
        {"lblShowComms", {599, 378, 88, 13}, "Communicating"},
        {"EditCOM_Button", {599, 410, 113, 38}, "Edit COM port"},
        {"EditCTRL_Button", {599, 450, 113, 38}, "Edit CTRL"},
        {"Users_Button", {731, 369, 113, 38}, "Users"},
        {"Settings_Button", {731, 410, 113, 38}, "Settings"},
        {"SelectCTRL_Button", {731, 450, 113, 38}, "Select CTRL"},
        {"EXIT_Button", {731, 498, 113, 38}, "Exit"},
        {"History_Button", {599, 498, 113, 38}, "History"},
        {"StatusBar", {0, 553, 845, 19}, {}},
    };
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frmMain));
    EXPECT_EQ(frmMain->size(), QSize(845, 572));
    EXPECT_EQ(frmMain->minimumSize(), frmMain->maximumSize());
    EXPECT_EQ(frmMain->windowTitle(), QStringLiteral("Tarvik Access Administrator Ver. "));
    EXPECT_EQ(frmMain->font().pixelSize(), 11);
    EXPECT_TRUE(frmMain->font().bold());
    for (const auto& [name, rect, text] : table) {
        SCOPED_TRACE(name);
        QWidget* w = Named(frmMain, name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), rect);
        EXPECT_TRUE(w->isVisible());
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), text);
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text(), text);
        }
    }
    EXPECT_EQ(TLineSession::kLogTmrInterval, 200);
    EXPECT_TRUE(session->Running());
    EXPECT_TRUE(frmMain->memSysLogs->isReadOnly());
    EXPECT_EQ(frmMain->memSysLogs->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    const QString shot = QString::fromStdString(::testing::TempDir()) + "tarvik-main-window.png";
    EXPECT_TRUE(frmMain->grab().save(shot));
    RecordProperty("screenshot", shot.toStdString());
}

// Tab and Shift+Tab go round the controls in their order, through a list that has lines.
TEST_F(UiTest, TabGoesThroughTheControlsInTheirOrder) {
    showWindow();
    // Three rows give Tab something to move through if the list kept the key for itself; the check
    // at the end wants the current row still at 2, the last.
    frmComms->EventQueue() =
        "@2025/03/14 09:26:53-a|@2025/03/14 09:26:54-b|@2025/03/14 09:26:55-c|";
    session->DrainAll();
    frmMain->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frmMain));
    std::vector<QWidget*> order;
    for (const char* name :
         {"memSysLogs", "Settings_Button", "Users_Button", "EXIT_Button", "History_Button",
          "lbEvents", "SelectCTRL_Button", "EditCTRL_Button", "EditCOM_Button", "memSysLogs"})
        order.push_back(Named(frmMain, name));
    EXPECT_EQ(QApplication::focusWidget(), order[0]);
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "after " << i << " tabs";
    }
    // Counts down without an unsigned index passing below zero: the size is 10, so the body first
    // runs with i = 8, the control before the one in focus, and last with i = 0.
    for (std::size_t i = order.size() - 1; i-- > 0;) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "back to " << i;
    }
    EXPECT_EQ(frmMain->lbEvents->currentIndex().row(), 2) << "Tab left the list's line alone";
}

// Enter on a focused button clicks it, whatever the button then opens.
TEST_F(UiTest, EnterClicksTheFocusedButton) {
    const QByteArray oldVisual = qgetenv("VISUAL");
    // The two edit buttons start an editor; the command true does nothing and ends at once.
    qputenv("VISUAL", QByteArrayLiteral("true"));
    for (const char* name : {"EditCOM_Button", "EditCTRL_Button", "Users_Button", "Settings_Button",
                             "SelectCTRL_Button", "History_Button", "EXIT_Button"}) {
        // Qt reports the main key as Key_Return and the one on the number pad as Key_Enter, so
        // both are tried, each after restart() since a click such as Exit closes the window.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(name) + (key == Qt::Key_Return ? " Return" : " Enter"));
            restart();
            showWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(frmMain));
            auto* button = Named<QPushButton>(frmMain, name);
            ASSERT_NE(button, nullptr);
            button->setFocus();
            QSignalSpy clicked(button, &QPushButton::clicked);
            // Whatever modal window the click opens is closed again.
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [] {
                if (QWidget* modal = QApplication::activeModalWidget())
                    modal->close();
            });
            // A modal window runs its own event loop inside keyClick, so no code after that line
            // could close it. The timer fires in that loop and goes on every 10 ms in case a
            // second window follows.
            closer.start(10);
            QTest::keyClick(button, key);
            closer.stop();
            EXPECT_EQ(clicked.count(), 1);
        }
    }
    qputenv("VISUAL", oldVisual);
}

// The selected last line stays in sight: also when a line sorts in above it, so that the
// selected row does not change, and when the list grows longer than the window.
TEST_F(UiTest, EveryDrainScrollsTheLastLineIntoSight) {
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frmMain));
    auto* list = Named<QTableView>(frmMain, "lbEvents");
    ASSERT_NE(list, nullptr);
    emit frmComms->eventsRestarted(true); // "Starting..." sorts after every dated line
    for (int i = 0; i < 60; ++i) {
        frmComms->EventQueue() = QStringLiteral("@2025/03/14 09:%1:00-event|")
                                     .arg(i, 2, 10, QLatin1Char('0'))
                                     .toStdString();
        // Every tenth round adds a line stamped from the clock, 2025.03.14, which sorts to the top
        // because a full stop comes before a slash. Rows are thus added both above and below the
        // dated lines already there.
        if (i % 10 == 9)
            frmComms->EventQueue() += "* Read user X FAILED|";
        session->DrainAll();
        const int last = list->model()->rowCount() - 1;
        ASSERT_EQ(list->currentIndex().row(), last);
        const QRect row = list->visualRect(list->model()->index(last, 0));
        ASSERT_TRUE(list->viewport()->rect().contains(row)) << "after drain " << i;
    }
}

// Dates read "2026/12/15": no glyph of the list's font leaves a wide gap inside a date.
TEST_F(UiTest, DatesInTheListAreDrawnWithoutGaps) {
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frmMain));
    auto* list = Named<QTableView>(frmMain, "lbEvents");
    ASSERT_NE(list, nullptr);
    frmComms->EventQueue() = "@2026/12/15 14:15:00-Access granted on exit|@2026/12/15 14:15:01-z|";
    session->DrainAll(); // the second line is selected; the first is drawn plainly
    const QImage image = list->viewport()->grab().toImage();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    const int dateWidth = list->fontMetrics().horizontalAdvance(QStringLiteral("2026/12/15"));
    std::string columns;
    // Reduces the row to one character per pixel column: # if any pixel in it is darker than grey
    // 160, a full stop if none is.
    for (int x = 0; x < row.width() && x < image.width(); ++x) {
        bool ink = false;
        for (int y = row.top(); y <= row.bottom() && y < image.height(); ++y)
            ink = ink || qGray(image.pixel(x, y)) < 160;
        columns += ink ? '#' : '.';
    }
    const std::size_t first = columns.find('#');
    ASSERT_NE(first, std::string::npos);
    // The date starts at the first inked column. Two columns less than its width are taken, to
    // keep the space after the date out. Three blank columns in a row fail: "#..#" passes, "#...#"
    // does not.
    const std::string date = columns.substr(first, static_cast<std::size_t>(dateWidth) - 2);
    EXPECT_EQ(date.find("..."), std::string::npos) << date;
}

TEST_F(UiTest, EngineReportsShowInTheWindow) {
    emit frmComms->statusText(QStringLiteral("In: 3  Out: 2"));
    EXPECT_EQ(frmMain->StatusBar->currentMessage(), QStringLiteral("In: 3  Out: 2"));

    emit frmComms->commsBusy(true);
    EXPECT_EQ(frmMain->lblShowComms->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    emit frmComms->commsBusy(false);
    EXPECT_EQ(frmMain->lblShowComms->palette().color(QPalette::WindowText), QColor(128, 128, 128));

    frmMain->memSysLogs->appendPlainText(QStringLiteral("old"));
    emit frmComms->clearSysLogs();
    EXPECT_TRUE(frmMain->memSysLogs->toPlainText().isEmpty());

    frmMain->lbEventsItems->add("old");
    // true clears the list and puts in the one line Starting..., which is not logged, as no Logs
    // folder appears; false leaves the list empty.
    emit frmComms->eventsRestarted(true);
    ASSERT_EQ(frmMain->lbEventsItems->rowCount(), 1);
    EXPECT_EQ(frmMain->lbEventsItems->line(0), "Starting...");
    EXPECT_EQ(frmMain->lbEvents->currentIndex().row(), 0);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Logs"))));
    emit frmComms->eventsRestarted(false);
    EXPECT_EQ(frmMain->lbEventsItems->rowCount(), 0);

    // The box opens after the step that failed, not inside it.
    QString error;
    ReadMessageBox(error);
    emit frmComms->errorReport(QStringLiteral("Systems/00AB.sdf: Disk full"));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&error] { return !error.isEmpty(); }));
    EXPECT_EQ(error, QStringLiteral("Systems/00AB.sdf: Disk full"));
}

TEST_F(UiTest, DrainFillsTheSortedListAndSelectsItsLastLine) {
    rec().Serial = 0x00AB;
    // An entry with @ brings its own time and loses the mark. One with * is stamped from the
    // clock, with full stops in the list and day first in the system pane. The list sorts them, so
    // the FAILED line comes out on top.
    frmComms->EventQueue() = "@2025/03/14 09:26:55-b|@2025/03/14 09:26:53-a|* Read user X FAILED|";
    frmComms->SysQueue() = "*Data set|";
    session->DrainAll();

    const QAbstractItemModel* m = frmMain->lbEvents->model();
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_EQ(m->index(0, 0).data().toString(), "2025.03.14 10:00:00  Read user X FAILED");
    EXPECT_EQ(m->index(1, 0).data().toString(), "2025/03/14 09:26:53-a");
    EXPECT_EQ(m->index(2, 0).data().toString(), "2025/03/14 09:26:55-b");
    EXPECT_EQ(frmMain->lbEvents->currentIndex().row(), 2);
    EXPECT_EQ(frmMain->memSysLogs->toPlainText(), "14.03.2025 10:00:00 Data set");
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Logs/00AB/20250314.log"))));

    // A tick that adds nothing leaves the operator's own selection alone.
    frmMain->lbEvents->setCurrentIndex(m->index(0, 0));
    session->DrainAll();
    EXPECT_EQ(frmMain->lbEvents->currentIndex().row(), 0);
    // Another line selects the last one again, even when it sorts before it.
    frmComms->EventQueue() = "@2025/03/14 09:26:54-c|";
    session->DrainAll();
    // The new line goes between a and b, at row 2; the selection goes to row 3, which is b.
    EXPECT_EQ(frmMain->lbEvents->currentIndex().row(), 3);
}

// The window shows a log outage once, in the system pane and in one error box; the event shows
// when it is written.
TEST_F(UiTest, ALineThatCannotBeLoggedShowsWhenItIsWritten) {
    // A plain file in the place of the folder makes the log impossible to write, as no folder of
    // that name can be made.
    writeFile(QStringLiteral("Logs"), "not a folder");
    frmComms->EventQueue() = "@2025/03/14 09:26:53-a|";
    QSignalSpy failed(session, &TLineSession::drainError);
    session->DrainAll();
    session->DrainAll();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(frmMain->lbEventsItems->rowCount(), 0);
    EXPECT_TRUE(frmMain->memSysLogs->toPlainText().contains(
        QStringLiteral("Event log cannot be written, events wait")));

    ASSERT_TRUE(QFile::remove(path(QStringLiteral("Logs"))));
    // The drain holds back its next attempt for RetryMs; moving the test clock spares the wait.
    clock.advance(TLogDrain::RetryMs);
    session->DrainAll();
    ASSERT_EQ(frmMain->lbEventsItems->rowCount(), 1);
    EXPECT_EQ(frmMain->lbEvents->currentIndex().row(), 0);
    EXPECT_TRUE(
        frmMain->memSysLogs->toPlainText().contains(QStringLiteral("Event log written again")));
    EXPECT_EQ(frmComms->EventQueue(), "");
}

TEST(EventListModel, SortsByByteValue) {
    TEventListModel model;
    // Where char is signed, \xE9 is negative and a plain comparison would put a\xE9 before az; by
    // byte value, 7A is below E9, so it comes after.
    for (const char* line :
         {"b", "a\xE9", "Z", "a", "az", "2025/03/14 09:26:53-x", "2025.03.14 10:00:00 y", "b", ""})
        model.add(line);
    std::vector<std::string> got;
    for (int i = 0; i < model.rowCount(); ++i)
        got.push_back(model.line(i));
    // Bytes above 0x7F sort after ASCII; "." (2E) sorts before "/" (2F).
    EXPECT_EQ(got, (std::vector<std::string>{"", "2025.03.14 10:00:00 y", "2025/03/14 09:26:53-x",
                                             "Z", "a", "az", "a\xE9", "b", "b"}));
    EXPECT_EQ(model.index(6).data().toString(), QString::fromUtf8("a\u00E9"));

    // The standard fixes the sequence mt19937 gives for a seed, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) {
        std::string s(rng() % 6, ' ');
        // Ten bytes from 01 to FF, on both sides of 7F, where signed and unsigned order part.
        for (char& c : s)
            c = static_cast<char>("\x01 09Aa\x7F\x80\xA6\xFF"[rng() % 10]);
        lines.push_back(s);
        model.add(s);
    }
    for (const char* line :
         {"b", "a\xE9", "Z", "a", "az", "2025/03/14 09:26:53-x", "2025.03.14 10:00:00 y", "b", ""})
        lines.push_back(line);
    std::sort(lines.begin(), lines.end(), [](const std::string& x, const std::string& y) {
        return std::lexicographical_compare(
            x.begin(), x.end(), y.begin(), y.end(), [](char a, char b) {
                return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
            });
    });
    // 9 fixed lines and 5000 random ones, so 5009: the model's default limit must not have dropped
    // any.
    ASSERT_EQ(model.rowCount(), static_cast<int>(lines.size()));
    for (int i = 0; i < model.rowCount(); ++i)
        ASSERT_EQ(model.line(i), lines[static_cast<std::size_t>(i)]) << i;
}

// A full list keeps its newest lines: the first one goes for a newer line, and a line older
// than every one kept is not shown. The rows the view is told of are the rows that change.
TEST(EventListModel, AFullListKeepsTheNewestLines) {
    TEventListModel model(nullptr, 700);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    std::mt19937 rng(11);
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) {
        std::string s = std::to_string(rng() % 100000);
        const int before = model.rowCount();
        const int row = model.add(s);
        lines.push_back(s);
        // add() returns the row where the line ended up, after any removal of the first row, or -1
        // if the line was not kept.
        if (row >= 0) {
            ASSERT_EQ(model.line(row), s);
        }
        ASSERT_EQ(model.rowCount(), std::min(before + 1, 700));
    }
    std::sort(lines.begin(), lines.end());
    // Newest means last in text order, where "99" comes after "100": the last 700 of the sorted
    // lines are what the model should hold, however often it was full in between.
    lines.erase(lines.begin(), lines.end() - 700);
    for (int i = 0; i < model.rowCount(); ++i)
        ASSERT_EQ(model.line(i), lines[static_cast<std::size_t>(i)]) << i;
    // Once the list is full, a line that goes in is matched by one that goes out, so the
    // difference stays at 700 whatever the number of lines refused.
    EXPECT_EQ(inserted.count() - removed.count(), 700);
    for (const auto& r : removed)
        ASSERT_EQ(r.at(1).toInt(), 0) << "only the first line goes";
    EXPECT_EQ(model.add("0"), -1) << "older than every line kept";
}

// Lines in one batch end where one by one they would, the limit included.
TEST(EventListModel, ABatchEndsAsTheSameLinesOneByOne) {
    std::mt19937 rng(5);
    const auto some = [&rng](int n) {
        std::vector<std::string> lines;
        for (int i = 0; i < n; ++i)
            lines.push_back(std::to_string(rng() % 3000));
        return lines;
    };
    // An empty list, a merge that stays under the limit of 10000, one cut to 700, and an empty
    // batch. In the third case the 1500 lines are already down to 700 before the batch comes.
    const struct {
        int shown, batch, limit;
    } cases[] = {{0, 2000, 10000}, {1500, 2000, 10000}, {1500, 2000, 700}, {0, 0, 10}};
    for (const auto& c : cases) {
        TEventListModel one(nullptr, c.limit), all(nullptr, c.limit);
        for (const std::string& s : some(c.shown)) {
            one.add(s);
            all.add(s);
        }
        std::vector<std::string> batch = some(c.batch);
        std::ranges::reverse(batch);
        for (const std::string& s : batch)
            one.add(s);
        all.addAll(batch);
        ASSERT_EQ(all.rowCount(), one.rowCount()) << c.shown << " " << c.batch;
        for (int i = 0; i < one.rowCount(); ++i)
            ASSERT_EQ(all.line(i), one.line(i)) << i;
    }
}

TEST_F(UiTest, EscAndExitCloseTheWindowAndCloseSavesWhenOnline) {
    showWindow();
    QTest::keyClick(frmMain->memSysLogs, Qt::Key_Escape);
    EXPECT_FALSE(frmMain->isVisible());
    EXPECT_FALSE(QFileInfo::exists(SystemFileName(dir->path(), 0x00AB))) << "offline: no save";

    showWindow();
    frmMain->FormActivate();
    // From here the controller answers, and the test waits until the engine polls: the state in
    // which closing saves.
    answering = true;
    runUntilPolling();
    // Set in memory alone, so finding 1234 in the file proves that the close wrote it.
    rec().BufOut = 1234;
    QTest::mouseClick(frmMain->EXIT_Button, Qt::LeftButton);
    EXPECT_FALSE(frmMain->isVisible());
    TSystemRec saved{};
    LoadSystemFile(saved, SystemFileName(dir->path(), 0x00AB));
    EXPECT_EQ(saved.BufOut, 1234);
}

TEST_F(UiTest, FailedSaveOnCloseKeepsTheWindowOpen) {
    showWindow();
    frmMain->FormActivate();
    answering = true;
    runUntilPolling();
    // Online, a close saves, and without this folder the save fails; offline there would be
    // nothing to fail.
    ASSERT_TRUE(QDir(path(QStringLiteral("Systems"))).removeRecursively());
    QString error;
    ReadMessageBox(error);
    QTest::keyClick(frmMain->lbEvents, Qt::Key_Escape);
    EXPECT_TRUE(frmMain->isVisible());
    EXPECT_NE(error.indexOf(QStringLiteral("00AB.sdf")), -1) << error.toStdString();
}

TEST(ConfigEditor, CommandTakesVisualThenEditorThenTheDesktopOpener) {
    // nullptr leaves the variable unset, an empty string sets it to nothing; the checks below
    // expect both to lead on to the next choice.
    const auto env = [](const char* visual, const char* editor) {
        QProcessEnvironment e;
        if (visual != nullptr)
            e.insert(QStringLiteral("VISUAL"), QString::fromLatin1(visual));
        if (editor != nullptr)
            e.insert(QStringLiteral("EDITOR"), QString::fromLatin1(editor));
        return e;
    };
    const QString file = QStringLiteral("my dir/ctrls.txt");
    // The command is split at spaces, with quotes keeping a part together, while the file stays
    // one argument in spite of the space in it.
    EXPECT_EQ(EditorCommand(env("gvim -f", "ed"), file), (QStringList{"gvim", "-f", file}));
    EXPECT_EQ(EditorCommand(env("", "ed"), file), (QStringList{"ed", file}));
    EXPECT_EQ(EditorCommand(env(nullptr, "\"my editor\""), file), (QStringList{"my editor", file}));
    EXPECT_EQ(EditorCommand(env(nullptr, nullptr), file), (QStringList{"xdg-open", file}));
}

// The editor gets the file name as one argument of its own, whatever it holds.
TEST(ConfigEditor, EditButtonsStartTheEditorOnTheirFile) {
    // A shell would split this name at its spaces and run touch; the file name must arrive
    // unchanged.
    QTemporaryDir tmp(QDir::tempPath() + "/cfg $(touch x) 'q' XXXXXX");
    QTemporaryDir bin;
    ASSERT_TRUE(tmp.isValid() && bin.isValid());
    const QString script = bin.filePath(QStringLiteral("editor.sh"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Writes one argument per line to a temporary name and then renames the file, so the wait
        // for .args never finds it half written.
        f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                "mv \"$0.args.tmp\" \"$0.args\"\n");
        // Closed before it is run, because Linux will not execute a file that is open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray oldVisual = qgetenv("VISUAL");
    qputenv("VISUAL", script.toLocal8Bit());
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    TfrmMain w(clock, tmp.path());

    for (const auto& [click, name] : std::vector<std::pair<void (TfrmMain::*)(), QString>>{
             {&TfrmMain::EditCTRLButtonClick, "ctrls.txt"},
             {&TfrmMain::EditCOMPortButtonClick, "tarvik.ini"}}) {
        // Without this the second round would find the first round's file and not wait for the
        // editor.
        QFile::remove(script + ".args");
        QString info;
        ReadMessageBox(info);
        (w.*click)();
        EXPECT_EQ(info, QStringLiteral("Please restart program to see the changes take effect"));
        // The editor runs detached; on a loaded machine it may start late.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(script + ".args"); }, 30000));
        QFile args(script + ".args");
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromLocal8Bit(args.readAll()), tmp.filePath(name) + "\n");
    }

    qputenv("VISUAL", QByteArrayLiteral("/nonexistent/editor"));
    QString error;
    ReadMessageBox(error);
    w.EditCTRLButtonClick();
    // The code, then what it means.
    EXPECT_EQ(error, QStringLiteral("Sorry - Not able to open the  file: \"%1\"\r\nError: "
                                    "2\r\n/nonexistent/editor: no such program")
                         .arg(tmp.filePath(QStringLiteral("ctrls.txt"))));
    // If VISUAL was unset, this leaves it empty, which EditorCommand treats the same way.
    qputenv("VISUAL", oldVisual);
}

} // namespace
