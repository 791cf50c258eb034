#pragma once

class QWidget;

// Moves a window, frame included, to the centre of its screen; false when it has no screen yet.
bool CentreOnScreen(QWidget& window);
