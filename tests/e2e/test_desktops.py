"""The window on desktops unlike the plain one of test_end_to_end: a small screen under a window
manager with many presses, screens too small for the picture and a "Zapisz", displays of
fractional scale with and without a window manager, two monitors of different scales and two of
different sizes with the window moved between them. A picture counts as shown when the screen
holds exactly the pixels of kodqr.gif, which are the picture's own: whole, unscaled, only black
and white."""

import pytest

from kodqr_driver import colours, fail, reads_as, same_pixels, size_of, wait_for

LONG_TEXT = "x" * 2900  # version 40
LINK = "https://example.org/kod?dla=ekranu"


def generate_shown(program, text):
    """Generates `text` with the focus on "Generuj!", saves it with the newest "Zapisz" just
    below, and waits for the screen to show exactly the saved picture."""
    program.keys("shift+Tab")
    program.paste(text)
    program.keys("Tab", "space")
    wait_for(f"the symbol of '{text[:40]}' on screen", lambda: program.screen_reads_as(text))
    program.keys("Tab", "space")
    wait_for(f"kodqr.gif holding '{text[:40]}'", lambda: reads_as(program.saved, text))
    program.keys("shift+Tab")
    wait_for(f"the picture of '{text[:40]}' whole", program.shows_saved_picture)


def test_many_presses_on_a_small_screen(x, program):
    """1024x768 under openbox: 15 presses, and the window still fits the screen."""
    x.start("1024x768", wm="openbox")
    program.start()
    program.keys("Tab")
    for i in range(1, 16):
        generate_shown(program, f"naciśnięcie {i}")
    box = program.frame_box()
    if not program.frame_within(0, 768):
        fail(f"the window's frame spans {box[1]}..{box[3]} on a screen 768 high")
    # The oldest "Zapisz", the lowest, is one Shift+Tab from the entry and saves the picture shown.
    program.saved.unlink()
    program.keys("shift+Tab", "shift+Tab", "space")
    wait_for("kodqr.gif from the oldest Zapisz", lambda: reads_as(program.saved, "naciśnięcie 15"))
    print(f"ok: 15 presses, the frame spans {box[1]}..{box[3]} of 768")
    program.close()


@pytest.mark.parametrize("size", ["800x480", "1024x600"])
def test_column_scrolls_on_a_too_small_screen(x, program, size):
    """Small screens under openbox, a netbook's and one too small for the picture and a "Zapisz":
    the whole column scrolls inside the window, which fits the screen, and the picture scrolls
    into view whole."""
    height = int(size.split("x")[1])

    # The mouse wheel turned over the window's left margin, where only the whole column is under
    # the pointer: up to the column's top, which shows its plain margin, or one notch down,
    # waiting for the window to show it.
    def wheel(button, times):
        x.run("xdotool", "mousemove", "--window", str(program.window), "10", "200",
              "click", "--repeat", str(times), "--delay", "30", str(button))

    def at_top():
        return program.take_shot() is not None and colours(program.shot[:40, :400]) == 1

    def wheel_down():
        before = program.take_shot()
        wheel(5, 1)
        wait_for("the column to scroll",
                 lambda: program.take_shot() is not None and not same_pixels(before, program.shot))

    x.start(size, wm="openbox")
    program.start()
    program.keys("Tab")
    for text in ["mały ekran", LONG_TEXT]:  # versions 1 and 40
        program.keys("shift+Tab")
        program.paste(text)
        program.keys("Tab", "space")
        wait_for(f"the symbol of '{text[:40]}' in view", lambda: program.screen_reads_as(text))
        program.keys("Tab", "space")  # the newest "Zapisz", scrolled into view
        wait_for(f"kodqr.gif holding '{text[:40]}'", lambda: reads_as(program.saved, text))
        wheel(4, 20)
        wait_for("the top of the column", at_top)
        for notch in range(13):
            if program.shows_saved_picture():
                break
            if notch == 12:
                fail(f"the picture of '{text[:40]}' never came into view whole")
            wheel_down()
        if not program.shot_reads_as(text):
            fail(f"the picture of '{text[:40]}' on screen does not scan")
        box = program.frame_box()
        if not program.frame_within(0, height):
            fail(f"the window's frame {' '.join(map(str, box))} is not within the screen")
        print(f"ok: {size}, '{text[:12]}': {size_of(program.shown)} whole after {notch} notches from the top, "
              f"window {program.geometry()}, frame {' '.join(map(str, box))}")
        program.keys("shift+Tab")
    program.close()


@pytest.mark.parametrize("wm", [None, "openbox"], ids=["no_window_manager", "openbox"])
def test_fractional_scales(x, program, wm):
    """Every device pixel of the picture on screen, with and without a window manager (openbox
    rounds a window's device pixels down to the size increment Qt asks for, 2 at these scales),
    for a link of 10 px modules, version 40 and version 1."""
    x.start("3000x2000", wm=wm)
    for factor in ["1.25", "1.5", "1.75", "2.25"]:
        program.start({"QT_SCALE_FACTOR": factor})
        program.keys("Tab")
        sizes = []
        for text in [LINK, LONG_TEXT, f"skala {factor}"]:
            generate_shown(program, text)
            sizes.append(f"{size_of(program.shown)} in {program.geometry()}")
        print(f"ok: {wm or 'no window manager'}, scale {factor}: link, version 40, version 1: {', '.join(sizes)}")
        program.close()


def test_monitors_of_two_scales(x, program, split_screen):
    """Two monitors, at 1.5 and at 1: the picture follows the window."""
    x.start("2560x1024")
    program.start({"QT_SCREEN_SCALE_FACTORS": "A=1.5;B=1"})
    x.run(str(split_screen))
    program.keys("Tab")
    generate_shown(program, "dwa monitory")
    for left in [1500, 100, 1500]:
        x.run("xdotool", "windowmove", "--sync", str(program.window), str(left), "50")
        wait_for(f"the picture whole after a move to x={left}", program.shows_saved_picture)
        if not program.shot_reads_as("dwa monitory"):
            fail(f"the screen at x={left} does not read back")
    print("ok: moved between monitors of scale 1.5 and 1")
    program.close()


def test_monitors_of_two_sizes(x, program, split_screen):
    """Two monitors of scale 1, 1024x768 and 1920x1080: 80 presses on the larger one, then a move
    onto the smaller one fits the window to it at once, without another Generate."""
    x.start("2944x1080", wm="openbox")
    program.start()
    x.run(str(split_screen), "1024x768+0+0", "1920x1080+1024+0")
    x.run("xdotool", "windowmove", "--sync", str(program.window), "1200", "50")
    program.keys("Tab")
    generate_shown(program, "duży monitor")
    program.keys("--repeat", "78", "space")
    generate_shown(program, "duży monitor 80")
    box = program.frame_box()
    if not program.frame_within(0, 1080):
        fail(f"after 80 presses the frame spans {box[1]}..{box[3]} on a monitor 1080 high")
    print(f"ok: 80 presses on 1920x1080, the frame at {' '.join(map(str, box))}")
    x.run("xdotool", "windowmove", "--sync", str(program.window), "100", "50")
    wait_for("the window within the 768 px monitor", lambda: program.frame_within(0, 768))
    wait_for("the picture whole on the smaller monitor", program.shows_saved_picture)
    print(f"ok: moved onto 1024x768, the frame at {' '.join(map(str, program.frame_box()))}")
    program.close()
