// Benchmarks of kodqr, each figure beside a reference measured in the same run, printed as one
// table with the targets. Run by `make bench`.
//
// Times are medians of many samples on a steady clock after a warm-up. Start-up runs the real
// program and a bare Qt window with the same four widgets under a private Xvfb, in turns, and
// takes the time from launch to the window mapped and painted, and the peak resident memory
// (VmHWM) by then; a WM_DELETE_WINDOW ends each run. Memory growth runs in child processes.

#include "bare_window.h"
#include "encoder/qr_encoder.h"
#include "window/generator.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gif_lib.h>
#include <qrencode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Task {
    std::function<void()> setup;
    std::function<void()> body;
};

// Median times in ms of two tasks sampled in turns, so that a drift of the machine's speed
// weighs on both alike.
std::pair<double, double> timeInTurns(int samples, const Task &a, const Task &b)
{
    std::vector<double> ta, tb;
    for (int i = 0; i < samples + 3; ++i) {
        for (const auto &[task, times] : {std::pair{&a, &ta}, std::pair{&b, &tb}}) {
            task->setup();
            const auto start = Clock::now();
            task->body();
            if (i >= 3) // warm-up
                times->push_back(msSince(start));
        }
    }
    return {median(ta), median(tb)};
}

struct Row {
    std::string what;
    std::string value;
    std::string reference;
    std::string ratio;
    std::string target;
    std::string met; // "yes", "NO", or "" where the figure has no target
};

std::string verdict(bool met) { return met ? "yes" : "NO"; }

std::string fmt(const char *format, double x)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, x);
    return buffer;
}

void printTable(const std::vector<Row> &rows)
{
    std::printf("| measure | kodqr | reference | ratio | target | met |\n");
    std::printf("|---|---:|---:|---:|---|---|\n");
    for (const Row &r : rows) {
        std::printf("| %s | %s | %s | %s | %s | %s |\n", r.what.c_str(), r.value.c_str(), r.reference.c_str(),
                    r.ratio.c_str(), r.target.c_str(), r.met.c_str());
    }
}

QString url(int length)
{
    QString u = QStringLiteral("https://www.example.com/sklep/produkty?");
    for (int i = 0; u.size() < length; ++i)
        u += QStringLiteral("p%1=wartosc&").arg(i);
    return u.left(length);
}

// The same with Polish letters in its parameters, which the encoder splits for zbar's guess.
QString polishUrl(int length)
{
    QString u = QStringLiteral("https://www.example.com/sklep/szukaj?");
    for (int i = 0; u.size() < length; ++i)
        u += QStringLiteral("p%1=źdźbło&").arg(i);
    return u.left(length);
}

QString version40Text() { return QStringLiteral("kodqr-").repeated(490).left(2900); }

// --- kodqr as a whole, beside libqrencode's bare encode -------------------------------------

Task bareEncode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return {[] {},
            [utf8] {
                QRcode *code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
                if (!code)
                    code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
                QRcode_free(code);
            }};
}

// kodqr() in a fresh window; with `paint`, also the layout and paint that follow it.
Task generate(const QString &text, std::shared_ptr<Generator> &generator, bool paint)
{
    return {[&generator, text] {
                generator = std::make_shared<Generator>();
                generator->show();
                generator->entry()->setText(text);
                QCoreApplication::processEvents();
            },
            [&generator, paint] {
                generator->kodqr();
                if (paint)
                    QCoreApplication::processEvents();
            }};
}

// kodqr() with the layout and paint after it, in a window already holding `buttons` "Zapisz"
// buttons: a fresh window each time for none, one window that keeps growing for many.
Task generateAmong(int buttons, std::shared_ptr<Generator> &generator)
{
    return {[&generator, buttons] {
                if (!generator || buttons == 0) {
                    generator = std::make_shared<Generator>();
                    generator->show();
                    generator->entry()->setText(url(40));
                    for (int i = 0; i < buttons; ++i)
                        generator->kodqr();
                }
                QCoreApplication::processEvents();
            },
            [&generator] {
                generator->kodqr();
                QCoreApplication::processEvents();
            }};
}

// The toolkit's own share: the same picture and button put in the bare window, with the same
// text in its entry, laid out and painted.
Task bareShow(const QString &text, std::shared_ptr<BareWindow> &bare)
{
    const QImage picture = qr_picture(text);
    return {[&bare, text] {
                bare = std::make_shared<BareWindow>();
                bare->entry->setText(text);
                bare->show();
                QCoreApplication::processEvents();
            },
            [&bare, picture] {
                bare->addPictureAndButton(picture);
                QCoreApplication::processEvents();
            }};
}

// --- the save path ---------------------------------------------------------------------------

int appendToBuffer(GifFileType *gif, const GifByteType *data, int size)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), size);
    return size;
}

