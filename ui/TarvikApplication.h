#pragma once

#include <QApplication>

// The application object of the windowed program: an error that escapes any event handler
// shows in the standard error box and the program goes on.
class TApplication final : public QApplication {
    Q_OBJECT
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};
