/*
 * Drives the users dialog with simulated clicks and keys and checks what its grid, its two cell
 * editors and its buttons do to the shown record. A test fills positions first, since the dialog
 * takes its contents when it is shown, then opens it, edits, and looks at the record after OK, or
 * after an import, which commits without OK. Grid row r stands for position r - 1, because row 0
 * is the header: cell (1, 4) is the card of position 3. Tests that write to the record while the
 * dialog is open play the part of the engine.
 */
#include "UsersFixture.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/UsersCsv.h"

#include <QClipboard>
#include <QHeaderView>

#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

// Compares the whole Users array byte by byte, pending flags included, and ignores the rest of the
// record. The snapshots passed in are made with memcpy, so padding bytes, if there are any, match
// too.
bool SameUsers(const TSystemRec& a, const TSystemRec& b) {
    return std::memcmp(a.Users, b.Users, sizeof a.Users) == 0;
}

TEST_F(UsersTest, OpensFromTheMainWindowWithItsControlsAndTheGrid) {
    shown->UdfCaption1.set("Dept");
    shown->UdfCaption2.set("Phone");
    shown->UdfCaption3.set("Caf\xE9");
    // A card packs a byte shown as two hex digits, a 16-bit number shown in decimal, and a flag
    // byte: 0x0C303901 is 0C, 0x3039 = 12345 and flags 01, so the cell reads 0C:12345.
    user(0).Card = 0x0C303901;
    user(0).Name.set("Master user");
    user(1).Card = 0x0C303900; // bit 0 clear: no card, whatever the rest holds
    user(511).Udf3.set("last");
    openUsers();

    // Modal, yet the button's handler has returned: the engine keeps stepping.
    EXPECT_TRUE(users->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), users.get());
    EXPECT_TRUE(session->Running());
    EXPECT_EQ(users->windowTitle(), "Users");
    EXPECT_EQ(users->size(), QSize(526, 357));
    EXPECT_EQ(users->minimumSize(), users->maximumSize());

    const std::vector<std::tuple<const char*, QRect, const char*>> controls = {
        {"sgUsers", {8, 8, 513, 305}, ""},          {"btOK", {440, 320, 75, 25}, "OK"},
        {"btCancel", {352, 320, 75, 25}, "Cancel"}, {"Button1", {8, 320, 49, 25}, "Re-Load"},
        {"Button2", {64, 320, 49, 25}, "Re-Send"},  {"Button3", {152, 320, 49, 25}, "Export"},
        {"Button4", {208, 320, 49, 25}, "Import"},
    };
    for (const auto& [name, rect, text] : controls) {
        SCOPED_TRACE(name);
        auto* w = users->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), rect);
        EXPECT_TRUE(w->isVisible());
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), text);
        }
    }
    // The two editors exist from the start but stay hidden until Enter opens one over a cell.
    // Their widths, 64 and 96, are those of the card column and the text columns.
    EXPECT_FALSE(edCard->isVisible());
    EXPECT_FALSE(edText->isVisible());
    EXPECT_EQ(edCard->size(), QSize(64, 21));
    EXPECT_EQ(edText->size(), QSize(96, 21));

    // The model counts only data cells, while Cells() and ColWidth() also count the fixed row and
    // column. Model section 3 is therefore grid column 4 ("Phone"), and vertical section 511 is
    // grid row 512.
    ASSERT_EQ(grid->model()->rowCount(), 512);
    ASSERT_EQ(grid->model()->columnCount(), 5);
    const QStringList header = {"p\\u", "Card", "Name", "Dept", "Phone", QString::fromUtf8("Café")};
    const int widths[] = {32, 64, 96, 96, 96, 96};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(grid->Cells(c, 0), header[c]);
        EXPECT_EQ(grid->ColWidth(c), widths[c]) << c;
    }
    EXPECT_EQ(grid->horizontalHeader()->model()->headerData(3, Qt::Horizontal), "Phone");
    EXPECT_EQ(grid->verticalHeader()->model()->headerData(511, Qt::Vertical), "511");
    EXPECT_EQ(grid->rowHeight(100), 20);
    const std::vector<std::tuple<int, int, QString>> cells = {
        {0, 1, "0"}, {1, 1, "0C:12345"}, {2, 1, "Master user"}, {0, 2, "1"},
        {1, 2, ""},  {0, 512, "511"},    {5, 512, "last"},      {2, 512, ""},
    };
    for (const auto& [c, r, text] : cells)
        EXPECT_EQ(grid->Cells(c, r), text) << c << "," << r;

    // The picture goes to the test's temporary directory and its path into the test report, so the
    // layout can be looked at after a run.
    const QString shot = QString::fromStdString(::testing::TempDir()) + "tarvik-users.png";
    EXPECT_TRUE(users->grab().save(shot));
    RecordProperty("screenshot", shot.toStdString());
}

