#pragma once

class QWidget;

// Shows window in front of the program's other windows and wholly on a screen: the
// first time at its size, centred on the screen of over (the window it is opened from);
// later where the user left it, moved back onto the screen's free area (and made no
// larger than it) when it is partly off it. A window without a parent widget is kept
// above over (its transient parent), so that neither a maximised window covers it nor
// a modal dialog it was opened from blocks it.
void ShowInFront(QWidget* window, QWidget* over);
