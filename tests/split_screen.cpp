// Splits the X screen into two monitors side by side, "A" on the left and "B" on the right, as
// two physical monitors would be, so that a window can be moved from one to the other.
//
// The monitors are kept when this program exits (xrandr's own --setmonitor loses them with its
// connection). Xvfb drops them again whenever a client probes its outputs, so they are set once
// the program under test has started.
//
// usage: split_screen

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <initializer_list>

int main()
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
    const int width = DisplayWidth(display, DefaultScreen(display)) / 2;
    const int height = DisplayHeight(display, DefaultScreen(display));
    XRRMonitorInfo *monitor = XRRAllocateMonitor(display, 1);
    for (const char *name : {"A", "B"}) {
        const bool left = name[0] == 'A';
        monitor->name = XInternAtom(display, name, False);
        monitor->x = left ? 0 : width;
        monitor->y = 0;
        monitor->width = width;
        monitor->height = height;
        monitor->mwidth = width * 254 / 960; // 96 dpi
        monitor->mheight = height * 254 / 960;
        // The left one takes the output, so that the whole screen is no monitor of its own.
        monitor->noutput = left ? 1 : 0;
        monitor->outputs[0] = resources->outputs[0];
        XRRSetMonitor(display, root, monitor);
    }
    XRRFreeMonitors(monitor);
    XRRFreeScreenResources(resources);
    XSetCloseDownMode(display, RetainPermanent);
    XCloseDisplay(display);
    return 0;
}