TEST_F(UsersTest, TypedCardReachesTheRecordWithSendPendingOnOk) {
    user(3).Name.set("User nr.3");
    openUsers();
    clickCell(1, 4);
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_TRUE(edCard->isVisible());
    // Text() holds spaces for the unfilled places and displayText() shows them as underscores. The
    // colon is part of the mask, which is why the keys below are typed without it.
    EXPECT_EQ(edCard->Text(), "  :     ");
    EXPECT_EQ(edCard->displayText(), "__:_____");
    // The editor covers the cell.
    EXPECT_EQ(edCard->pos(), grid->mapTo(users.get(), grid->CellRect(1, 4).topLeft()));
    QTest::keyClicks(edCard, "ab00042");
    EXPECT_EQ(edCard->Text(), "AB:00042");
    QTest::keyClick(edCard, Qt::Key_Return);
    EXPECT_FALSE(edCard->isVisible());
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_EQ(grid->Cells(1, 4), "AB:00042");
    EXPECT_EQ(user(3).Card, 0u); // nothing reaches the record before OK

    click("btOK");
    EXPECT_FALSE(users->isVisible());
    // AB:00042 packs as 0xAB, then 42 = 0x002A, then flag byte 01 with the valid bit set. Position
    // 2 next to it stays unmarked, so OK marks only what was edited.
    EXPECT_EQ(user(3).Card, 0xAB002A01u);
    EXPECT_EQ(user(3).SendPending, 1);
    EXPECT_EQ(user(3).Name.str(), "User nr.3");
    EXPECT_EQ(user(2).SendPending, 0);
    EXPECT_EQ(saves, 1);
}

TEST_F(UsersTest, CardEditorTakesWhatFitsItsPlaces) {
    user(0).Card = 0x0C303903;
    openUsers();
    // Rows are grid rows, so row 1 is position 0, the only one with a card here. In "a-b1x2y3z45"
    // the "-", "x", "y" and "z" fit no open place and are skipped without using it up, which
    // leaves AB:12345.
    const struct {
        int row;
        const char* keys;
        QString cell;
    } cases[] = {
        {2, "0c12345", "0C:12345"},
        {3, "a-b1x2y3z45", "AB:12345"}, // misfits are refused
        {4, "gh00001", "GH:00001"},     // letters beyond F fit the places
        {5, "", ""},                    // nothing typed: the empty cell stays empty
        {1, "", "0C:12345"},
        {6, "ab1234567", "AB:12345"}, // no place for more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        typeInto(1, c.row, QString::fromLatin1(c.keys));
        EXPECT_FALSE(edCard->isVisible());
        EXPECT_EQ(grid->Cells(1, c.row), c.cell);
    }
}

