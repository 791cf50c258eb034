/*
 * Tests the controller settings dialog through mouse and keyboard, against a scripted controller
 * whose engine steps are run by hand. Opening the dialog fills its controls from the main record,
 * leaving an edit or clicking a box updates the dialog's WorkRec, and OK brings the changes into
 * the main record and the controller's file. The tests check each of these stages, and also what
 * happens when the engine alters the main record while the dialog is open. A typed serial gets its
 * own tests, since it sends the controller back to identification without changing which file is
 * saved.
 */
#include "UiFixture.h"

#include "data/SystemFile.h"
#include "support/OperatorInput.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// Controller 00AB is known from an earlier run, is found on the scripted line and only polls;
// the tests run the engine's steps themselves.
class CtrlDialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        StoreKnownController(dir->path(), 0x00AB, [](TSystemRec& r) {
            r.Name.set("Front door");
            r.InArea.set("Hall");
            r.OutArea.set("Street");
            r.DUT = 5;
            r.DOT = 10;
            r.AT = 30;
            r.ICS = 1;
            // Bits 0 and 6 are set, so chkbRelD and chkbDUR start checked. The option values
            // expected in the tests below are derived from 0x41.
            r.Options = 0x41;
        });
        writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
        frmMain->PreselectPosition(0);
        frmMain->FormActivate();
        frmMain->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frmMain));
        // Stopped before answering is turned on, so that discovery goes ahead under
        // runUntilPolling and not on the session's own account.
        session->Stop(); // the tests run the steps themselves
        answering = true;
        runUntilPolling();
        // Drops the messages of this first discovery, because a later test compares the whole
        // queue text.
        frmComms->SysQueue().clear();
    }

    // A missing control is recorded as a failure but null is still returned, since a function with
    // a result cannot use ASSERT. The default type serves callers that need no more than a
    // QWidget.
    template <class W = QWidget> W* find(const char* name) {
        auto* w = frmCtrl->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Goes through the Settings button, so each call loads the controls from the main record as it
    // stands at that moment.
    void open() {
        QTest::mouseClick(frmMain->Settings_Button, Qt::LeftButton);
        ActivateModal(frmCtrl);
    }

    // Typing alone does not yet commit a value. It is taken or refused when the edit loses the
    // focus, which leave does with a Tab from whichever control has it.
    void type(const char* edit, const QString& text) { TypeInto(find<QLineEdit>(edit), text); }
    void leave() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }
    void click(const char* name) { ClickOn(find(name)); }

    QString text(const char* edit) { return find<QLineEdit>(edit)->text(); }
    // A file that cannot be opened reads as empty bytes.
    static QByteArray readFile(const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(CtrlDialogTest, LayoutFollowsTheDesign) {
    // Positions are relative to the parent widget, so those of the check boxes count from the
    // corner of GroupBox1. An empty caption means there is none to compare.
    const std::vector<std::tuple<const char*, QRect, QString>> table = {
        {"Bevel1", {0, 0, 273, 217}, {}},
        {"edName", {96, 16, 169, 16}, {}},
        {"edDUT", {96, 64, 41, 16}, {}},
        {"edDOT", {96, 80, 41, 16}, {}},
        {"edAT", {96, 96, 41, 16}, {}},
        {"edICS", {96, 120, 41, 16}, {}},
        {"edSN", {96, 144, 41, 16}, {}},
        {"edInArea", {96, 168, 169, 16}, {}},
        {"edOutArea", {96, 184, 169, 16}, {}},
        {"GroupBox1", {280, 0, 185, 177}, " Options "},
        {"chkbRelD", {8, 16, 169, 17}, "Relock door"},
        {"chkbRelDO", {8, 32, 169, 17}, "Relock on door opening"},
        {"chkbInvAl", {8, 56, 169, 17}, "Inverted alarm"},
        {"chkbInvLo", {8, 72, 169, 17}, "Inverted lock"},
        {"chkbInvCM", {8, 96, 169, 17}, "CM-NO"},
        {"chkbInvRex", {8, 112, 169, 17}, "REX-NO"},
        {"chkbDUR", {8, 136, 169, 17}, "Door unlock reading"},
        {"chkbDOR", {8, 152, 169, 17}, "Door open reading"},
        {"btOK", {392, 192, 75, 25}, "OK"},
        {"btCancel", {304, 192, 75, 25}, "Cancel"},
    };
    open();
    EXPECT_EQ(frmCtrl->windowTitle(), QStringLiteral("Controller Definition"));
    EXPECT_EQ(frmCtrl->size(), QSize(467, 222));
    // Equal minimum and maximum sizes mean that the dialog cannot be resized.
    EXPECT_EQ(frmCtrl->minimumSize(), frmCtrl->maximumSize());
    EXPECT_EQ(frmCtrl->font().pixelSize(), 13);
    EXPECT_EQ(frmCtrl->palette().color(QPalette::Window), QColor(128, 128, 128));
    for (const auto& [name, rect, caption] : table) {
        SCOPED_TRACE(name);
        QWidget* w = find(name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), rect);
        EXPECT_TRUE(w->isVisible());
        // Check boxes and push buttons both fall under QAbstractButton. Bevel1 matches none of the
        // casts, so its geometry and visibility are all that is checked.
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            EXPECT_FALSE(e->hasFrame());
            EXPECT_EQ(e->palette().color(QPalette::Base), QColor(192, 192, 192));
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), caption);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), caption);
        }
    }
    EXPECT_EQ(find<QCheckBox>("chkbRelD")->parentWidget(), find("GroupBox1"));
    EXPECT_TRUE(find<QPushButton>("btOK")->isDefault());

    QStringList labels;
    for (QLabel* l : frmCtrl->findChildren<QLabel*>())
        labels << QStringLiteral("%1@%2,%3").arg(l->text()).arg(l->x()).arg(l->y());
    // Sorted because the order in which findChildren returns the labels is not part of the layout
    // being tested.
    labels.sort();
    EXPECT_EQ(labels.join(' '), "Alarm time:@8,96 In Area:@8,168 Inv.Card.St.:@8,120 "
                                "Name:@8,16 Open time@8,80 Out Area:@8,184 Serial:@8,144 "
                                "Unlock time:@8,64");

    const QString shot = QString::fromStdString(::testing::TempDir()) + "tarvik-ctrl-dialog.png";
    EXPECT_TRUE(frmCtrl->grab().save(shot));
    // Puts the picture's path into the test report, where it can be found after the run.
    RecordProperty("screenshot", shot.toStdString());
}

