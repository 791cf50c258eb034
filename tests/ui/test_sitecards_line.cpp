#include "LineWindows.h"

#include "data/CardCode.h"
#include "ui/frmSiteCardsU.h"

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>

#include <set>

namespace {

std::uint32_t Card(const char* text) {
    return CardFromText(text, CardTextMode::Strict);
}

class SiteCardsLine : public LineWindows {
protected:
    void SetUp() override {
        LineWindows::SetUp();
        StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
            r.Name.set("Front");
            r.Users[0].Card = Card("0C:00001");
            r.Users[0].Name.set("Ann");
        });
        StoreKnownController(dir.path(), 0x1A2B, [](TSystemRec& r) {
            r.Name.set("Store");
            r.Users[0].Card = Card("0C:00002");
            r.Users[0].Name.set("Bob");
        });
        sim = std::make_unique<SimProcess>(QStringList{"00AB", "1A2B", "--card", "00AB:0:0C:00001",
                                                       "--card", "1A2B:0:0C:00002", "--write-ini",
                                                       QDir(dir.path()).filePath("tarvik.ini")});
        ASSERT_FALSE(sim->device().isEmpty());
        // 2C3D is never found: its cards are never read.
        writeCtrls("00AB\r\n1A2B\r\n2C3D\r\n");
        openWindows(true);
        ASSERT_TRUE(
            runUntil([this] { return session->Loaded(0x00AB) && session->Loaded(0x1A2B); }));
    }

    // The row of a card in the grid, -1 when none.
    static int RowOf(QTableWidget* grid, const QString& card) {
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 0)->text() == card)
                return row;
        return -1;
    }
    // OK pressed: the compare's question, answered; its text.
    QString PressOK(TfrmSiteCards* w, QMessageBox::StandardButton answer) {
        QString compare;
        OnModal([&compare, answer](QWidget* box) {
            auto* m = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(m, nullptr);
            compare = m->informativeText();
            QTest::mouseClick(m->button(answer), Qt::LeftButton);
        });
        QTest::mouseClick(Named<QPushButton>(w, "btOK"), Qt::LeftButton);
        EXPECT_TRUE(runUntil([&compare] { return !compare.isEmpty(); }));
        return compare;
    }
    static void ClickCell(QTableWidget* grid, int row, int col) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualItemRect(grid->item(row, col)).topRight() + QPoint(-3, 3));
    }
};