// Opening the card editor and leaving it without typing gives no card, however it is left.
TEST_F(UsersTest, CardEditorLeftUntypedLeavesTheCellAsItWas) {
    user(0).Card = 0x0C303903; // flags as the controller sent them
    openUsers();
    const struct {
        const char* how;
        std::function<void()> leave;
    } leaves[] = {
        {"Tab", [&] { QTest::keyClick(edCard, Qt::Key_Tab); }},
        {"a click on another cell", [&] { clickCell(3, 9); }},
    };
    for (const auto& l : leaves) {
        // Row 1 holds a card and row 2 none, so both a filled and an empty cell are opened and
        // left in each way.
        for (int row : {1, 2}) {
            SCOPED_TRACE(testing::Message() << l.how << ", row " << row);
            const QString before = grid->Cells(1, row);
            clickCell(1, row);
            QTest::keyClick(grid, Qt::Key_Return);
            ASSERT_TRUE(edCard->hasFocus());
            l.leave();
            EXPECT_FALSE(edCard->isVisible());
            EXPECT_EQ(grid->Cells(1, row), before);
        }
    }
    // The flag byte 03 would become 01 if OK packed the card again from its cell text, as it does
    // for a typed card. An unchanged cell must therefore leave the record's card as it is, and
    // unmarked for sending.
    click("btOK");
    EXPECT_EQ(user(0).Card, 0x0C303903u);
    EXPECT_EQ(user(1).Card, 0u);
    EXPECT_EQ(user(0).SendPending, 0);
    EXPECT_EQ(user(1).SendPending, 0);
}

TEST_F(UsersTest, IncompleteCardIsRefusedUntilEscRestoresIt) {
    user(0).Card = 0x0C303901;
    openUsers();
    clickCell(1, 1);
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClicks(edCard, "ab12");
    // The typed keys replace the old text as a whole: nothing of 0C:12345 is left behind AB:12,
    // and the three open places are spaces.
    EXPECT_EQ(edCard->Text(), "AB:12   ");

    // Three ways out of the editor: Enter, a click on another cell, and OK. Each must bring up the
    // box and leave focus, current cell and cell text as they were, so the next round starts from
    // the same state.
    for (auto leave : {std::function<void()>([&] { QTest::keyClick(edCard, Qt::Key_Return); }),
                       std::function<void()>([&] { clickCell(2, 7); }),
                       std::function<void()>([&] { click("btOK"); })}) {
        EXPECT_EQ(NextBoxText(leave), "Invalid input value.  Use escape key to abandon changes");
        EXPECT_TRUE(edCard->isVisible());
        EXPECT_TRUE(users->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), edCard);
        EXPECT_EQ(grid->Cells(1, 1), "0C:12345");
        EXPECT_EQ(grid->Col(), 1);
        EXPECT_EQ(grid->Row(), 1);
    }
    EXPECT_EQ(user(0).SendPending, 0);

    // Esc puts the text back and stays in the dialog; then Enter leaves, Esc cancels.
    QTest::keyClick(edCard, Qt::Key_Escape);
    EXPECT_EQ(edCard->Text(), "0C:12345");
    EXPECT_TRUE(users->isVisible());
    QTest::keyClick(edCard, Qt::Key_Return);
    EXPECT_FALSE(edCard->isVisible());
    // This Esc goes to the grid, not to the editor, and so cancels the dialog. The first Esc, sent
    // to the open editor, only restored its text.
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_FALSE(users->isVisible());
    EXPECT_EQ(user(0).Card, 0x0C303901u);
    EXPECT_EQ(saves, 0);
}

