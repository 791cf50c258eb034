/*
 * Shows modal message boxes, and queues error texts so that one error box is up at a time.
 */
#include "ui/ErrorBox.h"

#include <QDialog>
#include <QTimer>

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

namespace {

bool g_showing = false;
QStringList g_waiting;

} // namespace

void ShowErrorBox(const QString& message) {
    // exec() runs its own event loop, so a handler can report another error while a box is up.
    // That call only queues its text and returns; the loop below shows it.
    if (g_showing) {
        if (!g_waiting.contains(message))
            g_waiting << message;
        return;
    }
    g_showing = true;
    QString next = message;
    for (;;) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), next, QMessageBox::Ok);
        box.exec();
        if (g_waiting.isEmpty())
            break;
        next = g_waiting.takeFirst();
    }
    g_showing = false;
}

void ShowMessageBox(const QString& message) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), message,
                    QMessageBox::Ok);
    box.exec();
}

void ShowInfoBox(const QString& message) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), message,
                    QMessageBox::Ok);
    box.exec();
}

void CloseShowing(QDialog& dialog, const std::exception& e) {
    const QString message = ErrorText(e);
    // Put off to the event loop; with the dialog as context, the call is dropped if the dialog is
    // destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, message] {
        dialog.reject();
        ShowErrorBox(message);
    });
}
