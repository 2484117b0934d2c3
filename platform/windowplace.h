#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace platform {

// Where a window goes on a screen. window is its inner rectangle (as QWidget::geometry
// gives it), frame the decoration around it (title bar, borders), available the
// screen's area without panels. The window, frame included, is made no larger than
// the area and moved in just far enough that all of it (the title bar above all) is on
// the area; a window that is on it already stays as it is. Returns the inner rectangle.
QRect FitOnScreen(const QRect& window, const QRect& available, const QMargins& frame = {});

// A window of the given inner size, frame included centred on the available area and
// fitted to it as FitOnScreen does.
QRect CentredOnScreen(const QSize& size, const QRect& available, const QMargins& frame = {});

} // namespace platform