// giflib alone: the picture's palette indices, ready beforehand, encoded into memory.
Task bareGif(const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    auto indices = std::make_shared<std::vector<GifPixelType>>();
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x)
            indices->push_back(rgb.pixel(x, y) == qRgb(255, 255, 255) ? 0 : 1);
    }
    return {[] {},
            [indices, w = rgb.width(), h = rgb.height()] {
                QByteArray bytes;
                int error = 0;
                GifFileType *gif = EGifOpen(&bytes, appendToBuffer, &error);
                ColorMapObject *map = GifMakeMapObject(2, nullptr);
                EGifPutScreenDesc(gif, w, h, 1, 0, map);
                EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
                for (int y = 0; y < h; ++y)
                    EGifPutLine(gif, indices->data() + static_cast<size_t>(y) * static_cast<size_t>(w), w);
                EGifCloseFile(gif, &error);
                GifFreeMapObject(map);
            }};
}

struct SaveFigures {
    double ms;
    double giflibMs;
    qint64 bytes;
    qint64 gifsicleBytes;
    int side;
};

SaveFigures saveFigures(const QString &text, const QString &where)
{
    QTemporaryDir dir(where + QStringLiteral("/kodqr-bench-XXXXXX"));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    Generator generator;
    generator.show();
    generator.entry()->setText(text);
    generator.kodqr();
    QCoreApplication::processEvents();
    SaveFigures f{};
    std::tie(f.ms, f.giflibMs) =
        timeInTurns(500, {[] {}, [&] { generator.zapis(); }}, bareGif(generator.picture().toImage()));
    f.bytes = QFileInfo(QStringLiteral("kodqr.gif")).size();
    f.side = generator.picture().width();
    QProcess::execute(QStringLiteral("gifsicle"), {QStringLiteral("-O3"), QStringLiteral("kodqr.gif"),
                                                   QStringLiteral("-o"), QStringLiteral("optimised.gif")});
    f.gifsicleBytes = QFileInfo(QStringLiteral("optimised.gif")).size();
    QDir::setCurrent(previous);
    return f;
}

// The text whose picture is the largest of all, 399 pixels a side.
QString largestPictureText()
{
    for (int n = 1;; ++n) {
        const QString text(n, QLatin1Char('a'));
        if (qr_picture(text).width() == 399)
            return text;
    }
}

// --- start-up under Xvfb ---------------------------------------------------------------------

pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int dupTo3 = -1)
{
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (dupTo3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, dupTo3, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> environmentWith(const std::string &display)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
            std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            env.emplace_back(*e);
    }
    env.push_back(std::string("DISPLAY=").append(display));
    static const QTemporaryDir runtime; // private, as the runtime directory must be
    env.push_back(std::string("XDG_RUNTIME_DIR=").append(runtime.path().toStdString()));
    return env;
}

struct Launch {
    double shownMs = -1;
    long peakKiB = -1;
};

// Peak resident memory of a running process, in KiB. (A child's ru_maxrss will not do: it
// starts from the parent's own peak, which the kernel carries over the exec.)
long peakResidentKiB(pid_t pid)
{
    long kib = -1;
    if (FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        }
        std::fclose(f);
    }
    return kib;
}

int ignoreXError(Display *, XErrorEvent *) { return 0; }

