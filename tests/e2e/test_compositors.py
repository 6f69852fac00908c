"""The window natively under GNOME Shell or KWin, headless, on one screen of WIDTH x HEIGHT device
pixels at SCALE. After one press of "Generuj!" with a link pasted into the entry, the window is
as tall as its column: the label, the entry, "Generuj!", the whole picture and its "Zapisz" in
view, no scroll bar (where the screen is at least 1000 logical pixels high; on a lower one, the
same, or the window as tall as the screen's work area allows and the column scrolled); after 40
presses the whole window, title bar included, is within the screen, as tall as its work area
allows, with the column above the "Zapisz" buttons still in view where it was after one press.
The picture on screen is exactly kodqr.gif's pixels and scans; closing ends the program with
status 0. A KWin and a GNOME case run once more with the window's frames answered late, as on a
busy machine (late_frames.so, preloaded into the program).

The programs come from the environment, as CTest gives them: KODQR_PROGRAM (the program under
test), KODQR_KWIN_HELPER (kwin_helper) and, for the late cases, KODQR_LATE_FRAMES. A KWin that
offers no screenshots (KWin 6 without a DRM render node) skips its cases."""


import pytest

from compositors import CompositorProgram, GnomeSession, KWinSession, Skipped
from kodqr_driver import BOUND, fail, load, reads_as, size_of, wait_for, within

LINK = "https://example.pl/szukaj?q=źdźbło+trawy"


def case(compositor, width, height, scale, late=False):
    name = f"{compositor}-{width}-{height}-{scale}" + ("-late_frames" if late else "")
    return pytest.param(compositor, width, height, scale, late, id=name)


@pytest.fixture
def session(request, open_session, path_of):
    """The compositor's session of the case, not yet started."""
    if request.node.callspec.params["compositor"] == "kwin":
        return open_session(KWinSession, path_of("KODQR_KWIN_HELPER"))
    return open_session(GnomeSession)


@pytest.mark.parametrize("compositor, width, height, scale, late", [
    case("kwin", 1920, 1080, "1"), case("kwin", 1366, 768, "1"), case("kwin", 3840, 2160, "2"),
    case("gnome", 1920, 1080, "1"), case("gnome", 1366, 768, "1"), case("gnome", 3840, 2160, "2"),
    case("gnome", 1920, 1080, "2"),
    case("kwin", 1920, 1080, "1", late=True), case("gnome", 1920, 1080, "1", late=True)])
def test_compositor(session, path_of, compositor, width, height, scale, late):
    try:
        session.start(width, height, scale)
    except Skipped as reason:
        pytest.skip(str(reason))
    program = CompositorProgram(session, path_of("KODQR_PROGRAM"),
                                preload=path_of("KODQR_LATE_FRAMES") if late else None)
    program.start()

    # The screen's height in logical pixels, and how far short of its work area's height a window
    # that fills it may stay: what the program keeps for panels and a title bar that nobody
    # reports to it.
    logical_height = int(height / session.scale)
    slack = int(64 * session.scale)

    def within_screen(what):
        info = session.window_info()
        screen_width, screen_height = info.screen
        if not (info.x >= 0 and info.y >= 0 and info.x + info.width <= screen_width
                and info.y + info.height <= screen_height):
            fail(f"{what}: the window spans {info.frame()} on a screen of {screen_width}x{screen_height}")

    def fills_work_area_now():
        info = session.window_info(must=False)
        return info is not None and info.height >= info.work_area[3] - slack

    # The window grows after its new picture shows, and later still on a busy machine: waited for.
    def fills_work_area(what):
        if within(BOUND, fills_work_area_now):
            return
        info = session.window_info()
        fail(f"{what}: the window is {info.height} px high, where its work area is {info.work_area[3]}")

    def expect_in_view(what, one_save=False):
        if not within(BOUND, lambda: program.column_out_of_view(one_save) is None):
            fail(f"{what}: {program.column_out_of_view(one_save)}")

    def picture_is_saved_one(text):
        wait_for("the picture of kodqr.gif whole on screen", program.shows_saved_picture,
                 seen=program.what_was_shown)
        if not program.shot_reads_as(text):
            fail("the screen does not scan")

    # --- One press, with the link pasted
    program.paste(LINK)
    program.keys("Tab", "space")
    wait_for("the symbol of the link on screen", lambda: program.screen_reads_as(LINK))
    if logical_height >= 1000:
        expect_in_view("after one press the column is not all in view", one_save=True)
        in_view = True
    else:
        # On a lower screen the column may scroll: in view, or the window as tall as it may be.
        in_view = within(BOUND, lambda: program.column_out_of_view(True) is None or fills_work_area_now()) \
            and program.column_out_of_view(True) is None
        if not in_view:
            fills_work_area("after one press, with the column scrolled")
    within_screen("after one press")
    print(f"ok: {compositor} {width}x{height} at {scale}: after 1 press the window is "
          f"{session.window_info().frame()}, column in view: {in_view}")

    # Its "Zapisz" saves what the screen shows.
    program.keys("Tab", "space")
    wait_for("kodqr.gif holding the link", lambda: reads_as(program.saved, LINK))
    picture_is_saved_one(LINK)
    print(f"ok: the screen shows kodqr.gif's {size_of(load(program.saved))} pixels as they are")

    # --- 39 more, each with a text of its own, each seen on screen
    program.keys("shift+Tab", "shift+Tab")
    program.press_each(2, 40, program.window_reads_as)
    within_screen("after 40 presses")
    fills_work_area("after 40 presses")
    if in_view:
        expect_in_view("after 40 presses the column above the Zapisz buttons has scrolled")
    print(f"ok: after 40 presses the window is {session.window_info()}")

    # The newest "Zapisz" saves; the screen shows exactly that picture.
    last = "naciśnięcie 40"
    program.keys("Tab", "Tab", "space")
    wait_for(f"kodqr.gif holding '{last}'", lambda: reads_as(program.saved, last))
    picture_is_saved_one(last)

    program.close()
    print(f"{compositor} {width}x{height} at {scale}: all passed")

