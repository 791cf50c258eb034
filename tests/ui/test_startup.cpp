/*
 * Runs the program's start-up against different contents of ctrls.txt and checks the list, the
 * serial table, the bus index and whether the engine runs. The selection dialog is modal and opens
 * inside FormActivate, so a test registers its handler first and the checks after the call see the
 * state once the dialog has closed. List positions count from 0 and bus indexes from 1, so picking
 * position 1 gives bus index 2. A separate table at the end checks the version text without a
 * window.
 */
#include "UiFixture.h"

#include "data/IoError.h"
#include "data/ProductVersion.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

// One row of the table: the bytes of the controller file, the position to pick and what must
// follow from them.
struct CtrlsCase {
    const char* name;
    QByteArray file;
    int choose; // list position picked in the dialog
    // Expected list texts, kept exactly as in the file, outer spaces included; blank lines have no
    // entry.
    QStringList entries;
    // Expected serials from slot 0 on; the slots beyond these must read 0.
    std::vector<std::uint16_t> serials;
    // The picked position plus one, so 0 when nothing can be selected.
    int busIndex;
};

// googletest finds this by its name and signature and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const CtrlsCase& c, std::ostream* os) {
    *os << c.name;
}

QByteArray Lines(int count, const QByteArray& eol = "\r\n") {
    QByteArray text;
    for (int i = 1; i <= count; ++i)
        text += QByteArray::number(i, 16).rightJustified(4, '0') + eol;
    return text;
}

class StartupTable : public UiTest, public ::testing::WithParamInterface<CtrlsCase> {};

TEST_P(StartupTable, ListAndSerialsFollowTheControllerFile) {
    const CtrlsCase& c = GetParam();
    writeFile(QStringLiteral("ctrls.txt"), c.file);
    bool dialogShown = false;
    // Must be in place before FormActivate, which does not return while the dialog is open.
    OnModal([&](QWidget* w) {
        dialogShown = (w == frmSelCtrl);
        EXPECT_FALSE(session->Running()) << "the engine waits for the choice";
        EXPECT_EQ(frmSelCtrl->ItemIndex(), c.entries.isEmpty() ? -1 : 0);
        frmSelCtrl->SetItemIndex(c.choose);
        frmSelCtrl->Button1->click();
    });
    frmMain->FormActivate();

    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(listEntries(), c.entries);
    // All 32 slots are compared, so a serial written past the end of the list shows up as well.
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(frmComms->CtrlSerials()[i], i < c.serials.size() ? c.serials[i] : 0) << i;
    EXPECT_EQ(frmComms->BusIndex(), c.busIndex);
    EXPECT_TRUE(session->Running());
}

std::vector<std::uint16_t> Count(int n) {
    std::vector<std::uint16_t> v;
    for (int i = 1; i <= n; ++i)
        v.push_back(static_cast<std::uint16_t>(i));
    return v;
}

// Same lower-case, zero-padded hex as Lines, because the list shows the file's text unchanged.
QStringList CountText(int n) {
    QStringList v;
    for (int i = 1; i <= n; ++i)
        v << QString::number(i, 16).rightJustified(4, QLatin1Char('0'));
    return v;
}

