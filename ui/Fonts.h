#pragma once

#include <QFont>

// The windows are laid out in pixels for Tahoma 8 pt bold (main window) and MS Sans Serif 8 pt
// (dialogs). Metric-compatible faces are loaded from the Wine font folder when it is there (the
// bold weight drawn from the regular face); otherwise the desktop's font family takes their
// place at the same pixel size.
QFont MainWindowFont();
// pixelSize: 11 for 8 pt; a dialog laid out for 10 pt takes 13.
QFont DialogFont(int pixelSize = 11);