TEST_F(UsersTest, TextEditorRefusesSemicolonsAndStoresThirtyCharacters) {
    user(4).Card = 0x0C303901;
    openUsers();
    typeInto(2, 5, "Smith; John");
    EXPECT_EQ(grid->Cells(2, 5), "Smith John");
    // 31 characters are typed. The cell keeps them all, and the cut to 30 happens when OK stores
    // the text, so the X is missing only from the record.
    typeInto(3, 5, "123456789012345678901234567890X");
    EXPECT_EQ(grid->Cells(3, 5), "123456789012345678901234567890X");
    typeInto(5, 5, QString::fromUtf8("Zoë €"));

    // Enter does not leave the text editor.
    clickCell(4, 5);
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClicks(edText, "x");
    QTest::keyClick(edText, Qt::Key_Return);
    EXPECT_TRUE(edText->isVisible());
    EXPECT_TRUE(users->isVisible());
    clickCell(4, 9); // leaves the editor first: the text goes to the cell it was opened on
    EXPECT_FALSE(edText->isVisible());
    EXPECT_EQ(grid->Cells(4, 5), "x");
    EXPECT_EQ(grid->Cells(4, 9), "");

    click("btOK");
    EXPECT_EQ(user(4).Name.str(), "Smith John");
    EXPECT_EQ(user(4).Udf1.str(), "123456789012345678901234567890");
    EXPECT_EQ(user(4).Udf2.str(), "x");
    // The record holds single-byte ANSI text: ë becomes 0xEB and the euro sign 0x80. The space
    // after \xEB also ends the escape, which would otherwise take in further hex digits.
    EXPECT_EQ(user(4).Udf3.str(), "Zo\xEB \x80");
    // Texts live on the PC only.
    EXPECT_EQ(user(4).SendPending, 0);
    EXPECT_EQ(user(4).Card, 0x0C303901u);
}

TEST_F(UsersTest, DeleteClearsTheCurrentCell) {
    const struct {
        const char* what;
        int col;
        std::uint32_t card;
        std::uint32_t cardAfter;
        std::uint8_t pendingAfter;
        const char* nameAfter;
        const char* udf1After;
    } cases[] = {
        {"card cell of a valid card", 1, 0x0C303903, 0, 1, "Ann", "Desk"},
        // a text cell alone: the card keeps the flags it was read with and is not sent again
        {"name cell of a valid card", 2, 0x0C303903, 0x0C303903, 0, "", "Desk"},
        {"UDF cell of a valid card", 3, 0x0C303903, 0x0C303903, 0, "Ann", ""},
        {"card cell without a card", 1, 0x0C303900, 0x0C303900, 0, "Ann", "Desk"},
    };
    const int n = static_cast<int>(std::size(cases));
    for (int i = 0; i < n; ++i) {
        // Case i uses position 10 + i, which is grid row 11 + i. All cases share one showing and
        // one OK, so a Delete that reached a neighbouring position would show up in that
        // position's checks.
        user(10 + i).Card = cases[i].card;
        user(10 + i).Name.set("Ann");
        user(10 + i).Udf1.set("Desk");
    }
    openUsers();
    for (int i = 0; i < n; ++i) {
        clickCell(cases[i].col, 11 + i);
        QTest::keyClick(grid, Qt::Key_Delete);
        EXPECT_EQ(grid->Cells(cases[i].col, 11 + i), "") << cases[i].what;
    }
    click("btOK");
    for (int i = 0; i < n; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(user(10 + i).Card, c.cardAfter);
        EXPECT_EQ(user(10 + i).SendPending, c.pendingAfter);
        EXPECT_EQ(user(10 + i).Name.str(), c.nameAfter);
        EXPECT_EQ(user(10 + i).Udf1.str(), c.udf1After);
    }
}

TEST_F(UsersTest, ReSendAndReLoadCountOnlyWithOk) {
    const auto before = ZeroRecord();
    openUsers();
    // The snapshot is taken after opening and before the buttons, so it shows that neither Re-Send
    // nor Re-Load touches the record before OK.
    std::memcpy(before.get(), shown.get(), sizeof *before);
    click("Button2");
    click("Button1");
    click("btCancel");
    EXPECT_FALSE(users->isVisible());
    EXPECT_TRUE(SameUsers((*shown), *before));

    // Each showing starts again from the main record.
    QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
    ASSERT_TRUE(users->isVisible());
    click("Button2");
    click("btOK");
    // The cancelled showing had also pressed Re-Load. No read flag here means that its marks were
    // thrown away and not carried into this showing.
    EXPECT_FALSE(AnyReadPending(*shown));
    for (const auto& u : shown->Users)
        ASSERT_EQ(u.SendPending, 1);

    QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
    click("Button1");
    QTest::keyClick(grid, Qt::Key_Escape);
    EXPECT_FALSE(AnyReadPending(*shown));
    QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
    click("Button1");
    click("btOK");
    for (const auto& u : shown->Users)
        ASSERT_EQ(u.ReadPending, 1);
}

