#include "window/title_bar.h"

#ifdef _WIN32

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QOperatingSystemVersion>
#include <QPointer>
#include <QWidget>

#include <dwmapi.h>
#include <windows.h>

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; Windows 10 before build 18985 knew it by another number.
DWORD darkModeAttribute()
{
    static const DWORD attribute =
        QOperatingSystemVersion::current() < QOperatingSystemVersion(QOperatingSystemVersion::Windows, 10, 0, 18985)
            ? 19
            : 20;
    return attribute;
}

// A window with a title bar of its own, already made on the system's side.
bool hasTitleBar(const QWidget *widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && (type == Qt::Window || type == Qt::Dialog) &&
           !widget->windowFlags().testFlag(Qt::FramelessWindowHint) && widget->internalWinId() != 0;
}

void makeDark(const QWidget *widget)
{
    if (!hasTitleBar(widget))
        return;
    const BOOL dark = TRUE;
    ::DwmSetWindowAttribute(reinterpret_cast<HWND>(widget->internalWinId()), darkModeAttribute(), &dark, sizeof dark);
}

// Qt asks for a light title bar when it makes a window and again when the palette or Windows'
// setting changes, while the user has apps in light mode: each time, dark again right after.
class TitleBarKeeper : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (!watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange: // Qt's own request came first, as the window was made
            makeDark(widget);
            break;
        case QEvent::ApplicationPaletteChange:
            if (widget->isWindow())
                later();
            break;
        default:
            break;
        }
        return false;
    }

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
    {
        switch (static_cast<const MSG *>(message)->message) {
        case WM_SETTINGCHANGE:
        case WM_THEMECHANGED:
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            later();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Once Qt has handled the change, and only once for a burst of them.
    void later()
    {
        if (pending)
            return;
        pending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                pending = false;
                for (const QWidget *widget : QApplication::topLevelWidgets())
                    makeDark(widget);
            },
            Qt::QueuedConnection);
    }

    bool pending = false;
};

} // namespace

void keepTitleBarsDark()
{
    static QPointer<TitleBarKeeper> keeper; // goes with the application that owns it
    if (keeper)
        return;
    keeper = new TitleBarKeeper(qApp);
    qApp->installEventFilter(keeper);
    qApp->installNativeEventFilter(keeper);
    for (const QWidget *widget : QApplication::topLevelWidgets())
        makeDark(widget);
}

#include "title_bar.moc"

#else

void keepTitleBarsDark() {}

#endif