// Whether the window's pixel at (5, 5) has been painted over the black of the empty screen.
bool painted(Display *x, Window window)
{
    XImage *image = XGetImage(x, window, 5, 5, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const bool any = XGetPixel(image, 0, 0) != 0;
    XDestroyImage(image);
    return any;
}

// Launches `program`, waits until its window is mapped and painted, reads its peak memory so
// far, then asks it to close.
Launch launch(Display *x, const std::string &program, const std::vector<std::string> &env)
{
    Launch result;
    XSync(x, False);
    while (XPending(x)) {
        XEvent drop;
        XNextEvent(x, &drop);
    }
    const auto start = Clock::now();
    const pid_t pid = spawn({program}, env);
    if (pid < 0)
        return result;
    Window shown = 0;
    while (!shown && msSince(start) < 30000) {
        if (!XPending(x)) {
            pollfd fd{ConnectionNumber(x), POLLIN, 0};
            poll(&fd, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(x, &event);
        if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(x))
            shown = event.xmap.window;
    }
    while (shown && !painted(x, shown) && msSince(start) < 30000)
        usleep(200);
    if (shown) {
        result.shownMs = msSince(start);
        result.peakKiB = peakResidentKiB(pid);
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = shown;
        close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        XSendEvent(x, shown, False, NoEventMask, &close);
        XFlush(x);
    } else {
        kill(pid, SIGKILL);
    }
    waitpid(pid, nullptr, 0);
    return result;
}

struct Startup {
    double programMs, bareMs;
    double programKiB, bareKiB;
};

Startup startup(const std::string &program, const std::string &bare)
{
    // A private X server on a free display.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-br", "-nolisten", "tcp"},
                             environmentWith(""), pipeFds[1]);
    close(pipeFds[1]);
    char number[16] = {};
    const ssize_t got = read(pipeFds[0], number, sizeof number - 1);
    close(pipeFds[0]);
    std::string displayName(":");
    displayName.append(number, got > 0 ? static_cast<size_t>(got) : 0);
    displayName.resize(displayName.find('\n') == std::string::npos ? displayName.size() : displayName.find('\n'));
    Display *x = XOpenDisplay(displayName.c_str());
    Startup s{};
    if (x) {
        XSetErrorHandler(ignoreXError);
        XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
        const std::vector<std::string> env = environmentWith(displayName);
        std::vector<double> pt, bt, pm, bm;
        for (int round = 0; round < 25; ++round) {
            const Launch p = launch(x, program, env), b = launch(x, bare, env);
            if (round < 3) // warm-up: caches and the X server
                continue;
            pt.push_back(p.shownMs);
            bt.push_back(b.shownMs);
            pm.push_back(static_cast<double>(p.peakKiB));
            bm.push_back(static_cast<double>(b.peakKiB));
        }
        s = {median(pt), median(bt), median(pm), median(bm)};
        XCloseDisplay(x);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return s;
}

// --- memory over many generates, in a child process -----------------------------------------

long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Prints the growth of resident memory in KiB over `n` version-40 pictures, each with its
// button: in the program's window ("generate") or in the bare one ("bare").
int memoryChild(int argc, char *argv[], const std::string &mode, int n)
{
    QApplication app(argc, argv);
    const auto textFor = [](int i) { return QStringLiteral("%1-").arg(i) + version40Text().left(2890); };
    long before = 0;
    if (mode == "buttons") {
        // Small pictures, so that what grows is the buttons.
        Generator generator;
        generator.show();
        generator.entry()->setText(url(40));
        QCoreApplication::processEvents();
        before = residentKiB();
        for (int i = 0; i < n; ++i) {
            generator.kodqr();
            QCoreApplication::processEvents();
        }
        std::printf("%ld\n", residentKiB() - before);
    } else if (mode == "bare-buttons") {
        BareWindow bare; // alone, with Qt's own style: no window of the program's beside it
        const QImage picture = qr_picture(url(40));
        bare.show();
        QCoreApplication::processEvents();
        before = residentKiB();
        for (int i = 0; i < n; ++i) {
            bare.addPictureAndButton(picture);
            QCoreApplication::processEvents();
        }
        std::printf("%ld\n", residentKiB() - before);
    } else if (mode == "generate") {
        Generator generator;
        generator.show();
        generator.entry()->setText(textFor(-1));
        generator.kodqr();
        QCoreApplication::processEvents();
        before = residentKiB();
        for (int i = 0; i < n; ++i) {
            generator.entry()->setText(textFor(i));
            generator.kodqr();
            QCoreApplication::processEvents();
        }
        std::printf("%ld\n", residentKiB() - before);
    } else {
        BareWindow bare;
        bare.show();
        bare.addPictureAndButton(qr_picture(textFor(-1)));
        QCoreApplication::processEvents();
        before = residentKiB();
        for (int i = 0; i < n; ++i) {
            bare.addPictureAndButton(qr_picture(textFor(i)));
            QCoreApplication::processEvents();
        }
        std::printf("%ld\n", residentKiB() - before);
    }
    return 0;
}

double childGrowthMiB(const QString &self, const QString &mode, int n)
{
    QProcess child;
    child.start(self, {QStringLiteral("--memory"), mode, QString::number(n)});
    child.waitForFinished(600000);
    return child.readAllStandardOutput().trimmed().toDouble() / 1024.0;
}

} // namespace

// The offscreen platform warns at every window resize; printing that is no work of the program.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(dropMessage);
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0)
        return memoryChild(argc, argv, argv[2], std::atoi(argv[3]));

    QApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString dir = QCoreApplication::applicationDirPath();
    std::vector<Row> rows;

    // kodqr as a whole.
    const struct {
        const char *what;
        QString text;
        double targetMs;
    } texts[] = {{"kodqr, URL of 40 characters", url(40), 1.0},
                 {"kodqr, URL of 300 characters", url(300), 1.0},
                 {"kodqr, URL of 300 characters with Polish letters", polishUrl(300), 1.0},
                 {"kodqr, version-40 text (2900 bytes)", version40Text(), 15.0}};
    for (const auto &t : texts) {
        std::shared_ptr<Generator> generator;
        std::shared_ptr<BareWindow> bare;
        const auto [alone, encode] = timeInTurns(200, generate(t.text, generator, false), bareEncode(t.text));
        const auto [shown, toolkit] = timeInTurns(200, generate(t.text, generator, true), bareShow(t.text, bare));
        rows.push_back({t.what, fmt("%.3f ms", alone), fmt("%.3f ms (QRcode_encodeString)", encode),
                        fmt("%.2f", alone / encode), fmt("< %.0f ms", t.targetMs), verdict(alone < t.targetMs)});
        rows.push_back({std::string(t.what) + ": layout and paint after it", fmt("%.3f ms", shown - alone),
                        fmt("%.3f ms (bare window, same text, picture and button)", toolkit),
                        fmt("%.2f", (shown - alone) / toolkit), "", ""});
    }

    // A generate among many "Zapisz" buttons, against one among none; and what a button costs.
    {
        std::shared_ptr<Generator> none, many;
        const auto [withNone, withMany] = timeInTurns(200, generateAmong(0, none), generateAmong(1000, many));
        rows.push_back({"kodqr with layout and paint, 1000 Zapisz buttons present", fmt("%.3f ms", withMany),
                        fmt("%.3f ms (no button present)", withNone), fmt("%.2f", withMany / withNone), "<= 1.5",
                        verdict(withMany <= 1.5 * withNone)});
        const double perButton = childGrowthMiB(self, QStringLiteral("buttons"), 1000) * 1024.0 / 1000;
        const double barePerButton = childGrowthMiB(self, QStringLiteral("bare-buttons"), 1000) * 1024.0 / 1000;
        rows.push_back({"resident memory per Zapisz button (1000 generates)", fmt("%.2f KiB", perButton),
                        fmt("%.2f KiB (bare window, growing with its 1000 buttons)", barePerButton),
                        fmt("%.2f", perButton / barePerButton), "", ""});
    }

    // The save path, for the largest picture and for the one of most modules: in a directory in
    // memory, which is the program's own work, and in one on disk, which adds the file system's
    // sync before the rename.
    const QString inMemory = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    for (const auto &[what, text] :
         {std::pair{"save, largest picture", largestPictureText()}, std::pair{"save, version 40", version40Text()}}) {
        const SaveFigures memory = saveFigures(text, inMemory), disk = saveFigures(text, QDir::tempPath());
        rows.push_back({std::string(what) + fmt(" (%.0f px), in memory", memory.side), fmt("%.3f ms", memory.ms),
                        fmt("%.3f ms (giflib's encode alone)", memory.giflibMs),
                        fmt("%.2f", memory.ms / memory.giflibMs), "< 3 ms", verdict(memory.ms < 3.0)});
        rows.push_back({std::string(what) + fmt(" (%.0f px), on disk with sync", disk.side), fmt("%.3f ms", disk.ms),
                        fmt("%.3f ms (giflib's encode alone)", disk.giflibMs), fmt("%.2f", disk.ms / disk.giflibMs), "",
                        ""});
        rows.push_back({std::string("GIF size, ") + what, fmt("%.0f B", double(memory.bytes)),
                        fmt("%.0f B (gifsicle -O3)", double(memory.gifsicleBytes)),
                        fmt("%.3f", double(memory.bytes) / double(memory.gifsicleBytes)), "<= 1",
                        verdict(memory.bytes <= memory.gifsicleBytes)});
    }

    // Start-up to the window shown, and peak memory.
    const Startup s = startup((dir + QStringLiteral("/../kodqr")).toStdString(),
                              (dir + QStringLiteral("/bare_window")).toStdString());
    rows.push_back({"start-up to window painted (Xvfb)", fmt("%.1f ms", s.programMs),
                    fmt("%.1f ms (bare window)", s.bareMs), fmt("%.3f", s.programMs / s.bareMs), "<= 1.10",
                    verdict(s.programMs <= 1.10 * s.bareMs)});
    rows.push_back({"peak memory at start-up", fmt("%.0f KiB", s.programKiB), fmt("%.0f KiB (bare window)", s.bareKiB),
                    fmt("%.3f", s.programKiB / s.bareKiB), "<= 1.15", verdict(s.programKiB <= 1.15 * s.bareKiB)});

    // Memory over 500 generates of version-40 texts.
    const double ours = childGrowthMiB(self, QStringLiteral("generate"), 500);
    const double bare = childGrowthMiB(self, QStringLiteral("bare"), 500);
    rows.push_back({"resident growth, 500 version-40 generates", fmt("%.1f MiB", ours),
                    fmt("%.1f MiB (bare window, 500 pictures and buttons)", bare), fmt("%+.1f MiB", ours - bare),
                    "<= +5 MiB", verdict(ours <= bare + 5.0)});

    std::printf("\nkodqr benchmarks on %ld cores\n\n", sysconf(_SC_NPROCESSORS_ONLN));
    printTable(rows);
    return 0;
}
