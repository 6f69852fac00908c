// What the end-to-end tests ask of KWin, as a person's tools would see it:
//
//   kwin_helper keys KEY...     presses and releases each key or chord (Tab, space, Return,
//                               ctrl+a, shift+Tab) through KWin's fake input, in turn
//   kwin_helper shot FILE.png   the screen, in device pixels, through ScreenShot2
//   kwin_helper window-shot FILE.png   the active window with its title bar, the same way
//   kwin_helper window TITLE    the window of TITLE as KWin has it, as JSON (null if none):
//                               its frame (title bar included) and its screen's geometry and work
//                               area, in logical pixels, and whether it is active
//   kwin_helper close TITLE     closes that window, as its title bar's close button does
//
// Run in the session, with WAYLAND_DISPLAY and the session bus set; KWin must run with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 and KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1, which open fake
// input and screenshots to programs without a desktop file that names them.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QTemporaryFile>
#include <QTimer>

#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

int failWith(const QString &what)
{
    std::fprintf(stderr, "kwin_helper: %s\n", qPrintable(what));
    return 1;
}

// org_kde_kwin_fake_input, version 4: only the requests used here need signatures, but the
// request numbers follow the protocol's order.
const wl_message fakeInputRequests[] = {
    {"authenticate", "ss", nullptr},  {"pointer_motion", "ff", nullptr},
    {"button", "uu", nullptr},        {"axis", "uf", nullptr},
    {"touch_down", "2uff", nullptr},  {"touch_motion", "2uff", nullptr},
    {"touch_up", "2u", nullptr},      {"touch_cancel", "2", nullptr},
    {"touch_frame", "2", nullptr},    {"pointer_motion_absolute", "3ff", nullptr},
    {"keyboard_key", "4uu", nullptr},
};
const wl_interface fakeInputInterface = {"org_kde_kwin_fake_input", 4, 11, fakeInputRequests, 0, nullptr};
constexpr uint32_t kAuthenticate = 0;
constexpr uint32_t kKeyboardKey = 10;

struct Globals {
    uint32_t fakeInput = 0;
    uint32_t version = 0;
};

void global(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version)
{
    if (std::strcmp(interface, fakeInputInterface.name) == 0)
        *static_cast<Globals *>(data) = {name, version};
}
void globalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

