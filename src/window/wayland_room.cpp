#include "window/wayland_room.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <type_traits>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif
#ifdef Q_OS_LINUX
#include <dlfcn.h>
#endif

namespace {

// Logical pixels kept for what a compositor draws or reserves without telling the window: a
// title bar and border (sway's is 27 high, Breeze's on Plasma 37, with none below) and panels
// (GNOME's top bar is 32, Plasma's panel 44).
constexpr int kTitleBar = 32;
constexpr int kLowerBorder = 8;
constexpr int kPanels = 48;
// Fractional scales on Wayland are multiples of 1/120, so some length within 120 is whole.
constexpr int kSearch = 120;

enum class Desktop { Other, Wayland, XWayland };

// How a Wayland compositor treats a window that grows, told apart by a global that only it
// announces; measured with GNOME Shell 43, KWin 5.27 and sway 1.7 (none of them sends
// xdg_toplevel's configure bounds to Qt 6.4, which binds xdg_wm_base at version 2):
// - mutter (gtk_shell1) places a new window where there is room, not centred (GNOME 43 put this
//   one at 4,53 on a 1920x1080 screen), and moves a window that grows past the bottom of the
//   work area up again, as far as the top bar: the window may be as tall as the screen less its
//   panels. It draws no title bar; Qt draws one and knows the frame. At a whole scale other than
//   1, without its experimental fractional scaling, it lays windows out in device pixels: at
//   200 % on a 1920x1080 monitor xdg-output tells Qt that the screen is 1920x1080 logical pixels
//   (the mode's size) at ratio 2, where a window has room for 960x540 of its own.
// - KWin (org_kde_plasma_shell) centres a new window at its first size, title bar included, and
//   leaves one that grows where it is, past the screen's bottom if need be; a window shown again
//   is centred again at its new size.
// - sway, and any other, is taken to centre a new floating window and to leave it where it is.
// None reports panels to Qt: the available geometry is the screen's whole geometry.
enum class Compositor { Other, Mutter, KWin };

// One wl_output as the compositor announces it.
struct Output {
    QPoint position;
    QSize mode; // the current one, in device pixels, turned as the output is
    int scale = 1;
    int transform = 0;
};

struct Announcement {
    Compositor compositor = Compositor::Other;
    QList<Output> outputs;
};

#ifdef Q_OS_LINUX
// libwayland-client's calls, from the library that Qt's Wayland plugin loaded: the program
// builds without its headers, and the protocol's objects are handles only.
struct WaylandCalls {
    void *(*connect)(const char *) = nullptr;
    void (*disconnect)(void *) = nullptr;
    int (*roundtrip)(void *) = nullptr;
    void *(*marshalFlags)(void *, uint32_t, const void *, uint32_t, uint32_t, ...) = nullptr;
    int (*addListener)(void *, void (**)(void), void *) = nullptr;
    void (*destroy)(void *) = nullptr;
    uint32_t (*version)(void *) = nullptr;
    const void *registryInterface = nullptr;
    const void *outputInterface = nullptr;