TEST_F(CtrlDialogTest, ShowsTheMainRecord) {
    // 0xA5 has bits 0, 2, 5 and 7 set, which are chkbRelD, chkbInvAl, chkbInvRex and chkbDOR. The
    // record is changed after SetUp, so the dialog has to read it at opening. Serial 0x0F must
    // show as four upper-case digits, 000F.
    rec().Options = 0xA5;
    rec().Serial = 0x0F;
    open();
    EXPECT_EQ(text("edName"), "Front door");
    EXPECT_EQ(text("edDUT"), "5");
    EXPECT_EQ(text("edDOT"), "10");
    EXPECT_EQ(text("edAT"), "30");
    EXPECT_EQ(text("edICS"), "1");
    EXPECT_EQ(text("edSN"), "000F");
    EXPECT_EQ(text("edInArea"), "Hall");
    EXPECT_EQ(text("edOutArea"), "Street");
    QString bits;
    for (const char* box : {"chkbRelD", "chkbRelDO", "chkbInvAl", "chkbInvLo", "chkbInvCM",
                            "chkbInvRex", "chkbDUR", "chkbDOR"})
        bits += find<QCheckBox>(box)->isChecked() ? '1' : '0';
    EXPECT_EQ(bits, "10100101"); // bit 0 first
}

TEST_F(CtrlDialogTest, TabGoesThroughTheControlsInTheirOrder) {
    open();
    // edICS and edName come after the buttons, not at their place on the screen. The first name is
    // repeated at the end to check that Tab wraps around.
    const std::vector<const char*> order = {
        "chkbRelD", "chkbRelDO", "chkbInvAl", "chkbInvLo", "chkbInvCM", "chkbInvRex", "chkbDUR",
        "chkbDOR",  "edDUT",     "edDOT",     "edAT",      "edSN",      "edInArea",   "edOutArea",
        "btOK",     "btCancel",  "edICS",     "edName",    "chkbRelD"};
    EXPECT_EQ(QApplication::focusWidget(), find(order[0]));
    // Starts at 1 because the first control must have the focus before any Tab is pressed.
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), find(order[i])) << "after " << i << " tabs";
    }
}

