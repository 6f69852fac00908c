"""The real program in a real X server, driven the way a person does: paste a text with Ctrl+V,
press "Generuj!" and "Zapisz" from the keyboard, copy the picture, then read the screen,
kodqr.gif and the clipboard back. With WM=openbox in the environment, under a window manager;
with KODQR_SCREENSHOT, a picture of the window after the first text is kept there."""

import os
import re
import shutil

from kodqr_driver import BOUND, WARNING_NAME, brightness, cut_picture, fail, load, reads_as, same_pixels, save, \
    size_of, wait_for, white_box, within

TOO_LONG = "x" * 3000
# What a chat program would paste instead of the picture.
TEXT_TYPES = re.compile(r"UTF8_STRING|STRING|TEXT|COMPOUND_TEXT|text/.*")


def generate_and_save(program, text):
    """Focus moves entry -> "Generuj!" -> the first "Zapisz" with Tab, and back with Shift+Tab."""
    program.paste(text)
    program.keys("Tab", "space")
    wait_for(f"the symbol of '{text}' on screen", lambda: program.screen_reads_as(text))
    program.keys("Tab", "space")
    wait_for(f"kodqr.gif holding '{text}'", lambda: reads_as(program.saved, text))
    program.keys("shift+Tab", "shift+Tab")
    program.alive()

    # Waited for: a window manager may still be giving the window its new size, and a shot taken
    # then holds parts not yet painted.
    wait_for(f"the screen to show exactly kodqr.gif's pixels for '{text}'", program.shows_saved_picture)

    # A dark window: the margin's corner.
    light = brightness(program.shot[:30, :30])
    if light >= 70:
        fail(f"the window is not dark (brightness {light})")
    print(f"ok: '{text}' ({size_of(program.shown)})")


def copied_picture_of(program, text):
    """Whether the clipboard holds the picture as an image of the shown pixels, with no text type."""
    targets = program.x.run("xclip", "-selection", "clipboard", "-t", "TARGETS", "-o",
                            check=False).stdout.decode(errors="replace").splitlines()
    if "image/png" not in targets:
        return False
    if any(TEXT_TYPES.fullmatch(target) for target in targets):
        fail(f"the clipboard offers text beside the picture: {' '.join(targets)}")
    copied = program.x.work / "copied.png"
    copied.write_bytes(program.x.run("xclip", "-selection", "clipboard", "-t", "image/png", "-o",
                                     check=False).stdout)
    return reads_as(copied, text) and same_pixels(load(copied), load(program.saved))


def refuses_too_long_text(program):
    """A text no symbol holds: a warning, the window's size and picture as they were, and the
    next text is generated and saved as usual."""
    before = program.geometry()
    saved_before = program.saved.read_bytes()
    if program.take_shot() is None:
        fail("no screenshot of the window")
    picture_before = cut_picture(program.shot)
    program.paste(TOO_LONG)
    program.keys("Tab", "space")
    wait_for("the warning", lambda: program.find_window(WARNING_NAME) is not None)
    program.alive()
    if "3000 bajtów" not in program.stderr():
        fail(f"no report on standard error: {program.stderr()}")
    program.dismiss_warning()
    if program.geometry() != before:
        fail(f"the window changed its size from {before} to {program.geometry()}")
    # Polled: what the warning covered may not be painted again yet.
    if not within(BOUND, lambda: program.take_shot() is not None and
                  same_pixels(picture_before, cut_picture(program.shot))):
        fail("the picture changed")
    if program.saved.read_bytes() != saved_before:
        fail("kodqr.gif changed")
    program.keys("shift+Tab")
    generate_and_save(program, "po zbyt długim tekście")


