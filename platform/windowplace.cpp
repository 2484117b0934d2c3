/*
 * Works out window rectangles in outer terms: the frame is added, the outer rectangle is shrunk to
 * the area and clamped into it, and the frame is removed again. An empty area leaves the window as
 * it is.
 */
#include "platform/windowplace.h"

#include <algorithm>

namespace platform {

QRect FitOnScreen(const QRect& window, const QRect& available, const QMargins& frame)
{
    if (available.isEmpty())
        return window;
    QRect outer = window.marginsAdded(frame);
    outer.setSize(outer.size().boundedTo(available.size()));
    // Since outer was first made no larger than available, the clamp's upper bound is never below
    // its lower one: a 1200-wide outer rectangle at x 900 on a 1920-wide area at 0 moves to x 720.
    const int left = std::clamp(outer.left(), available.left(), available.left() + available.width() - outer.width());
    const int top = std::clamp(outer.top(), available.top(), available.top() + available.height() - outer.height());
    outer.moveTopLeft(QPoint(left, top));
    // The frame alone may not fit a tiny area; the inner part keeps at least a pixel.
    QRect inner = outer.marginsRemoved(frame);
    inner.setWidth(std::max(inner.width(), 1));
    inner.setHeight(std::max(inner.height(), 1));
    return inner;
}

QRect CentredOnScreen(const QSize& size, const QRect& available, const QMargins& frame)
{
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(available.center());
    return FitOnScreen(outer.marginsRemoved(frame), available, frame);
}

} // namespace platform