// A serial keeps the low 16 bits of its hex number: "12345" gives 0x2345 and "FFFFFFFF" gives
// 0xFFFF. A space or "$" makes the line unreadable, giving serial 0, yet it keeps its place in the
// list. A line of only spaces and control characters counts as blank. Thirty lines plus two blank
// ones make exactly 32, still within the limit.
INSTANTIATE_TEST_SUITE_P(
    CtrlsTxt, StartupTable,
    ::testing::Values(CtrlsCase{"BlankLineShiftsNothing",
                                "0001\r\n\r\n0002\r\n",
                                1,
                                {"0001", "0002"},
                                {0x0001, 0x0002},
                                2},
                      CtrlsCase{"UnreadableLinesListedWithSerialZero",
                                " 12AB\n12345\n$12\n1A2B \nFFFFFFFF",
                                4,
                                {" 12AB", "12345", "$12", "1A2B ", "FFFFFFFF"},
                                {0, 0x2345, 0, 0, 0xFFFF},
                                5},
                      CtrlsCase{"AllLineEndsAndNoFinalBreak",
                                "00A1\r00A2\n00A3\r\n \t\x01\x7F\r\n00A4",
                                3,
                                {"00A1", "00A2", "00A3", "00A4"},
                                {0xA1, 0xA2, 0xA3, 0xA4},
                                4},
                      CtrlsCase{"ThirtyTwoLinesAccepted", Lines(32), 31, CountText(32), Count(32),
                                32},
                      CtrlsCase{"ThirtyTwoLinesWithBlanksAccepted", Lines(30) + "\r\n  \r\n", 29,
                                CountText(30), Count(30), 30},
                      CtrlsCase{"EmptyListSelectsNothing", "\r\n   \r\n", -1, {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Blank lines count towards the limit although they are never listed: 32 serials and one line
// holding a single space are already 33.
TEST_F(UiTest, MoreThanThirtyTwoLinesEndTheProgram) {
    for (const QByteArray& file : {Lines(33), Lines(32) + " \r\n", Lines(32) + "\n\n"}) {
        SCOPED_TRACE(file.right(8).toStdString());
        restart();
        writeFile(QStringLiteral("ctrls.txt"), file);
        // Attached before FormActivate, since the signal comes during that call.
        QSignalSpy ended(frmMain, &TfrmMain::programEnd);
        QString message;
        ReadMessageBox(message);
        frmMain->FormActivate();

        EXPECT_EQ(message, QStringLiteral("Only 32 Controllers allowed"));
        ASSERT_EQ(ended.size(), 1);
        EXPECT_NE(ended.at(0).at(0).toInt(), 0);
        EXPECT_EQ(frmSelCtrl->ListBox1->count(), 0);
        // Still 1, so no selection was taken: an empty selection would have given 0.
        EXPECT_EQ(frmComms->BusIndex(), 1);
    }
}

TEST_F(UiTest, MissingControllerFileStopsTheStartUp) {
    try {
        frmMain->FormActivate();
        // FAIL returns from the test, so the checks below run only after the exception was caught.
        FAIL() << "no IoError";
    } catch (const IoError& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QStringLiteral("ctrls.txt")), -1);
    }
    EXPECT_EQ(frmSelCtrl->ListBox1->count(), 0);
    // Unlike the wait during the selection dialog, a failed read leaves the engine running.
    EXPECT_TRUE(session->Running());
    EXPECT_EQ(frmComms->BusIndex(), 1);
    EXPECT_EQ(frmComms->CtrlSerials()[0], 0);
}

TEST_F(UiTest, StartUpRunsOnTheFirstActivationOnly) {
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n00CD\r\n");
    frmMain->show();
    int dialogs = 0;
    OnModal([&](QWidget*) {
        ++dialogs;
        frmSelCtrl->SetItemIndex(1);
        frmSelCtrl->accept();
    });
    // Waiting processes events, which lets the activation caused by show() arrive and open the
    // dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frmComms->BusIndex() == 2; }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(frmMain->windowTitle(),
              QString::fromLatin1(TfrmMain::kTitle) + ProductVersionText() + QStringLiteral(" - "));

    // A second start-up would list the controllers twice or add another " - " to the title.
    frmMain->FormActivate();
    QApplication::processEvents();
    EXPECT_EQ(listEntries(), (QStringList{"00AB", "00CD"}));
    EXPECT_EQ(frmMain->windowTitle().count(QStringLiteral(" - ")), 1);
}

// While the first selection dialog is up the line waits, but messages are still shown as they
// come, stamped with their own time, not with the time the dialog closes.
TEST_F(UiTest, MessagesWhileTheFirstChoiceIsMadeKeepTheirTime) {
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n00CD\r\n");
    QString shownMeanwhile;
    OnModal([&](QWidget*) {
        frmComms->QueueSystemMessage("COM PORT gone");
        // Three timer periods inside the dialog's own event loop, enough for the log to be written
        // while the choice is open.
        QTest::qWait(3 * TLineSession::kLogTmrInterval);
        shownMeanwhile = frmMain->memSysLogs->toPlainText();
        // One minute, from 10:00:00 to 10:01:00: a message stamped only on closing would carry the
        // later time.
        clock.advance(60'000);
        frmSelCtrl->accept();
    });
    frmMain->FormActivate();
    EXPECT_TRUE(shownMeanwhile.contains("14.03.2025 10:00:00 COM PORT gone"))
        << shownMeanwhile.toStdString();
    EXPECT_FALSE(frmMain->memSysLogs->toPlainText().contains("10:01:00 COM PORT gone"));
}

// However the selection dialog is closed, the position selected then is taken.
TEST_F(UiTest, EveryWayOfClosingTheDialogSelects) {
    const std::vector<std::pair<const char*, std::function<void(TfrmSelCtrl&)>>> closers = {
        {"Enter", [](TfrmSelCtrl& d) { QTest::keyClick(d.ListBox1, Qt::Key_Return); }},
        {"Esc", [](TfrmSelCtrl& d) { QTest::keyClick(d.ListBox1, Qt::Key_Escape); }},
        {"Select",
         [](TfrmSelCtrl& d) {
             QTest::mouseClick(Named<QPushButton>(&d, "Button1"), Qt::LeftButton);
         }},
        {"DoubleClick",
         [](TfrmSelCtrl& d) {
             // A real double click: a click, then the second press.
             const QPoint at = d.ListBox1->visualItemRect(d.ListBox1->item(1)).center();
             QTest::mouseClick(d.ListBox1->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(d.ListBox1->viewport(), Qt::LeftButton, {}, at);
         }},
        {"DoubleClickBelowTheLines",
         [](TfrmSelCtrl& d) {
             // A point 40 pixels under the last line hits no item, so the position chosen before
             // must survive the clicks.
             auto* list = Named<QListWidget>(&d, "ListBox1");
             const QRect lastLine = list->visualItemRect(list->item(list->count() - 1));
             const QPoint below(lastLine.center().x(), lastLine.bottom() + 40);
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
         }},
        {"CloseBox", [](TfrmSelCtrl& d) { d.close(); }},
    };
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        restart();
        writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n00CD\r\n00EF\r\n");
        // The copy is needed because a structured binding cannot be captured by a plain [&] in
        // C++17.
        OnModal([&, close = close](QWidget*) {
            // Moves from position 0 to 1, so bus index 2 proves the current position was taken and
            // not the initial one, which would give 1.
            QTest::keyClick(frmSelCtrl->ListBox1, Qt::Key_Down);
            close(*frmSelCtrl);
        });
        frmMain->FormActivate();
        EXPECT_FALSE(frmSelCtrl->isVisible());
        EXPECT_EQ(frmComms->BusIndex(), 2);
    }
}

TEST_F(UiTest, CommandLineSelectionSkipsTheDialog) {
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n00CD\r\n");
    // Has to precede FormActivate, which decides there whether to ask.
    frmMain->PreselectPosition(1);
    frmMain->FormActivate(); // a dialog would block here
    EXPECT_EQ(frmComms->BusIndex(), 2);
    EXPECT_TRUE(session->Running());
}

TEST(ProductVersion, FourNumbersOrQuestionMarks) {
    EXPECT_EQ(FormatProductVersion("1.0.0.0"), "1.0.0.0");
    EXPECT_EQ(FormatProductVersion("65535.2.30.400"), "65535.2.30.400");
    for (const char* bad :
         {"", "1.0.0", "1.0.0.", "1.0.0.0.0", "65536.0.0.0", "1.-2.3.4", "1.+2.3.4", "a.b.c.d"})
        EXPECT_EQ(FormatProductVersion(bad), "??") << bad;
    EXPECT_EQ(FormatProductVersion(nullptr), "??");
}

} // namespace
