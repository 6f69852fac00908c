#include "window/start_up.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <QList>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

struct Held {
    QtMsgType type;
    const char *category;
    QString text;
};

QtMessageHandler previous = nullptr;
QList<Held> held;

// Why no window could be opened, in Polish, from what Qt said while trying.
std::string reason(const QString &said)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (said.contains(QLatin1String("could not connect to display"))) {
        if (display.isEmpty())
            return "nie wskazano ekranu (zmienna DISPLAY jest pusta)";
        return "nie można połączyć się z ekranem „" + display.toStdString() + "”";
    }
    return "nie udało się uruchomić wtyczki graficznej Qt";
}

// Qt's platform warnings are held back, so that a failed start-up makes one line, not several.
void duringStartUp(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        held.append({type, context.category, text});
        return;
    }
    QString said;
    for (const Held &h : held)
        said += h.text + QStringLiteral("; ");
    said += text;
    said.replace(QLatin1Char('\n'), QLatin1Char(' '));
    tell("nie można otworzyć okna: " + reason(said) + ". Qt: " + said.simplified().toStdString());
    std::_Exit(1);
}

#ifndef _WIN32
// A closed descriptor 0, 1 or 2 would be taken by the next file or socket opened, the X
// connection among them, which would then receive what is meant for standard error: each of
// them that is closed is opened on the null device.
void openClosedStandardDescriptors(int, char **, char **)
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}
#endif

#if defined(__ELF__) && !defined(_WIN32)
// Called by the loader before the initialisers of any library, Qt's and the C++ runtime's
// included, so before anything else can open a file. This file is always linked into the
// program, since main() calls prepare_start_up().
using AtLoad = void (*)(int, char **, char **);
[[gnu::used, gnu::section(".preinit_array")]] const AtLoad atLoad = openClosedStandardDescriptors;
#endif

} // namespace

void prepare_start_up()
{
#if !defined(__ELF__) && !defined(_WIN32)
    openClosedStandardDescriptors(0, nullptr, nullptr);
#endif
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // Qt 6.4's Wayland plugin takes a window whose last frame the compositor has not answered
    // within 100 ms for hidden, and then does not tell the compositor the window's new size:
    // on a busy machine GNOME kept the window at its old size for good. With no time limit a
    // window waits for the answer, as it does anyway, and its size always reaches the compositor.
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT"))
        qputenv("QT_WAYLAND_FRAME_CALLBACK_TIMEOUT", "0");
#endif
    previous = qInstallMessageHandler(duringStartUp);
}

void start_up_done()
{
    qInstallMessageHandler(previous);
    for (const Held &h : std::exchange(held, {}))
        qt_message_output(h.type, QMessageLogContext(nullptr, 0, nullptr, h.category), h.text);
}

int finish(int status)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return status;
    // Nothing of the program's own is left to do: every save has ended, and the window holds
    // no file open.
    std::fflush(nullptr);
    std::_Exit(status);
}

void tell(const std::string &line) noexcept
{
    std::fprintf(stderr, "kodqr: %s\n", line.c_str());
    std::fflush(stderr);
}
