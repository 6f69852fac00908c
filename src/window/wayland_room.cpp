#include "window/wayland_room.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace {

// Logical pixels kept for what a compositor draws or reserves without telling the window: a
// title bar and border (sway's is 27 high, Plasma's about 30) and panels (GNOME's top bar is
// 32, Plasma's panel 44).
constexpr int kTitleBar = 32;
constexpr int kLowerBorder = 8;
constexpr int kPanels = 48;
// Fractional scales on Wayland are multiples of 1/120, so some length within 120 is whole.
constexpr int kSearch = 120;

// The height the compositor placed the window at, remembered on the window itself.
constexpr char kPlacedHeight[] = "kodqrPlacedHeight";

enum class Desktop { Other, Wayland, XWayland };

// Whether the X server is Xwayland: up to version 22 it names its outputs XWAYLAND0,
// XWAYLAND1..., from 23 on after the compositor's outputs, and it has an extension of that name.
bool onXwayland(const QScreen &screen)
{
    if (screen.name().startsWith(QLatin1String("XWAYLAND")))
        return true;
#if QT_CONFIG(xcb)
    static const bool extension = [] {
        const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return false;
        static const char name[] = "XWAYLAND";
        xcb_query_extension_reply_t *reply =
            xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
        const bool present = reply && reply->present;
        std::free(reply);
        return present;
    }();
    return extension;
#else
    return false;
#endif
}

Desktop desktopOf(const QScreen &screen)
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return Desktop::Wayland;
    if (platform == QLatin1String("xcb") && onXwayland(screen))
        return Desktop::XWayland;
    return Desktop::Other;
}

bool isWhole(double value) { return std::abs(value - std::round(value)) < 1e-6; }

} // namespace

int wholeDeviceLengthUp(int length, double scale)
{
    for (int n = length; n <= length + kSearch; ++n)
        if (isWhole(n * scale))
            return n;
    return length;
}

int wholeDeviceLengthDown(int length, double scale)
{
    for (int n = length; n >= std::max(0, length - kSearch); --n)
        if (isWhole(n * scale))
            return n;
    return length;
}

void notePlacement(QWidget &window)
{
    if (window.screen() && desktopOf(*window.screen()) == Desktop::Wayland)
        window.setProperty(kPlacedHeight, window.frameGeometry().height());
}

QRect windowRoom(const QWidget &window, const QScreen &screen)
{
    const QRect available = screen.availableGeometry();
    const Desktop desktop = desktopOf(screen);
    if (desktop == Desktop::Other)
        return available;

    // What nobody reports: panels, where no work area is known, and a frame Qt does not see.
    const bool framed = window.frameGeometry().size() != window.size();
    const int panels = available == screen.geometry() ? kPanels : 0;
    const int above = panels / 2 + (framed ? 0 : kTitleBar);
    const int below = panels - panels / 2 + (framed ? 0 : kLowerBorder);
    if (desktop == Desktop::XWayland)
        return available.adjusted(0, above, 0, -below);

    // Natively the window stays where it first appeared, centred at the height it had then,
    // and grows downwards from there; Qt reports it at 0,0.
    const int height = std::max(0, available.height() - above - below);
    const QVariant noted = window.property(kPlacedHeight);
    const int placed = noted.isValid() ? noted.toInt() : window.frameGeometry().height();
    const int over = std::max(0, (height - placed + 1) / 2);
    return {available.topLeft(), QSize(available.width(), height - over)};
}

QSize wholeDevicePixels(const QWidget &window, QSize size)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const QScreen *screen = window.screen();
    const double scale = window.devicePixelRatioF();
    if (!screen || desktopOf(*screen) != Desktop::Wayland || isWhole(scale))
        return size;
    // The buffer holds the frame Qt draws itself, where it draws one.
    const QSize frame = window.frameGeometry().size() - window.size();
    // Less than it holds at the least the system would not make the window.
    const QSize least = window.minimumSize().expandedTo(window.minimumSizeHint());
    const int width = wholeDeviceLengthUp(std::max(size.width(), least.width()) + frame.width(), scale) - frame.width();
    // Shrunk, if growing leaves the room, but never below what the window holds at the least.
    const int tall = std::max(size.height(), least.height()) + frame.height();
    const int up = wholeDeviceLengthUp(tall, scale) - frame.height();
    const int down = wholeDeviceLengthDown(tall, scale) - frame.height();
    const bool over = up + frame.height() > windowRoom(window, *screen).height();
    const int height = over && down >= least.height() ? down : up;
    return {width, std::max(1, height)};
#else
    // Qt draws at a whole scale here and the compositor scales the window whatever its size.
    Q_UNUSED(window);
    return size;
#endif
}