int keys(const QStringList &chords)
{
    static const std::map<QString, uint32_t> codes = {{"Tab", KEY_TAB},
                                                      {"space", KEY_SPACE},
                                                      {"Return", KEY_ENTER},
                                                      {"ctrl", KEY_LEFTCTRL},
                                                      {"shift", KEY_LEFTSHIFT},
                                                      {"alt", KEY_LEFTALT},
                                                      {"a", KEY_A},
                                                      {"c", KEY_C},
                                                      {"v", KEY_V},
                                                      {"F4", KEY_F4},
                                                      {"Escape", KEY_ESC}};
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return failWith("no Wayland display");
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.fakeInput || globals.version < 4)
        return failWith("KWin offers no fake input with keys");
    auto *input = static_cast<wl_proxy *>(wl_registry_bind(registry, globals.fakeInput, &fakeInputInterface, 4));
    wl_proxy_marshal_flags(input, kAuthenticate, nullptr, 4, 0, "kodqr tests", "end-to-end tests");
    for (const QString &chord : chords) {
        const QStringList names = chord.split(QLatin1Char('+'));
        QList<uint32_t> pressed;
        for (const QString &name : names) {
            const auto code = codes.find(name);
            if (code == codes.end())
                return failWith("no key named " + name);
            pressed.append(code->second);
        }
        for (uint32_t code : pressed)
            wl_proxy_marshal_flags(input, kKeyboardKey, nullptr, 4, 0, code, uint32_t(WL_KEYBOARD_KEY_STATE_PRESSED));
        for (auto code = pressed.rbegin(); code != pressed.rend(); ++code)
            wl_proxy_marshal_flags(input, kKeyboardKey, nullptr, 4, 0, *code, uint32_t(WL_KEYBOARD_KEY_STATE_RELEASED));
        // Each chord reaches KWin before the next one is sent.
        wl_display_roundtrip(display);
    }
    wl_proxy_destroy(input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

int shot(const QString &file, bool window)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return failWith("no pipe");
    QDBusInterface screenshot(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                              QStringLiteral("org.kde.KWin.ScreenShot2"));
    const QVariantMap options{{QStringLiteral("native-resolution"), true},
                              {QStringLiteral("include-decoration"), true}};
    QDBusReply<QVariantMap> reply;
    {
        // Only KWin may hold the write end once the call is made, or the read never ends.
        QDBusUnixFileDescriptor writeEnd;
        writeEnd.giveFileDescriptor(pipe[1]);
        reply = screenshot.call(window ? QStringLiteral("CaptureActiveWindow") : QStringLiteral("CaptureActiveScreen"),
                                options, QVariant::fromValue(writeEnd));
    }
    if (!reply.isValid())
        return failWith("ScreenShot2: " + reply.error().message());
    QFile in;
    if (!in.open(pipe[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return failWith("cannot read the pipe");
    const QByteArray data = in.readAll();
    const QVariantMap results = reply.value();
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || data.size() < qsizetype(stride) * height)
        return failWith(QStringLiteral("ScreenShot2 sent %1 bytes for %2x%3").arg(data.size()).arg(width).arg(height));
    const QImage image(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format);
    if (!image.convertToFormat(QImage::Format_RGB32).save(file, "PNG"))
        return failWith("cannot write " + file);
    return 0;
}

// Receives what a KWin script sends back with callDBus().
class Reply : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kodqr.KWinHelper")

public:
    QString text;
    bool received = false;

public slots:
    void report(const QString &json)
    {
        text = json;
        received = true;
        QCoreApplication::quit();
    }
};

// Runs SCRIPT, JavaScript in which `title` names the window and `report(json)` answers, in KWin.
int runScript(const QString &title, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    Reply reply;
    const QString service = bus.baseService();
    if (!bus.registerObject(QStringLiteral("/"), &reply, QDBusConnection::ExportAllSlots))
        return failWith("cannot take a D-Bus object");
    QTemporaryFile script(QDir::tempPath() + QStringLiteral("/kwin_helper-XXXXXX.js"));
    if (!script.open())
        return failWith("cannot write a script");
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{title}).toJson(QJsonDocument::Compact));
    const QString text =
        QStringLiteral("const title = %1[0];\n"
                       "function report(json) { callDBus('%2', '/', 'org.kodqr.KWinHelper', 'report', json); }\n"
                       "const windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                       "let found = null;\n"
                       "for (let i = 0; i < windows.length; ++i)\n"
                       "    if (windows[i].caption === title)\n"
                       "        found = windows[i];\n"
                       "%3\n")
            .arg(quoted, service, body);
    script.write(text.toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QDBusInterface scripting(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                             QStringLiteral("org.kde.kwin.Scripting"));
    const QString plugin = QStringLiteral("kwin_helper_%1").arg(QCoreApplication::applicationPid());
    const QDBusReply<int> loaded = scripting.call(QStringLiteral("loadScript"), script.fileName(), plugin);
    if (!loaded.isValid() || loaded.value() < 0)
        return failWith("KWin did not load the script: " + loaded.error().message());
    scripting.call(QStringLiteral("start"));
    QTimer::singleShot(10000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    scripting.call(QStringLiteral("unloadScript"), plugin);
    if (!reply.received)
        return failWith("KWin's script did not answer");
    std::printf("%s\n", qPrintable(reply.text));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 1 && args[0] == QLatin1String("keys"))
        return keys(args.mid(1));
    if (args.size() == 2 && (args[0] == QLatin1String("shot") || args[0] == QLatin1String("window-shot")))
        return shot(args[1], args[0] == QLatin1String("window-shot"));
    if (args.size() == 2 && args[0] == QLatin1String("window"))
        return runScript(args[1], QStringLiteral("function rect(r) { return [r.x, r.y, r.width, r.height]; }\n"
                                                 "report(found ? JSON.stringify({frame: rect(found.frameGeometry),\n"
                                                 "    screen: rect(workspace.clientArea(KWin.ScreenArea, found)),\n"
                                                 "    workArea: rect(workspace.clientArea(KWin.MaximizeArea, found)),\n"
                                                 "    active: found.active}) : 'null');"));
    if (args.size() == 2 && args[0] == QLatin1String("close"))
        return runScript(args[1], QStringLiteral("if (found) found.closeWindow(); report('true');"));
    return failWith(
        "usage: kwin_helper keys KEY... | shot FILE.png | window-shot FILE.png | window TITLE | close TITLE");
}

#include "kwin_helper.moc"
