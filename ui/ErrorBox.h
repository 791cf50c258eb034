#pragma once

#include "data/IoError.h"

#include <QString>

#include <exception>
#include <utility>

// The application's standard error box: the error text and an OK button. An error that comes
// while a box is up is shown after it, once.
void ShowErrorBox(const QString& message);

// The plain message box (no icon) and the information box.
void ShowMessageBox(const QString& message);
void ShowInfoBox(const QString& message);

class QDialog;
// A dialog that has nothing true to show (its record cannot be had) closes, and the error
// shows in the error box after it.
void CloseShowing(QDialog& dialog, const std::exception& e);
template <class F> void ActivateShowing(QDialog& dialog, F&& activate) {
    try {
        std::forward<F>(activate)();
    } catch (const std::exception& e) {
        CloseShowing(dialog, e);
    }
}

// Runs a handler; an error that escapes it ends the handler and shows in the error box.
template <class F> void Guarded(F&& handler) {
    try {
        std::forward<F>(handler)();
    } catch (const std::exception& e) {
        ShowErrorBox(ErrorText(e));
    }
}