// The operator opens the window, finds Ann, lets her into the store, adds Cy to both doors and
// applies; then revokes Ann everywhere. The simulated controllers hold each result, and the door
// whose cards were never read is named at the end of each instead of "Done".
TEST_F(SiteCardsLine, AddedRevokedAndMovedPeopleReachEveryDoor) {
    QTest::keyClick(frmMain, Qt::Key_K, Qt::ControlModifier);
    TfrmSiteCards* w = windows->siteCards;
    ASSERT_TRUE(WaitActive(w));
    auto* grid = Named<QTableWidget>(w, "sgCards");
    ASSERT_TRUE(runUntil([grid] { return grid->rowCount() == 2; }));
    EXPECT_EQ(grid->horizontalHeaderItem(5)->text(), "00AB\nFront");
    EXPECT_EQ(grid->item(RowOf(grid, "0C:00002"), 1)->text(), "Bob");

    // The search keeps only the rows that match.
    QTest::keyClicks(Named<QLineEdit>(w, "edSearch"), "ann");
    EXPECT_FALSE(grid->isRowHidden(RowOf(grid, "0C:00001")));
    EXPECT_TRUE(grid->isRowHidden(RowOf(grid, "0C:00002")));

    // Ann's store box, by a click on her row and Space on the box.
    const int ann = RowOf(grid, "0C:00001");
    ClickCell(grid, ann, 1);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(grid->item(ann, 6)->checkState(), Qt::Checked);

    // Cy: Add person opens the card cell; the name and both doors follow by keys.
    QTest::mouseClick(Named<QPushButton>(w, "btAdd"), Qt::LeftButton);
    EXPECT_TRUE(Named<QLineEdit>(w, "edSearch")->text().isEmpty());
    QTest::keyClicks(QApplication::focusWidget(), "0c:00003");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "Cy");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Space);
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key_Space);
    const int cy = grid->rowCount() - 1;
    EXPECT_EQ(grid->item(cy, 1)->text(), "Cy");
    EXPECT_EQ(grid->item(cy, 5)->checkState(), Qt::Checked);
    EXPECT_EQ(grid->item(cy, 6)->checkState(), Qt::Checked);

    // OK shows the compare before anything is applied.
    const QString compare = PressOK(w, QMessageBox::Yes);
    // As tarvik acl compare prints it: each card with its holder.
    EXPECT_EQ(compare, "00AB Front: 1 to add, 0 to remove, 0 to change, 1 unchanged\n"
                       "  add 0C:00003 at position 1: Cy\n"
                       "1A2B Store: 2 to add, 0 to remove, 0 to change, 1 unchanged\n"
                       "  add 0C:00001 at position 1: Ann\n"
                       "  add 0C:00003 at position 2: Cy\n"
                       "2C3D: 512 of its positions not read yet, left as it is; compare again "
                       "once the program has read its cards");
    auto* outcome = Named<QPlainTextEdit>(w, "memOutcome");
    auto* state = Named<QLabel>(w, "lblState");
    ASSERT_TRUE(runUntil([outcome] { return outcome->toPlainText().count(": taken") == 2; }))
        << outcome->toPlainText().toStdString();
    EXPECT_EQ(outcome->toPlainText().count(": accepted"), 2);
    EXPECT_TRUE(outcome->toPlainText().contains("2C3D: 512 positions not read yet, left as it is"))
        << outcome->toPlainText().toStdString();
    EXPECT_EQ(state->text(), "Not done: 2C3D (not read yet)");
    EXPECT_EQ(HeldCards(*sim, "00AB"), (std::multiset{Card("0C:00001"), Card("0C:00003")}));
    EXPECT_EQ(HeldCards(*sim, "1A2B"),
              (std::multiset{Card("0C:00001"), Card("0C:00002"), Card("0C:00003")}));

    if (const QByteArray shot = qgetenv("TARVIK_SHOT"); !shot.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shot));

    // Ann's badge is lost: revoked everywhere.
    ASSERT_TRUE(runUntil([grid] { return RowOf(grid, "0C:00001") >= 0 && grid->rowCount() == 3; }));
    ClickCell(grid, RowOf(grid, "0C:00001"), 1);
    outcome->clear();
    OnModal([](QWidget* box) {
        auto* m = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->text(), "Remove card 0C:00001 (Ann) from every door?");
        QTest::mouseClick(m->button(QMessageBox::Yes), Qt::LeftButton);
    });
    QTest::mouseClick(Named<QPushButton>(w, "btRevoke"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([outcome] { return outcome->toPlainText().count(": taken") == 2; }))
        << outcome->toPlainText().toStdString();
    EXPECT_TRUE(outcome->toPlainText().contains(
        "2C3D: 512 positions not read yet, where the card may still be"))
        << outcome->toPlainText().toStdString();
    EXPECT_EQ(state->text(), "Not done: 2C3D (not read yet)");
    EXPECT_EQ(HeldCards(*sim, "00AB"), std::multiset{Card("0C:00003")});
    EXPECT_EQ(HeldCards(*sim, "1A2B"), (std::multiset{Card("0C:00002"), Card("0C:00003")}));
    ASSERT_TRUE(runUntil([grid] { return grid->rowCount() == 2; }));
    EXPECT_EQ(RowOf(grid, "0C:00001"), -1);
}

// The window as an administrator reads it: only the doors that change are in the question, each
// card with its holder; scrolled towards the doors a row still shows its card and holder; the
// count follows Add person; closing with ticks not applied asks first.
TEST_F(SiteCardsLine, TheQuestionTheHeadersTheCountAndClosingWithTicks) {
    QTest::keyClick(frmMain, Qt::Key_K, Qt::ControlModifier);
    TfrmSiteCards* w = windows->siteCards;
    ASSERT_TRUE(WaitActive(w));
    auto* grid = Named<QTableWidget>(w, "sgCards");
    ASSERT_TRUE(runUntil([grid] { return grid->rowCount() == 2; }));
    auto* state = Named<QLabel>(w, "lblState");
    EXPECT_EQ(state->text(), "2 cards, 3 doors");

    // Bob leaves the front door, which he does not hold: only the store changes.
    const int bob = RowOf(grid, "0C:00002");
    ClickCell(grid, bob, 6);
    QTest::keyClick(grid, Qt::Key_Space);
    ASSERT_EQ(grid->item(bob, 6)->checkState(), Qt::Unchecked);
    const QString compare = PressOK(w, QMessageBox::No);
    EXPECT_EQ(compare, "1A2B Store: 0 to add, 1 to remove, 0 to change, 0 unchanged\n"
                       "  remove 0C:00002 from position 0: Bob\n"
                       "2C3D: 512 of its positions not read yet, left as it is; compare again "
                       "once the program has read its cards\n"
                       "1 other door(s) unchanged");

    // Scrolled to the doors, the header keeps the card and the holder in view.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->resize(300, 400);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    ClickCell(grid, bob, 1);
    QTest::keyClick(grid, Qt::Key_End);
    ASSERT_TRUE(runUntil([grid] { return grid->horizontalScrollBar()->value() > 0; }));
    EXPECT_TRUE(grid->verticalHeader()->isVisible());
    EXPECT_EQ(grid->verticalHeaderItem(bob)->text(), "0C:00002  Bob");

    QTest::mouseClick(Named<QPushButton>(w, "btAdd"), Qt::LeftButton);
    EXPECT_EQ(state->text(), "3 cards, 3 doors");
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // leaves the card's editor

    // Esc with the tick not applied: No keeps the window, Yes closes it.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString asked;
        OnModal([&asked, answer](QWidget* box) {
            auto* m = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(m, nullptr);
            asked = m->text();
            QTest::mouseClick(m->button(answer), Qt::LeftButton);
        });
        QTest::keyClick(grid, Qt::Key_Escape);
        ASSERT_TRUE(runUntil([&asked] { return !asked.isEmpty(); }));
        EXPECT_EQ(asked, "Close without applying the changes made in the list?");
        EXPECT_EQ(w->isVisible(), answer == QMessageBox::No);
    }
}

