#include "window/start_up.h"

#include <QtGlobal>
#include <QList>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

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

} // namespace

void prepare_start_up()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    previous = qInstallMessageHandler(duringStartUp);
}

void start_up_done()
{
    qInstallMessageHandler(previous);
    for (const Held &h : std::exchange(held, {}))
        qt_message_output(h.type, QMessageLogContext(nullptr, 0, nullptr, h.category), h.text);
}

void tell(const std::string &line) noexcept
{
    std::fprintf(stderr, "kodqr: %s\n", line.c_str());
    std::fflush(stderr);
}