// A position still to be sent and read when the dialog opens (an earlier Re-Send or import);
// the engine sends and reads it while the dialog is open. What the dialog itself set must
// still reach the record, or a deleted card stays on the controller.
TEST_F(UsersTest, FlagsTheDialogSetStayThoughTheEngineClearedThemMeanwhile) {
    const auto sendPending = [](const TUserRec& u) { return u.SendPending; };
    const auto readPending = [](const TUserRec& u) { return u.ReadPending; };
    const struct {
        const char* what;
        std::function<void()> act;
        std::function<std::uint8_t(const TUserRec&)> flag;
        std::uint32_t card;
    } cases[] = {
        {"a typed card", [&] { typeInto(1, 6, "0a00008"); }, sendPending, 0x0A000801},
        {"Delete",
         [&] {
             clickCell(1, 6);
             QTest::keyClick(grid, Qt::Key_Delete);
         },
         sendPending, 0},
        {"Re-Send", [&] { click("Button2"); }, sendPending, 0x0C000501},
        {"Re-Load", [&] { click("Button1"); }, readPending, 0x0C000501},
    };
    // Sets both flags before each showing. The dialog then starts with the flag already at 1, so a
    // merge that looked only for flags changed since opening would find no difference and lose the
    // request.
    const auto pending = [this] {
        user(5).Card = 0x0C000501;
        user(5).SendPending = user(5).ReadPending = 1;
    };
    pending();
    openUsers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        // Must come after the action and before OK: the record now says 0 while the dialog still
        // wants 1, and OK has to settle that in favour of the dialog.
        user(5).SendPending = user(5).ReadPending = 0; // the engine's steps
        click("btOK");
        ASSERT_FALSE(users->isVisible());
        EXPECT_EQ(c.flag(user(5)), 1);
        EXPECT_EQ(user(5).Card, c.card);
        // The record has to be reset before the dialog is shown again, because the showing takes
        // over its cards and flags.
        pending();
        reopenUsers();
    }
}

// A stored text that the editor would refuse whole (an old ";", a control character) shows as
// the export writes it, so the rest can be edited; ";" itself is still refused. Left untouched,
// the cell keeps the stored text.
TEST_F(UsersTest, StoredSemicolonShowsAsACommaSoTheTextCanBeEdited) {
    user(3).Name.set("a;b");
    user(3).Udf1.set("x\ty");
    user(4).Name.set("a;b");
    openUsers();
    const struct {
        int col, row;
        const char* keys; // typed at the end of the text
        QString shown;    // in the editor before it is left
        QString cell;
    } cases[] = {
        {2, 4, ";c", "a,bc", "a,bc"},
        {3, 4, "z", "x yz", "x yz"},
        {2, 5, "", "a,b", "a;b"},
        {2, 5, ";", "a,b", "a;b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row << " '" << c.keys << "'");
        clickCell(c.col, c.row);
        QTest::keyClick(grid, Qt::Key_Return);
        ASSERT_TRUE(edText->hasFocus());
        // End drops the selection and puts the cursor behind the text, so the keys are added to it
        // and do not replace it.
        QTest::keyClick(edText, Qt::Key_End);
        QTest::keyClicks(edText, QString::fromLatin1(c.keys));
        EXPECT_EQ(edText->text(), c.shown);
        QTest::keyClick(edText, Qt::Key_Tab);
        // Only a real edit replaces the stored text. With no key, or with a refused ";", the
        // editor shows "a,b" but the cell keeps "a;b"; once "c" is accepted, the shown form
        // becomes the new text, "a,bc".
        EXPECT_EQ(grid->Cells(c.col, c.row), c.cell);
    }
    click("btOK");
    EXPECT_EQ(user(3).Name.str(), "a,bc");
    EXPECT_EQ(user(3).Udf1.str(), "x yz");
    EXPECT_EQ(user(4).Name.str(), "a;b");
}

// Pasted texts: a spreadsheet cell brings its line end, which is dropped; a text with a control
// character inside is refused as a whole, and the cell keeps what it held.
TEST_F(UsersTest, TextEditorDropsAPastedLineEndAndRefusesControlCharacters) {
    // Only a line end at the very end is dropped; "Sm\r\nith" has one inside and is refused. 0x85
    // is a control character too, from the range above 0x7F, and a pasted ";" refuses the whole
    // text where a typed one is merely skipped.
    const struct {
        QString pasted;
        QString cell;
    } cases[] = {
        {"Smith\r\n", "Smith"}, {"Smith\n", "Smith"},
        {"Smith\r", "Smith"},   {"Sm\r\nith", "kept"},
        {"a\tb", "kept"},       {"bell\x07", "kept"},
        {"del\x7f", "kept"},    {QString(QChar(0x85)), "kept"},
        {"a;b", "kept"},        {QString::fromUtf8("Zoë €"), QString::fromUtf8("Zoë €")},
    };
    user(7).Name.set("kept");
    openUsers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted.toStdString());
        QGuiApplication::clipboard()->setText(c.pasted);
        clickCell(2, 8);
        QTest::keyClick(grid, Qt::Key_Return);
        ASSERT_TRUE(edText->hasFocus());
        QTest::keyClick(edText, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(edText, Qt::Key_Tab);
        EXPECT_EQ(grid->Cells(2, 8), c.cell);
        click("btOK");
        EXPECT_EQ(user(7).Name.str(), ToAnsi(c.cell));
        // Restored before reopening, so that each case starts from "kept" and a refused paste
        // cannot be mistaken for the result of the case before.
        user(7).Name.set("kept");
        reopenUsers();
    }
}

