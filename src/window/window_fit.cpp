#include "window/window_fit.h"

#include "window/wayland_room.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

WindowFit::WindowFit(QWidget &window) : QObject(&window), window(window)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    window.installEventFilter(this);
#endif
}

void WindowFit::shown()
{
    placed = placementHeight(window);
    if (QWindow *handle = window.windowHandle())
        connect(handle, &QWindow::screenChanged, this, &WindowFit::changedLater, Qt::UniqueConnection);
}

QRect WindowFit::room() const
{
    const QScreen *screen = window.screen();
    return screen ? windowRoom(window, *screen, placed) : QRect();
}

int WindowFit::frameHeight() const { return window.frameGeometry().height() - window.height(); }

void WindowFit::fit(QSize wanted)
{
    const QScreen *screen = window.screen();
    const QRect room = this->room();
    QSize size = wanted;
    if (screen)
        size.setHeight(std::min(size.height(), room.height() - frameHeight()));
    size = wholeDevicePixels(window, size, room.height());
    // A window manager keeps a window to its base size plus whole size increments, which Qt makes
    // 2 device pixels at scales from 1.5: rounded down to one, the window would be a logical
    // pixel short of its content, the picture cut. From here on every size is such a step.
    window.setBaseSize(size);
    // Shown again, to be centred afresh at its new size by a compositor that leaves a growing
    // window where it first placed it.
    const bool again = screen && window.isVisible() && needsPlacingAgain(window, *screen, size, placed);
    resizeWindow(window, size, again, [this] { placed = placementHeight(window); });
    // Grown past the screen's lower edge: up again, as far as its upper edge.
    const int below = window.frameGeometry().bottom() - room.bottom();
    if (screen && window.isVisible() && below > 0)
        window.move(window.x(), std::max(room.top(), window.y() - below));
}

bool WindowFit::eventFilter(QObject *watched, QEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    if (watched == &window && event->type() == QEvent::DevicePixelRatioChange)
        changedLater();
#endif
    return QObject::eventFilter(watched, event);
}

// Later, once the window has its place and size on the new screen: the system keeps its size in
// device pixels, which on a screen of larger scale is too small for the content.
void WindowFit::changedLater() { QMetaObject::invokeMethod(this, &WindowFit::screenChanged, Qt::QueuedConnection); }
