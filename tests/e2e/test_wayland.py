"""The real program on a Wayland desktop, in a headless sway whose output is 1920x1080 at a scale:
natively or through XWayland. After 40 presses of "Generuj!" the whole window, title bar
included, is still within the output; the picture on screen is exactly kodqr.gif's pixels (each
one 2x2 through XWayland at scale 2, which sway scales up) and scans; the copied picture is an
image/png of those pixels and no text. At a fractional scale the window is whole in device
pixels, so that sway shows it unscaled. And closed at any moment, the program ends with status 0.

The programs come from the environment, as CTest gives them: KODQR_PROGRAM (the program under
test) and, for the close test, KODQR_LATE_READER (late_wayland_reader.so). CTest runs only the
cases that the build's Qt can pass: the fractional scales from Qt 6.5 on."""

import re

import pytest

from kodqr_driver import fail, load, reads_as, same_pixels, size_of, wait_for
from wayland import WaylandProgram, WaylandSession, whole_at

# What a chat program would paste instead of the picture.
TEXT_TYPES = re.compile(r"text/.*|(UTF8_)?STRING|TEXT", re.IGNORECASE)


@pytest.fixture
def sway(open_session):
    """The sway session; started with sway.start(SCALE, xwayland=...)."""
    return open_session(WaylandSession)


@pytest.mark.parametrize("platform, scale", [("wayland", "1"), ("wayland", "2"), ("xwayland", "2"),
                                             ("wayland", "1.25"), ("wayland", "1.5"), ("wayland", "1.75")])
def test_wayland(sway, path_of, platform, scale):
    sway.start(scale, xwayland=platform == "xwayland")
    program = WaylandProgram(sway, path_of("KODQR_PROGRAM"), platform)
    program.start()
    _, _, shell = sway.window_box()
    expected_shell = "xwayland" if platform == "xwayland" else "xdg_shell"
    if shell != expected_shell:
        fail(f"the window is on {shell}, not {expected_shell}")

    # 40 presses, each with a text of its own, each seen on screen. Focus moves entry ->
    # "Generuj!" with Tab, and back with Shift+Tab.
    program.press_each(1, 40, program.screen_reads_as)

    # The whole window within the output, and whole in device pixels.
    (x, y, width, height), (client_width, client_height), _ = sway.window_box()
    output_width, output_height = sway.output_size()
    if not (x >= 0 and y >= 0 and x + width <= output_width and y + height <= output_height):
        fail(f"after 40 presses the window spans {width}x{height}+{x}+{y} "
             f"on an output of {output_width}x{output_height}")
    if not (whole_at(client_width, sway.scale) and whole_at(client_height, sway.scale)):
        fail(f"the window's client area, {client_width}x{client_height}, is not whole at scale {scale}")
    print(f"ok: {platform} at {scale}: after 40 presses the window is {width}x{height}+{x}+{y} "
          f"(client {client_width}x{client_height}) on {output_width}x{output_height}")

    # The newest "Zapisz" saves; the screen shows exactly that picture.
    last = "naciśnięcie 40"
    program.keys("Tab", "Tab", "space")
    wait_for(f"kodqr.gif holding '{last}'", lambda: reads_as(program.saved, last))
    wait_for("the picture of kodqr.gif whole on screen", program.shows_saved_picture,
             seen=program.what_was_shown)
    if not reads_as(sway.work / "shot.png", last):
        fail("the screen does not scan")
    print(f"ok: the screen shows kodqr.gif's {size_of(load(program.saved))} pixels as {size_of(program.shown)}")

    # Ctrl+C on "Zapisz", where no text is selected: the picture, and no text.
    program.keys("ctrl+c")
    wait_for("the picture on the clipboard", lambda: "image/png" in program.clipboard_types())
    types = program.clipboard_types()
    if any(TEXT_TYPES.fullmatch(kind) for kind in types):
        fail(f"the clipboard offers text: {' '.join(types)}")
    copied = sway.work / "copied.png"
    copied.write_bytes(sway.run("wl-paste", "--type", "image/png").stdout)
    if not same_pixels(load(copied), load(program.saved)):
        fail("the copied image is not kodqr.gif's pixels")
    print(f"ok: the clipboard offers {' '.join(types)}")

    program.close()
    print(f"wayland ({platform} at {scale}): all passed")


def test_wayland_close(sway, path_of):
    """Closed on a Wayland desktop, the program ends, with status 0, even where Qt's Wayland
    reading thread is slow to go on when woken, as on a busy machine (the late reader, a library
    preloaded into the program, makes it so each time): Qt's own tear-down of the connection
    would then wait for that thread for ever (Qt 6.4 to 6.8)."""
    sway.start("1")
    program = WaylandProgram(sway, path_of("KODQR_PROGRAM"), "wayland", preload=path_of("KODQR_LATE_READER"))
    program.start()
    if "late_wayland_reader" not in program.maps():
        fail("the program runs without the late reader")
    program.close()
    print("wayland: closed with a late reader, the program ended with status 0")