TEST_F(UsersTest, UnconvertibleCardStopsOkWithNothingMerged) {
    user(1).Card = 0x0C303901;
    openUsers();
    // The name at position 0 is valid and comes before the bad card at position 2. It must not be
    // stored either, so OK has to convert every card before it merges anything.
    typeInto(2, 1, "Bo");
    typeInto(1, 3, "gh00001");
    const auto before = ZeroRecord();
    std::memcpy(before.get(), shown.get(), sizeof *before);

    // The message quotes the hex text built from the cell: GH, then 1 as 0001, then flag byte 01.
    // G and H fit the mask but are no hex digits, so the conversion fails here and not in the
    // editor.
    EXPECT_EQ(NextBoxText([&] { click("btOK"); }), "'$GH000101' is not a valid integer value");
    EXPECT_TRUE(users->isVisible());
    EXPECT_TRUE(SameUsers((*shown), *before));
    EXPECT_EQ(grid->Cells(1, 3), "GH:00001");
    EXPECT_EQ(saves, 0);

    // An emptied card cell of a position that holds a valid card does not convert either:
    // Export takes the main record again, the grid keeps its cells.
    clickCell(1, 2);
    QTest::keyClick(grid, Qt::Key_Delete);
    chosenFile = path("x.csv");
    click("Button3");
    // Position 1 has its valid card back after Export while its cell is still empty, so OK tries
    // to convert ''. Row 2 comes before row 3, so this message appears and not the one for
    // GH:00001.
    EXPECT_EQ(NextBoxText([&] { click("btOK"); }), "'' is not a valid integer value");
    EXPECT_TRUE(SameUsers((*shown), *before));
}

