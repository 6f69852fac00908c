// Splits the X screen into monitors, "A", "B", ... in the order given, as physical monitors
// would be, so that a window can be moved from one to another. Without arguments: two halves
// side by side, "A" on the left.
//
// The monitors are kept when this program exits (xrandr's own --setmonitor loses them with its
// connection). Xvfb drops them again whenever a client probes its outputs, so they are set once
// the program under test has started.
//
// usage: split_screen [WIDTHxHEIGHT+X+Y ...]

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <vector>

namespace {

struct Area {
    int x, y, width, height;
};

} // namespace

int main(int argc, char **argv)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "split_screen: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources || resources->noutput < 1) {
        std::fprintf(stderr, "split_screen: the screen has no output\n");
        return 1;
    }
    std::vector<Area> areas;
    for (int i = 1; i < argc; ++i) {
        Area a{};
        char end = 0;
        if (std::sscanf(argv[i], "%dx%d+%d+%d%c", &a.width, &a.height, &a.x, &a.y, &end) != 4 || a.width < 1 ||
            a.height < 1 || a.x < 0 || a.y < 0) {
            std::fprintf(stderr, "split_screen: not WIDTHxHEIGHT+X+Y: %s\n", argv[i]);
            return 2;
        }
        areas.push_back(a);
    }
    if (areas.empty()) {
        const int width = DisplayWidth(display, DefaultScreen(display)) / 2;
        const int height = DisplayHeight(display, DefaultScreen(display));
        areas = {{0, 0, width, height}, {width, 0, width, height}};
    }
    if (areas.size() > 26) {
        std::fprintf(stderr, "split_screen: at most 26 monitors\n");
        return 2;
    }

    XRRMonitorInfo *monitor = XRRAllocateMonitor(display, 1);
    for (std::size_t k = 0; k < areas.size(); ++k) {
        const char name[2] = {char('A' + k), 0};
        monitor->name = XInternAtom(display, name, False);
        monitor->x = areas[k].x;
        monitor->y = areas[k].y;
        monitor->width = areas[k].width;
        monitor->height = areas[k].height;
        monitor->mwidth = areas[k].width * 254 / 960; // 96 dpi
        monitor->mheight = areas[k].height * 254 / 960;
        // The first one takes the output, so that the whole screen is no monitor of its own.
        monitor->noutput = k == 0 ? 1 : 0;
        monitor->outputs[0] = resources->outputs[0];
        XRRSetMonitor(display, root, monitor);
    }
    XRRFreeMonitors(monitor);
    XRRFreeScreenResources(resources);
    XSetCloseDownMode(display, RetainPermanent);
    XCloseDisplay(display);
    return 0;
}