// What leaving an edit does to its text and to the dialog's copy.
TEST_F(CtrlDialogTest, LeavingAnEditTakesItsTextOrPutsTheValueBack) {
    struct Case {
        const char* edit;
        QString typed;
        QString shown; // after leaving
        std::function<int(const TSystemRec&)> field;
        // Expected value in WorkRec, which can differ from the text shown: the edit may keep what
        // was typed while the record holds a shortened or wrapped value.
        int value;
    };
    const auto dut = [](const TSystemRec& r) { return int{r.DUT}; };
    const auto dot = [](const TSystemRec& r) { return int{r.DOT}; };
    const auto at = [](const TSystemRec& r) { return int{r.AT}; };
    const auto ics = [](const TSystemRec& r) { return int{r.ICS}; };
    const auto sn = [](const TSystemRec& r) { return int{r.Serial}; };
    // For texts the length is compared, which is enough to see where the record cuts them off.
    const auto name = [](const TSystemRec& r) { return int(r.Name.str().size()); };
    const auto area = [](const TSystemRec& r) { return int(r.OutArea.str().size()); };
    const QString long60(60, QLatin1Char('x'));
    // A refused text is replaced by the value from before. Numbers above 255 are refused, but
    // negative ones are taken by their low byte: -1 becomes 255 and -256 becomes 0. Both $ and 0x
    // mark hexadecimal, so $1F is 31. A leading space is accepted, a trailing one is not. The
    // serial is plain hexadecimal of up to four digits, without prefix or sign. Long texts stay
    // whole in the edit while the record keeps 30 characters of a name and 50 of an area.
    const std::vector<Case> table = {
        {"edDUT", "300", "5", dut, 5},        {"edDUT", "256", "5", dut, 5},
        {"edDUT", "255", "255", dut, 255},    {"edDUT", " 7", " 7", dut, 7},
        {"edDUT", "7 ", "5", dut, 5},         {"edDOT", "abc", "10", dot, 10},
        {"edDOT", "", "10", dot, 10},         {"edAT", "-1", "-1", at, 255},
        {"edAT", "-256", "-256", at, 0},      {"edICS", "$1F", "$1F", ics, 31},
        {"edICS", "0x10", "0x10", ics, 16},   {"edSN", "1A", "1A", sn, 0x001A},
        {"edSN", "ffff", "ffff", sn, 0xFFFF}, {"edSN", "12345", "00AB", sn, 0x00AB},
        {"edSN", "XYZ", "00AB", sn, 0x00AB},  {"edSN", "", "00AB", sn, 0x00AB},
        {"edSN", "$1A", "00AB", sn, 0x00AB},  {"edSN", "-1", "00AB", sn, 0x00AB},
        {"edName", long60, long60, name, 30}, {"edOutArea", long60, long60, area, 50},
    };
    open();
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.edit) + " <- \"" + c.typed.toStdString() + "\"");
        type(c.edit, c.typed);
        leave();
        EXPECT_EQ(text(c.edit), c.shown);
        EXPECT_EQ(c.field(frmCtrl->WorkRec), c.value);
        // The next case starts from the main record again.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        open();
    }
}

TEST_F(CtrlDialogTest, ClickingACheckBoxTakesTheOptionsAtOnce) {
    open();
    type("edDUT", "300"); // every control is read, not only the one clicked
    click("chkbInvLo");
    // chkbInvLo is bit 3, so 0x41 becomes 0x49; the Space below clears the bit again. The refused
    // 300 has gone back to 5 with the same click.
    EXPECT_EQ(frmCtrl->WorkRec.Options, 0x49);
    EXPECT_EQ(text("edDUT"), "5");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); // the box has the focus now
    EXPECT_EQ(frmCtrl->WorkRec.Options, 0x41);
}