TEST_F(UsersTest, OkKeepsWhatTheEngineChangedMeanwhile) {
    for (auto& u : shown->Users)
        u.ReadPending = 1;
    user(5).Card = 0x0C000501;
    user(5).SendPending = 1;
    openUsers();
    typeInto(2, 3, "Ann");
    typeInto(1, 9, "0a00008");

    // Engine steps while the dialog is open: cards read, a card sent, the ring moved.
    for (auto& u : shown->Users)
        u.ReadPending = 0;
    // A card read from the controller at a position the dialog did not touch. OK must not put back
    // the empty card it saw when it opened.
    user(7).Card = 0x0D000703;
    user(5).SendPending = 0;
    shown->BufIn = 40;
    shown->BufOut = 39;

    click("btOK");
    EXPECT_EQ(user(2).Name.str(), "Ann");
    EXPECT_EQ(user(8).Card, 0x0A000801u);
    EXPECT_EQ(user(8).SendPending, 1);
    EXPECT_EQ(user(7).Card, 0x0D000703u);
    // The opposite of a flag set in the dialog: this one was only taken over at opening, so the
    // engine's 0 wins and the card is not sent a second time.
    EXPECT_EQ(user(5).SendPending, 0);
    EXPECT_FALSE(AnyReadPending(*shown));
    EXPECT_EQ(shown->BufIn, 40);
    EXPECT_EQ(shown->BufOut, 39);
}

