#pragma once

#include "ui/StringGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

// Keys and clicks as an operator gives them to a dialog.

// Makes the modal dialog that is up the active window; the offscreen platform leaves that to
// the test.
inline void ActivateModal(QWidget* dialog) {
    ASSERT_EQ(QApplication::activeModalWidget(), dialog);
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }));
}

// Clicks into the edit and replaces its text; the focus stays in the edit.
inline void TypeInto(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), edit);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// A check box is clicked on its box, anything else in its middle.
inline void ClickOn(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const QPoint at = qobject_cast<QCheckBox*>(w) ? QPoint(7, w->height() / 2) : w->rect().center();
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

// Clicks the middle of a grid cell (1-based column and row), scrolled into view first.
inline void ClickCell(TStringGrid* grid, int col, int row) {
    grid->scrollTo(grid->model()->index(row - 1, col - 1));
    const QRect r = grid->CellRect(col, row).translated(-grid->viewport()->pos());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
}

// Types into a grid cell's editor: Enter opens it, the keys, then Enter (the card editor, in
// column 1) or Tab (a text).
inline void TypeIntoCell(TStringGrid* grid, QWidget* editor, int col, int row,
                         const QString& keys) {
    ClickCell(grid, col, row);
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_TRUE(editor->isVisible());
    ASSERT_TRUE(editor->hasFocus());
    for (QChar ch : keys) {
        // Characters beyond ASCII have no key of their own in QTest; they come as text.
        if (ch.unicode() < 0x80)
            QTest::keyClick(editor, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(ch), {});
    }
    QTest::keyClick(editor, col == 1 ? Qt::Key_Return : Qt::Key_Tab);
}

// Yes on the next message box, clicked from a timer that runs inside the box's own loop; its
// informative text (the compare) into text.
inline void AnswerYes(QString* text) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        poll->stop();
        poll->deleteLater();
        if (text != nullptr)
            *text = box->informativeText();
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    poll->start();
}
