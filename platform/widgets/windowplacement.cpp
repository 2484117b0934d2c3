/*
 * Shows a window in front and places it on a screen first. The kPlaced property marks a window
 * placed before: the first show centres it, and later shows only fit it back onto its screen. The
 * frame used for the fit comes from the window, or from over while the window is not yet framed.
 */
#include "platform/widgets/windowplacement.h"

#include "platform/windowplace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

constexpr char kPlaced[] = "quarrowPlaced";

// The decoration around a shown window (none before the window system has framed it).
QMargins FrameOf(const QWidget* window)
{
    if (!window || !window->isVisible())
        return {};
    const QRect inner = window->geometry(), outer = window->frameGeometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

} // namespace

void ShowInFront(QWidget* window, QWidget* over)
{
    if (over)
        over = over->window();
    // over is reduced to its top-level window, and a window shown over itself gets neither a
    // screen hint nor a transient parent.
    if (over == window)
        over = nullptr;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (!(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        const bool placed = window->property(kPlaced).toBool();
        // A placed window keeps the screen under its centre; a first show, or one whose centre is
        // on no screen, takes over's screen, and failing that the primary one.
        QScreen* screen = placed ? QGuiApplication::screenAt(window->geometry().center()) : nullptr;
        if (!screen && over)
            screen = over->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            QMargins frame = FrameOf(window);
            if (frame.isNull())
                frame = FrameOf(over); // framed alike by the same window manager
            const QRect available = screen->availableGeometry();
            const QRect rect = placed ? platform::FitOnScreen(window->geometry(), available, frame)
                                      : platform::CentredOnScreen(window->size(), available, frame);
            if (rect != window->geometry())
                window->setGeometry(rect);
            window->setProperty(kPlaced, true);
        }
    }
    if (over && !window->parentWidget()) {
        // winId makes the native window, so windowHandle is not null when the transient parent is
        // set.
        window->winId(); // its QWindow
        if (QWindow* handle = window->windowHandle())
            handle->setTransientParent(over->windowHandle());
    }
    window->show();
    window->raise();
    window->activateWindow();
}
