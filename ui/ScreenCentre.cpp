#include "ui/ScreenCentre.h"

#include <QScreen>
#include <QWidget>

bool CentreOnScreen(QWidget& window) {
    if (window.screen() == nullptr)
        return false;
    QRect frame = window.frameGeometry();
    frame.moveCenter(window.screen()->geometry().center());
    window.move(frame.topLeft());
    return true;
}