TEST_F(UsersTest, ExportWritesTheMainRecordToTheChosenFile) {
    user(5).Card = 0x0A04D201;
    user(5).Name.set("Ann");
    user(6).Name.set("a;b");
    openUsers();
    typeInto(2, 2, "not yet confirmed");
    ASSERT_TRUE(QDir(dir->path()).mkdir(QStringLiteral("ImportExport")));
    chosenFile = path("users.csv");
    click("Button3");

    QFile f(chosenFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(bytes.toStdString(), UsersToCsv(*shown));
    // 0x04D2 is 1234, hence 0A:01234. Each of the six fields ends with ";", so a ";" inside a name
    // would shift the fields after it; it is written as a comma.
    EXPECT_TRUE(bytes.contains("\r\n5;0A:01234;Ann;;;;\r\n6;;a,b;;;;\r\n"));
    EXPECT_FALSE(bytes.contains("not yet confirmed"));
    EXPECT_EQ(askedIn, QDir(path("ImportExport")).absolutePath());
    EXPECT_TRUE(users->isVisible());

    auto* sd = users->findChild<QFileDialog*>(QStringLiteral("sd"));
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(sd->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(sd->nameFilters(), QStringList{"CSV File (*.csv)"});
    EXPECT_EQ(sd->defaultSuffix(), "csv");
    EXPECT_TRUE(sd->testOption(QFileDialog::DontConfirmOverwrite));

    // Cancelled: nothing written.
    ASSERT_TRUE(QFile::remove(chosenFile));
    chosenFile.clear();
    click("Button3");
    EXPECT_FALSE(QFileInfo::exists(path("users.csv")));
}

TEST_F(UsersTest, ReSendThenExportDropsTheFlagsBeforeOk) {
    user(1).Card = 0x0C303901;
    openUsers();
    click("Button2");
    typeInto(1, 4, "0b00001");
    chosenFile = path("x.csv");
    click("Button3");
    click("btOK");
    // Export took the main record again and with it dropped the 512 Re-Send marks. The typed card
    // lives in its cell, so OK still finds it different from the record and marks position 3
    // alone.
    for (int p = 0; p < 512; ++p)
        ASSERT_EQ(user(p).SendPending, p == 3 ? 1 : 0) << p;
    EXPECT_EQ(user(3).Card, 0x0B000101u);
}

TEST_F(UsersTest, ImportCommitsAtOnceAndRefillsTheGrid) {
    user(0).Card = 0x0C303901;
    user(0).SendPending = 1;
    user(2).Name.set("kept");
    openUsers();
    typeInto(2, 4, "unconfirmed");
    ASSERT_TRUE(QDir(dir->path()).mkdir(QStringLiteral("ImportExport")));
    // The second data line stops after "Bo" without the remaining separators and leaves position 1
    // unchanged. The file also mixes both kinds of line end.
    writeFile("in.csv", "Position;Card;Name;UDF1;UDF2;UDF3;\n0;0A:01234;Ann;;;x;\n1;;Bo\r\n");
    chosenFile = path("in.csv");
    click("Button4");

    EXPECT_EQ(user(0).Card, 0x0A04D201u);
    EXPECT_EQ(user(0).Name.str(), "Ann");
    EXPECT_EQ(user(0).Udf3.str(), "x");
    EXPECT_EQ(user(0).SendPending, 1); // the import marks nothing and clears nothing
    EXPECT_EQ(user(1).Name.str(), "");
    EXPECT_EQ(user(2).Name.str(), "kept");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(askedIn, QDir(path("ImportExport")).absolutePath());
    EXPECT_EQ(grid->Cells(1, 1), "0A:01234");
    // The refill replaces every cell with the record's content, so the name typed before the
    // import is gone.
    EXPECT_EQ(grid->Cells(2, 4), "");
    EXPECT_TRUE(users->isVisible());

    click("btCancel"); // does not undo the import
    EXPECT_EQ(user(0).Name.str(), "Ann");
}

// A card field that is no card gives no card: its line changes nothing at its position (the
// texts are another holder's), and one box names every such field once the import has gone in.
TEST_F(UsersTest, ImportNamesTheCardFieldsItCouldNotReadAndLeavesTheirPositions) {
    user(1).Card = 0x0C303903;
    user(1).Name.set("Al");
    user(2).Name.set("old");
    openUsers();
    writeFile("odd.csv", "Position;Card;Name;UDF1;UDF2;UDF3;\r\n0;0A:01234;Ann;;;;\r\n"
                         "1;0C:12a45;Bo;;;;\r\n2;00:00:01;Cy;;;;\r\n3;   ;Di;;;;\r\n");
    chosenFile = path("odd.csv");
    EXPECT_EQ(NextBoxText([&] { click("Button4"); }),
              chosenFile + ": 2 card fields could not be read; their lines were not imported, "
                           "their positions stay as they were:\n"
                           "line 3 (position 1): '0C:12a45'\n"
                           "line 4 (position 2): '00:00:01'");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(user(0).Card, 0x0A04D201u);
    EXPECT_EQ(user(1).Card, 0x0C303903u); // flags as read
    EXPECT_EQ(user(1).Name.str(), "Al");
    EXPECT_EQ(user(2).Card, 0u);
    EXPECT_EQ(user(2).Name.str(), "old");
    EXPECT_EQ(user(3).Name.str(), "Di");
    EXPECT_EQ(user(1).SendPending + user(2).SendPending, 0);
    EXPECT_EQ(grid->Cells(1, 2), "0C:12345");
    EXPECT_EQ(grid->Cells(2, 2), "Al");
    EXPECT_EQ(grid->Cells(1, 3), "");
}

TEST_F(UsersTest, FileErrorsNameTheFileAndChangeNothing) {
    user(0).Name.set("Ann");
    openUsers();
    const auto before = ZeroRecord();
    std::memcpy(before.get(), shown.get(), sizeof *before);
    writeFile("empty.csv", "");
    // One byte over the limit: 2^20 + 1 = 1048577.
    writeFile("huge.csv", QByteArray((1 << 20) + 1, ';'));
    // Opening a FIFO normally blocks until the other end is opened as well, which would hang the
    // dialog. Both import and export have to refuse it before that.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.csv")).constData(), 0600), 0);
    const struct {
        const char* button;
        QString file;
        QString cause;
    } cases[] = {
        {"Button4", path("empty.csv"), "holds no header line"},
        {"Button4", path("missing.csv"), "No such file"},
        {"Button3", path("no-folder/out.csv"), "No such file"},
        {"Button4", path("fifo.csv"), "Not a regular file"}, // without blocking
        {"Button4", path("huge.csv"), "Larger than 1048576 bytes"},
        {"Button3", path("fifo.csv"), "Not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        chosenFile = c.file;
        const QString text = NextBoxText([&] { click(c.button); });
        EXPECT_TRUE(text.startsWith(c.file)) << text.toStdString();
        EXPECT_TRUE(text.contains(c.cause)) << text.toStdString();
        EXPECT_TRUE(users->isVisible());
        // Checked after each case, so a failing file that changed the users is named by the trace.
        EXPECT_TRUE(SameUsers((*shown), *before));
    }
    EXPECT_EQ(saves, 0);
}

} // namespace
