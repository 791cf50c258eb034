#pragma once

#include "UiFixture.h"

#include "data/RecordEdit.h"
#include "data/SystemRec.h"
#include "data/UsersEdit.h"
#include "support/OperatorInput.h"
#include "ui/MaskEdit.h"
#include "ui/StringGrid.h"
#include "ui/frmUsersU.h"

#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Text of the next message box that comes while `act` runs or soon after; the box is closed
// with OK. Empty when none came within a few seconds.
inline QString NextBoxText(const std::function<void()>& act) {
    QString text;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&text] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
        }
    });
    poll.start();
    QWidget* before = QApplication::activeWindow();
    act();
    QDeadlineTimer deadline(5000);
    while (text.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The offscreen platform has no window manager to give the window under the box its
    // activation back.
    if (before != nullptr && before->isVisible()) {
        before->activateWindow();
        while (QApplication::activeWindow() != before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return text;
}

// Lets events run until the window is the active one; false when it did not become so.
inline bool WaitActive(QWidget* window) {
    QDeadlineTimer deadline(5000);
    while (QApplication::activeWindow() != window && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return QApplication::activeWindow() == window;
}

// The program's windows with the users dialog; file dialogs answer with `chosenFile`.
class UsersTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The dialog on a record of the test's own: what it shows and what its edits do to it.
        users = std::make_unique<TfrmUsers>([this] { return *shown; }, dir->path(),
                                            [this](const TUsersEdit& edit) {
                                                ApplyRecordEdit(*shown, UsersEditOf(edit));
                                                ++saves;
                                            },
                                            frmMain);
        users->RunFileDialog = [this](QFileDialog& d) {
            askedIn = d.directory().absolutePath();
            return chosenFile;
        };
        frmMain->AttachUsers(*users);
    }
    void TearDown() override {
        users.reset();
        UiTest::TearDown();
    }

    TUserRec& user(int p) { return shown->Users[p]; }

    // Opens the dialog with the Users button of the shown main window.
    void openUsers() {
        showWindow();
        frmMain->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frmMain));
        QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
        ASSERT_TRUE(WaitActive(users.get()));
        grid = users->findChild<TStringGrid*>(QStringLiteral("sgUsers"));
        edCard = users->findChild<TMaskEdit*>(QStringLiteral("edCard"));
        edText = users->findChild<QLineEdit*>(QStringLiteral("edText"));
        ASSERT_TRUE(grid && edCard && edText);
    }

    // Opens it again after it was closed, from the main window that openUsers showed.
    void reopenUsers() {
        QTest::mouseClick(frmMain->Users_Button, Qt::LeftButton);
        ASSERT_TRUE(WaitActive(users.get()));
    }

    void click(const char* name) {
        auto* b = users->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    void clickCell(int col, int row) { ClickCell(grid, col, row); }

    void typeInto(int col, int row, const QString& keys) {
        TypeIntoCell(grid, col == 1 ? static_cast<QWidget*>(edCard) : edText, col, row, keys);
    }

    std::unique_ptr<TfrmUsers> users;
    std::unique_ptr<TSystemRec> shown = ZeroRecord();
    TStringGrid* grid = nullptr;
    TMaskEdit* edCard = nullptr;
    QLineEdit* edText = nullptr;
    int saves = 0;
    QString chosenFile;
    QString askedIn;
};