// The edit's own context menu takes the focus for a moment; the edit is not left, so a cleared
// field is not refilled before the paste lands in it.
TEST_F(CtrlDialogTest, APasteFromTheContextMenuIsWhatOkSends) {
    open();
    auto* edit = find<QLineEdit>("edDUT");
    // The empty edit is the sensitive state: had the menu counted as leaving it, the old 5 would
    // be back and the paste would not give a plain 7.
    TypeInto(edit, "");
    QGuiApplication::clipboard()->setText(QStringLiteral("7"));
    // Through the window, which turns the right button into the context menu.
    QTest::mouseClick(frmCtrl->windowHandle(), Qt::RightButton, {},
                      edit->mapTo(frmCtrl, edit->rect().center()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    // Menu texts carry an & before the shortcut letter and may have the key combination after the
    // name, so the & is removed and just the beginning is compared.
    const auto paste = std::find_if(actions.begin(), actions.end(), [](QAction* a) {
        return a->text().remove(QLatin1Char('&')).startsWith(QLatin1String("Paste"));
    });
    ASSERT_NE(paste, actions.end());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(*paste).center());
    // The menu has to be closed before OK is clicked, or the click would go to the popup instead.
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(edit->text(), "7");
    click("btOK");
    EXPECT_EQ(rec().DUT, 7);
    EXPECT_EQ(rec().SetConfLoPending, 1);
}

// What OK and the three ways of cancelling bring into the main record, byte for byte.
TEST_F(CtrlDialogTest, ClosingBringsBackWhatTheShowingChanged) {
    enum class Close { Ok, Enter, Cancel, Esc, CloseBox };
    struct Case {
        const char* what;
        std::function<void()> edit;
        Close close;
        std::function<void(TSystemRec&)> expect; // on the record as it stood before
    };
    // A change to any door value marks both halves of the configuration for sending, even if the
    // value belongs to one of them.
    const auto confSent = [](TSystemRec& r) { r.SetConfLoPending = r.SetConfHiPending = 1; };
    const std::vector<Case> table = {
        {"nothing changed", [] {}, Close::Ok, [](TSystemRec&) {}},
        {"unlock time",
         [&] {
             type("edDUT", "7");
             leave();
         },
         Close::Ok,
         [&](TSystemRec& r) {
             r.DUT = 7;
             confSent(r);
         }},
        {"one option", [&] { click("chkbDOR"); }, Close::Ok,
         [&](TSystemRec& r) {
             // chkbDOR is bit 7, so 0x41 becomes 0xC1.
             r.Options = 0xC1;
             confSent(r);
         }},
        {"time changed and changed back",
         [&] {
             // The value is taken twice, as 31 and then as 30. What counts at OK is the difference
             // from the opening value, so nothing is to be sent.
             type("edAT", "31");
             leave();
             type("edAT", "30");
             leave();
         },
         Close::Ok, [](TSystemRec&) {}},
        {"name and areas",
         [&] {
             type("edName", "Back door");
             type("edInArea", "Yard");
             type("edOutArea", "Lane");
             leave();
         },
         Close::Ok,
         [](TSystemRec& r) {
             // Names and areas are not part of what is sent to the controller, so no pending flag
             // is expected.
             r.Name.set("Back door");
             r.InArea.set("Yard");
             r.OutArea.set("Lane");
         }},
        {"Enter in the edit just typed", [&] { type("edICS", "2"); }, Close::Enter,
         [&](TSystemRec& r) {
             // No Tab comes before the Return here, so the key has to commit the edit that still
             // has the focus as well as press OK.
             r.ICS = 2;
             confSent(r);
         }},
        {"serial",
         [&] {
             type("edSN", "1a");
             leave();
         },
         Close::Ok,
         [](TSystemRec& r) {
             // A new serial takes the controller offline to be identified again, and sets no
             // configuration flag.
             r.Serial = 0x001A;
             r.Online = 0;
             r.Retries = 8;
         }},
        {"Cancel",
         [&] {
             type("edDUT", "7");
             type("edName", "Back door");
             click("chkbDOR");
         },
         Close::Cancel, [](TSystemRec&) {}},
        {"Esc",
         [&] {
             type("edSN", "1A");
             click("chkbRelD");
         },
         Close::Esc, [](TSystemRec&) {}},
        {"close box",
         [&] {
             type("edDOT", "9");
             leave();
         },
         Close::CloseBox, [](TSystemRec&) {}},
    };
    // A full copy of the starting record. It resets the main record before each case and is the
    // base of the expected one, so cases do not build on each other.
    const auto before = std::make_unique<TSystemRec>(rec());
    // Hides the fixture's readFile inside this test and is bound to the file of 00AB, whatever
    // serial the record holds at the time.
    const auto readFile = [this] {
        QFile f(SystemFileName(dir->path(), 0x00AB));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    auto expected = std::make_unique<TSystemRec>();
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        rec() = *before;
        // Read anew for each case, because an earlier OK has already rewritten the file.
        const QByteArray fileBefore = readFile();
        open();
        c.edit();
        switch (c.close) {
        case Close::Ok:
            click("btOK");
            break;
        case Close::Enter:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case Close::Cancel:
            click("btCancel");
            break;
        case Close::Esc:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case Close::CloseBox:
            frmCtrl->close();
            break;
        }
        EXPECT_FALSE(frmCtrl->isVisible());
        *expected = *before;
        c.expect(*expected);
        // Comparing the whole structure also catches a write to a field that no case mentions.
        EXPECT_EQ(std::memcmp(&rec(), expected.get(), sizeof(TSystemRec)), 0);

        // The next showing starts from the main record.
        open();
        EXPECT_EQ(text("edName"), QString::fromStdString(rec().Name.str()));
        EXPECT_EQ(text("edSN"),
                  QStringLiteral("%1").arg(rec().Serial, 4, 16, QLatin1Char('0')).toUpper());
        EXPECT_EQ(find<QCheckBox>("chkbDOR")->isChecked(), (rec().Options & 0x80) != 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

        // An OK keeps the known controller's file at once, also one that typed a serial: its
        // other edits are saved under the controller's own serial before it goes to be
        // identified. Cancelling leaves the file alone.
        const QByteArray file = readFile();
        const auto stored = std::make_unique<TSystemRec>(rec());
        // These three fields matter for the serial case, where the main record holds 001A, offline
        // and 8 retries, but the file must hold 00AB, online and 0. In the other cases the record
        // has these values already.
        stored->Online = 1;
        stored->Retries = 0;
        stored->Serial = 0x00AB;
        // The file is a plain image of the record, sizeof(TSystemRec) bytes long, pending flags
        // included.
        if (c.close == Close::Ok || c.close == Close::Enter)
            EXPECT_EQ(file,
                      QByteArray(reinterpret_cast<const char*>(stored.get()), sizeof(TSystemRec)));
        else
            EXPECT_EQ(file, fileBefore);
    }
}

TEST_F(CtrlDialogTest, WhatTheEngineStoresMeanwhileStays) {
    open();
    type("edDUT", "7");
    leave();
    // The controller's own settings come in while the dialog is open.
    ctrl.settings[0] = 6;
    ctrl.settings[1] = 11;
    ctrl.settings[2] = 31;
    ctrl.settings[3] = 2;
    ctrl.settings[4] = 0x42;
    rec().ReadConfPending = 1;
    // One step fetches the settings into the main record, while the dialog still holds 5, 10, 30,
    // 1 and 0x41 as its opening values.
    frmComms->EngineStep();
    ASSERT_EQ(rec().ReadConfPending, 0);
    const std::uint16_t bufOut = rec().BufOut;
    click("btOK");

    // The operator's 7 wins over the controller's 6, because this field was edited. The fields
    // below were not, so they keep what the engine read.
    EXPECT_EQ(rec().DUT, 7);
    EXPECT_EQ(rec().DOT, 11);
    EXPECT_EQ(rec().AT, 31);
    EXPECT_EQ(rec().ICS, 2);
    EXPECT_EQ(rec().Options, 0x42);
    EXPECT_EQ(rec().BufOut, bufOut);
    EXPECT_EQ(rec().SetConfLoPending, 1);
    EXPECT_EQ(rec().SetConfHiPending, 1);
}

TEST_F(CtrlDialogTest, ChangedTimesAreSentEvenWhenAnEarlierSendEndedMeanwhile) {
    // Both flags are up when the dialog opens and drop while it is open. OK therefore has to raise
    // them for the new time, not find them unchanged from the opening and leave them down.
    rec().SetConfLoPending = rec().SetConfHiPending = 1;
    open();
    type("edDUT", "7");
    leave();
    frmComms->EngineStep();
    frmComms->EngineStep();
    ASSERT_EQ(rec().SetConfLoPending + rec().SetConfHiPending, 0);
    click("btOK");
    EXPECT_EQ(rec().SetConfLoPending, 1);
    EXPECT_EQ(rec().SetConfHiPending, 1);

    // Forgets the writes of the earlier send, so a match below must come from this OK.
    line->writes.clear();
    runUntilPolling();
    const bool sent = std::any_of(line->writes.begin(), line->writes.end(), [](const auto& w) {
        // Six bytes of two digits and a space make 18 characters; the last byte, 07, is the unlock
        // time just typed. Other traffic is written too, so any of the writes may match.
        return BytesToHex(w).substr(0, 18) == "55 01 04 02 00 07 ";
    });
    EXPECT_TRUE(sent);
}

TEST_F(CtrlDialogTest, ASerialThatDiscoveryReadsMeanwhileIsNoChange) {
    // As at program start: nothing identified yet.
    frmComms->LoseController();
    rec().Online = 0;
    rec().Serial = 0;
    open();
    EXPECT_EQ(text("edSN"), "0000");
    // Discovery puts 00AB into the main record while the edit still shows 0000. At OK that text
    // equals its opening value, so it must not overwrite the serial or take the controller
    // offline.
    runUntilPolling();
    type("edName", "Back door");
    click("btOK");

    EXPECT_EQ(rec().Serial, 0x00AB);
    EXPECT_EQ(rec().Online, 1);
    TSystemRec stored{};
    // The name has to be in the file of the serial found meanwhile, although the dialog was opened
    // when none was known.
    LoadSystemFile(stored, SystemFileName(dir->path(), 0x00AB));
    EXPECT_EQ(stored.Name.str(), "Back door");
}

// The serial of another known controller, typed while this one is silent: every later OK still
// saves into this controller's file; the other's file is left as it was.
TEST_F(CtrlDialogTest, ATypedSerialNeverSavesIntoAnotherControllersFile) {
    StoreKnownController(dir->path(), 0x1A2B, [](TSystemRec& r) { r.Name.set("Other door"); });
    const QByteArray other = readFile(SystemFileName(dir->path(), 0x1A2B));
    // A silent controller cannot be identified again, so the typed serial stays in the main record
    // for the second OK.
    answering = false;
    open();
    type("edSN", "1A2B");
    leave();
    click("btOK");
    open();
    // The second OK is the critical one: the record now carries 1A2B, the serial of the other
    // file, and the save must still go to 00AB.
    type("edDUT", "7");
    leave();
    click("btOK");

    EXPECT_EQ(readFile(SystemFileName(dir->path(), 0x1A2B)), other);
    TSystemRec own{};
    LoadSystemFile(own, SystemFileName(dir->path(), 0x00AB));
    // The saved record keeps the controller's own serial as well, not the typed one.
    EXPECT_EQ(own.Serial, 0x00AB);
    EXPECT_EQ(own.DUT, 7);
    EXPECT_EQ(own.Name.str(), "Front door");
}

TEST_F(CtrlDialogTest, SerialChangeSendsTheEngineBackToIdentification) {
    open();
    type("edSN", "1A");
    leave();
    click("btOK");
    ASSERT_EQ(rec().Online, 0);
    // The controller still counts as found although it is offline, which lets the next step go
    // straight to reading the serial.
    ASSERT_EQ(frmComms->CtrlFound(), 1);
    line->writes.clear();
    frmComms->EngineStep();

    // No address broadcast: the serial is read again at once, and the file of the serial that
    // the controller reports is loaded.
    ASSERT_FALSE(line->writes.empty());
    // Eleven bytes at three characters each make 33. The first write is checked, so nothing may be
    // sent before the serial request.
    EXPECT_EQ(BytesToHex(line->writes[0]).substr(0, 33), "55 01 04 01 00 00 00 00 00 08 08 ");
    EXPECT_EQ(frmComms->SysQueue(), "*Serial Number discovered:00AB|*System file found!|");
    // The typed 001A does not last: the serial reported by the controller replaces it.
    EXPECT_EQ(rec().Serial, 0x00AB);
    EXPECT_EQ(rec().Online, 1);
    EXPECT_EQ(rec().Retries, 0);
    EXPECT_EQ(rec().Name.str(), "Front door");
}

} // namespace

namespace {

// A serial typed with other changes: they are kept in the controller's file, and the controller
// is identified again, after which the record is that file's.
TEST_F(CtrlDialogTest, ATypedSerialKeepsTheOtherChangesOfTheOk) {
    open();
    type("edName", "Back door");
    type("edInArea", "Yard");
    type("edDUT", "7");
    type("edSN", "1A2B");
    // One Tab is enough, since typing in the next edit has already left the one before; this one
    // commits the serial.
    leave();
    click("btOK");
    EXPECT_EQ(rec().Online, 0) << "taken away to be identified";
    // Identification loads the file of 00AB over the record, so the new name and area survive only
    // because OK saved them first. The run also goes on long enough for the unlock time to be
    // sent.
    runUntilPolling();
    EXPECT_EQ(rec().Serial, 0x00AB);
    EXPECT_EQ(rec().Name.str(), "Back door");
    EXPECT_EQ(rec().InArea.str(), "Yard");
    EXPECT_EQ(ctrl.settings[0], 7) << "the door value reached the controller";
    auto stored = ZeroRecord();
    // Read back from disk, to show that the name is still in the file after identification and not
    // just in memory.
    LoadSystemFile(*stored, SystemFileName(dir->path(), 0x00AB));
    EXPECT_EQ(stored->Name.str(), "Back door");
}

} // namespace