    bool load()
    {
        void *library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return false;
        const auto take = [library](auto &call, const char *name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
            return call != nullptr;
        };
        registryInterface = dlsym(library, "wl_registry_interface");
        outputInterface = dlsym(library, "wl_output_interface");
        return take(connect, "wl_display_connect") && take(disconnect, "wl_display_disconnect") &&
               take(roundtrip, "wl_display_roundtrip") && take(marshalFlags, "wl_proxy_marshal_flags") &&
               take(addListener, "wl_proxy_add_listener") && take(destroy, "wl_proxy_destroy") &&
               take(version, "wl_proxy_get_version") && registryInterface && outputInterface;
    }
};

struct Listening {
    const WaylandCalls *calls = nullptr;
    void *registry = nullptr;
    Compositor compositor = Compositor::Other;
    std::list<std::pair<void *, Output>> outputs; // each wl_output bound, with what it said
};

Output *outputOf(void *data, void *proxy)
{
    for (auto &[bound, output] : static_cast<Listening *>(data)->outputs)
        if (bound == proxy)
            return &output;
    return nullptr;
}

// wl_output at version 2: geometry, mode, done and scale.
void outputGeometry(void *data, void *proxy, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char *,
                    const char *, int32_t transform)
{
    if (Output *output = outputOf(data, proxy)) {
        output->position = {x, y};
        output->transform = transform;
    }
}
void outputMode(void *data, void *proxy, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    Output *output = outputOf(data, proxy);
    if (output && (flags & 1)) // the current mode
        output->mode = {width, height};
}
void outputDone(void *, void *) {}
void outputScale(void *data, void *proxy, int32_t factor)
{
    if (Output *output = outputOf(data, proxy))
        output->scale = std::max(1, factor);
}
void (*const outputListener[])(void) = {
    reinterpret_cast<void (*)(void)>(outputGeometry), reinterpret_cast<void (*)(void)>(outputMode),
    reinterpret_cast<void (*)(void)>(outputDone), reinterpret_cast<void (*)(void)>(outputScale)};

void global(void *data, void *, uint32_t name, const char *interface, uint32_t version)
{
    auto *listening = static_cast<Listening *>(data);
    if (std::strcmp(interface, "gtk_shell1") == 0)
        listening->compositor = Compositor::Mutter;
    else if (std::strcmp(interface, "org_kde_plasma_shell") == 0)
        listening->compositor = Compositor::KWin;
    else if (std::strcmp(interface, "wl_output") == 0) {
        const WaylandCalls &calls = *listening->calls;
        const uint32_t bound = std::min<uint32_t>(version, 2);
        // wl_registry.bind, request 0: name, interface, version, new id.
        void *output = calls.marshalFlags(listening->registry, 0, calls.outputInterface, bound, 0, name, "wl_output",
                                          bound, nullptr);
        if (!output)
            return;
        listening->outputs.emplace_back(output, Output{});
        calls.addListener(output, const_cast<void (**)(void)>(outputListener), listening);
    }
}
void globalRemove(void *, void *, uint32_t) {}
void (*const registryListener[])(void) = {reinterpret_cast<void (*)(void)>(global),
                                          reinterpret_cast<void (*)(void)>(globalRemove)};

// What the compositor announces, asked on a connection of the program's own: Qt 6.4 shows its
// own to no public interface.
Announcement askCompositor()
{
    static WaylandCalls calls;
    static const bool loaded = calls.load();
    Announcement announcement;
    void *display = loaded ? calls.connect(nullptr) : nullptr;
    if (!display)
        return announcement;
    Listening listening;
    listening.calls = &calls;
    // wl_display.get_registry, request 1.
    listening.registry = calls.marshalFlags(display, 1, calls.registryInterface, calls.version(display), 0, nullptr);
    if (listening.registry) {
        calls.addListener(listening.registry, const_cast<void (**)(void)>(registryListener), &listening);
        // The globals, then what each output bound among them says.
        if (calls.roundtrip(display) >= 0 && calls.roundtrip(display) >= 0) {
            announcement.compositor = listening.compositor;
            for (auto &[bound, output] : listening.outputs) {
                if (output.transform % 2 == 1) // a quarter turned: the mode's sides swap
                    output.mode.transpose();
                announcement.outputs.append(output);
            }
        }
        for (auto &[bound, output] : listening.outputs)
            calls.destroy(bound);
        calls.destroy(listening.registry);
    }
    calls.disconnect(display);
    return announcement;
}
#else
Announcement askCompositor() { return {}; }
#endif

// Asked again only when the screens change, which a new mode or scale shows.
const Announcement &announcement()
{
    static std::optional<Announcement> known;
    static QString knownScreens;
    QString screens;
    for (const QScreen *s : QGuiApplication::screens())
        screens += QStringLiteral("%1 %2,%3 %4x%5 %6;")
                       .arg(s->name())
                       .arg(s->geometry().x())
                       .arg(s->geometry().y())
                       .arg(s->geometry().width())
                       .arg(s->geometry().height())
                       .arg(s->devicePixelRatio());
    if (!known || screens != knownScreens) {
        known = askCompositor();
        knownScreens = screens;
    }
    return *known;
}

// The screen's available geometry as the compositor lays windows out on it, in the logical
// pixels of a window at the screen's ratio: where the mode's own size stands for the logical
// one at a ratio above 1, as mutter has it, the mode's size over the output's scale.
QRect laidOut(const QScreen &screen, const Announcement &announced)
{
    const QRect geometry = screen.geometry();
    for (const Output &output : announced.outputs) {
        const bool same = output.position == geometry.topLeft() || announced.outputs.size() == 1;
        if (same && output.scale > 1 && output.mode == geometry.size())
            return {geometry.topLeft(), output.mode / output.scale};
    }
    return screen.availableGeometry();
}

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

std::optional<int> placementHeight(const QWidget &window)
{
    if (!window.screen() || desktopOf(*window.screen()) != Desktop::Wayland)
        return std::nullopt;
    announcement(); // asked now, not while the window grows
    return window.frameGeometry().height();
}

namespace {

// The room of `window` on `screen` for a window that stays where the compositor first placed it,
// centred at the height `placed`, and grows downwards from there (Qt reports it at 0,0); or,
// with `centred` false, for one the compositor keeps within the screen wherever it is.
QRect waylandRoom(const QWidget &window, const QScreen &screen, bool centred, std::optional<int> placed)
{
    const QRect available = laidOut(screen, announcement());
    // What nobody reports: panels, where no work area is known, and a frame Qt does not see.
    const bool framed = window.frameGeometry().size() != window.size();
    const int panels = screen.availableGeometry() == screen.geometry() ? kPanels : 0;
    const int above = panels / 2 + (framed ? 0 : kTitleBar);
    const int below = panels - panels / 2 + (framed ? 0 : kLowerBorder);
    const int height = std::max(0, available.height() - above - below);
    if (!centred)
        return {available.topLeft(), QSize(available.width(), height)};
    const int over = std::max(0, (height - placed.value_or(window.frameGeometry().height()) + 1) / 2);
    return {available.topLeft(), QSize(available.width(), height - over)};
}

} // namespace

QRect windowRoom(const QWidget &window, const QScreen &screen, std::optional<int> placed)
{
    const QRect available = screen.availableGeometry();
    const Desktop desktop = desktopOf(screen);
    if (desktop == Desktop::Other)
        return available;
    if (desktop == Desktop::XWayland) {
        // What nobody reports: panels, where no work area is known, and a frame Qt does not see.
        const bool framed = window.frameGeometry().size() != window.size();
        const int panels = available == screen.geometry() ? kPanels : 0;
        const int above = panels / 2 + (framed ? 0 : kTitleBar);
        const int below = panels - panels / 2 + (framed ? 0 : kLowerBorder);
        return available.adjusted(0, above, 0, -below);
    }
    // Mutter keeps a growing window on the screen; KWin's is placed again (needsPlacingAgain()).
    return waylandRoom(window, screen, announcement().compositor == Compositor::Other, placed);
}

bool needsPlacingAgain(const QWidget &window, const QScreen &screen, QSize size, std::optional<int> placed)
{
    if (desktopOf(screen) != Desktop::Wayland || announcement().compositor != Compositor::KWin)
        return false;
    const int frame = window.frameGeometry().height() - window.height();
    return size.height() + frame > waylandRoom(window, screen, true, placed).height();
}

namespace {

// Waits on the window's handle for its next update request, which Qt's Wayland plugin delivers
// only once the compositor has answered the window's last frame and before it draws another:
// no frame callback is pending then, for hiding to free. Meanwhile the window draws nothing, so
// that what it shows next, such as a new picture, appears only where the window then stands.
class PlacingAgain : public QObject {
    Q_OBJECT
public:
    PlacingAgain(QWidget &window, QSize size, std::function<void()> placed)
        : QObject(window.windowHandle()), size(size), window(&window), placed(std::move(placed))
    {
        setObjectName(QStringLiteral("placingAgain"));
        window.setUpdatesEnabled(false);
        parent()->installEventFilter(this);
        window.windowHandle()->requestUpdate();
    }
    QSize size;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent() || event->type() != QEvent::UpdateRequest || !window)
            return false;
        parent()->removeEventFilter(this);
        QWidget *focused = window->focusWidget();
        window->hide();
        window->resize(size);
        window->setUpdatesEnabled(true);
        window->show();
        placed();
        if (focused)
            focused->setFocus(Qt::OtherFocusReason);
        deleteLater();
        return true; // shown again, the window draws itself anew
    }

private:
    QPointer<QWidget> window;
    std::function<void()> placed;
};

} // namespace

void resizeWindow(QWidget &window, QSize size, bool again, std::function<void()> placed)
{
    QWindow *handle = window.windowHandle();
    auto *pending = handle ? handle->findChild<PlacingAgain *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (pending)
        pending->size = size;
    else if (again && handle)
        new PlacingAgain(window, size, std::move(placed));
    else
        window.resize(size);
}

QSize wholeDevicePixels(const QWidget &window, QSize size, int roomHeight)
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
    const bool over = up + frame.height() > roomHeight;
    const int height = over && down >= least.height() ? down : up;
    return {width, std::max(1, height)};
#else
    // Qt draws at a whole scale here and the compositor scales the window whatever its size.
    Q_UNUSED(window);
    Q_UNUSED(roomHeight);
    return size;
#endif
}

#include "wayland_room.moc"