// A long apply on a line at the controllers' pace: while the writes go out the window shows each
// door's writes sent and its time left, and in all; once every door has taken its share the
// progress goes and the state says Done.
class SiteCardsPaced : public LineWindows {};

TEST_F(SiteCardsPaced, ALongApplyShowsEachDoorsWritesAndTheTimeLeft) {
    constexpr int kCards = 60;
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
        r.Name.set("Front");
        for (int i = 0; i < kCards; ++i) {
            r.Users[i].Card = Card(QString::asprintf("0C:%05d", 100 + i).toLatin1().constData());
            r.Users[i].Name.set(QString::asprintf("P%d", i).toStdString());
        }
    });
    StoreKnownController(dir.path(), 0x1A2B, [](TSystemRec& r) { r.Name.set("Store"); });
    sim = std::make_unique<SimProcess>(QStringList{"00AB", "1A2B", "--pace", "--write-ini",
                                                   QDir(dir.path()).filePath("tarvik.ini")});
    ASSERT_FALSE(sim->device().isEmpty());
    writeCtrls("00AB\r\n1A2B\r\n");
    openWindows(true);
    ASSERT_TRUE(runUntil([this] { return session->Loaded(0x00AB) && session->Loaded(0x1A2B); }));

    QTest::keyClick(frmMain, Qt::Key_K, Qt::ControlModifier);
    TfrmSiteCards* w = windows->siteCards;
    ASSERT_TRUE(WaitActive(w));
    auto* grid = Named<QTableWidget>(w, "sgCards");
    ASSERT_TRUE(runUntil([grid] { return grid->rowCount() == kCards; }));
    // Everyone into the store: its box on the first row, then Down and Space for the others.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualItemRect(grid->item(0, 6)).center());
    for (int row = 0; row < kCards; ++row) {
        QTest::keyClick(grid, Qt::Key_Space);
        QTest::keyClick(grid, Qt::Key_Down);
    }
    ASSERT_EQ(grid->item(kCards - 1, 6)->checkState(), Qt::Checked);

    OnModal([](QWidget* box) {
        auto* m = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(m, nullptr);
        QTest::mouseClick(m->button(QMessageBox::Yes), Qt::LeftButton);
    });
    QTest::mouseClick(Named<QPushButton>(w, "btOK"), Qt::LeftButton);
    auto* progress = Named<QLabel>(w, "lblProgress");
    auto* state = Named<QLabel>(w, "lblState");
    ASSERT_TRUE(runUntil([progress] { return progress->isVisible(); }));
    EXPECT_TRUE(
        progress->text().startsWith(QString::asprintf("1A2B Store: 0 of %d writes sent", kCards)))
        << progress->text().toStdString();
    // Once some writes are seen done, the time left is estimated, for the door and in all.
    const QRegularExpression estimated(
        QStringLiteral("^1A2B Store: ([1-9]\\d*) of %1 writes sent, about 0:\\d\\d left\n"
                       "In all: \\1 of %1 writes sent, about 0:\\d\\d left$")
            .arg(kCards));
    ASSERT_TRUE(runUntil([&] { return estimated.match(progress->text()).hasMatch(); }, 20000))
        << progress->text().toStdString();
    if (const QByteArray shot = qgetenv("TARVIK_SHOT"); !shot.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shot));

    ASSERT_TRUE(runUntil([state] { return state->text() == "Done"; }, 60000))
        << state->text().toStdString();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(HeldCards(*sim, "1A2B").size(), static_cast<std::size_t>(kCards));
}

} // namespace