def test_end_to_end(x, program):
    x.start("1280x1024", wm="openbox" if os.environ.get("WM") == "openbox" else None)
    program.start()

    first = "Zażółć gęślą jaźń, ŻÓŁW"
    generate_and_save(program, first)
    if os.environ.get("KODQR_SCREENSHOT"):
        save(program.shot, os.environ["KODQR_SCREENSHOT"])

    # Copied, the picture is on the clipboard as an image of the shown pixels. Back in the entry
    # with Shift+Tab all its text is selected: End leaves nothing selected.
    program.keys("End", "ctrl+c")
    wait_for("the picture copied with Ctrl+C", lambda: copied_picture_of(program, first))
    # And from the picture's own menu, opened with the right button.
    wait_for("the clipboard", lambda: program.clipboard_holds("inny tekst"))
    left, top, width, height = white_box(program.shot)
    left, top = left + program.shot_offset[0], top + program.shot_offset[1]
    menus_before = program.windows_of_class("kodqr")
    x.run("xdotool", "mousemove", "--window", str(program.window), str(left + width // 2), str(top + height // 2),
          "click", "3")
    wait_for("the picture's menu", lambda: program.windows_of_class("kodqr") > menus_before)
    x.run("xdotool", "key", "Down", "Return")
    wait_for("the picture copied from the menu", lambda: copied_picture_of(program, first))
    # The click gave the picture the focus; Tab goes round to the entry.
    program.keys("Tab")
    print("ok: copied as an image only")

    generate_and_save(program, "kod 😀 🇵🇱")
    generate_and_save(program, "  spacje na obu końcach  ")
    generate_and_save(program, "https://www.example.com/sklep/produkty/kategoria?" +
                      "".join(f"parametr{i:02d}=wartosc&" for i in range(1, 15)) + "koniec=1")
    refuses_too_long_text(program)

    # Closing the window ends the program at once, cleanly, leaving nothing but the saved picture.
    program.close()
    left_behind = sorted(os.listdir(program.cwd))
    if left_behind != ["kodqr.gif"]:
        fail(f"left behind: {' '.join(left_behind)}")

    # Standard error on a pipe whose reader has gone, as after `kodqr 2>&1 | head -c1`: the report
    # of a refusal cannot be written there, and the program lives on to show the warning.
    reader, writer = os.pipe()
    os.close(reader)
    try:
        program.run(stderr=writer)
    finally:
        os.close(writer)
    program.paste(TOO_LONG)
    program.keys("Tab", "space")
    wait_for("the warning with standard error closed", lambda: program.find_window(WARNING_NAME) is not None)
    if program.process.poll() is not None:
        fail("the program ended when its standard error had no reader")
    program.close()

    # Started with standard error closed, or all three standard descriptors, the program keeps their
    # numbers from the X connection: a failed save (kodqr.gif is a folder) shows the warning, a new
    # text is shown after it, and closing the window ends the program with status 0. Without
    # XDG_RUNTIME_DIR Qt warns about it, which must go to the null device, not the X connection.
    runtime = x.work / "runtime"
    runtime.mkdir(mode=0o700)
    starts = [("stderr -u XDG_RUNTIME_DIR", (2,), {}, ["XDG_RUNTIME_DIR"]),
              (f"stderr XDG_RUNTIME_DIR={runtime}", (2,), {"XDG_RUNTIME_DIR": str(runtime)}, [])]
    # Under Wine (test_windows.py hands over a script that starts kodqr.exe) the closed
    # descriptors are Wine's, not the program's: Wine's own start-up puts a folder, its server's
    # socket and a pipe on 0, 1 and 2, and the warning of the failed save never comes. A Windows
    # program has no such descriptors to guard.
    if program.is_linux_program():
        starts.append(("all -u XDG_RUNTIME_DIR", (0, 1, 2), {}, ["XDG_RUNTIME_DIR"]))
    else:
        print("skipped: all standard descriptors closed, which only a Linux program can guard")
    for start, closed, env, unset in starts:
        shutil.rmtree(program.cwd, ignore_errors=True)
        program.saved.mkdir(parents=True)
        program.stderr_file.write_bytes(b"")
        program.run(env, unset, closed=closed, what=f"the window with {start.split()[0]} closed")
        program.paste("zapis do folderu")
        program.keys("Tab", "space")
        wait_for(f"the symbol with {start}", lambda: program.screen_reads_as("zapis do folderu"))
        program.keys("Tab", "space")
        wait_for(f"the warning of the failed save with {start}",
                 lambda: program.find_window(WARNING_NAME) is not None)
        program.dismiss_warning()
        program.keys("shift+Tab", "shift+Tab")
        program.paste("po nieudanym zapisie")
        program.keys("Tab", "space")
        wait_for(f"a new text after the failed save with {start}",
                 lambda: program.screen_reads_as("po nieudanym zapisie"))
        program.close()
        print(f"ok: started with {start}")
    print(f"end-to-end{' under ' + os.environ['WM'] if os.environ.get('WM') else ''}: all passed")
