"""Drives the real program natively under a headless GNOME Shell or KWin of the test's own, the
way a person does, and reads the window's frame, its screen and its work area as the compositor
has them, in device pixels.

GNOME Shell (`--headless --virtual-monitor`) gets a test extension (gnome/) that puts it in unsafe
mode, so that org.gnome.Shell.Eval reads the window's frame, types keys through a virtual keyboard
of Clutter's and sets the clipboard, and org.gnome.Shell.Screenshot takes the screen. KWin
(`kwin_wayland --virtual`) gets keys through its fake input, the window's frame from a KWin
script and the screen from ScreenShot2, all through kwin_helper, and the clipboard from wl-copy.

The compositor, the program and every tool that talks to them run as one user without root's
groups (nobody, when the test runs as root), in a runtime folder and a session bus of their own.
Every wait polls a condition within BOUND seconds, never a fixed sleep."""

import ast
import json
import math
import os
import re
import shutil
import subprocess
from fractions import Fraction
from pathlib import Path

import numpy as np

from kodqr_driver import (BOUND, WINDOW_GREY, WINDOW_TITLE, cut_picture, describe_status, fail, reads_as, runs,
                          same_pixels, wait_for, within)
from wayland import USER_PATH, WaylandProgram, WaylandSession

HERE = Path(__file__).resolve().parent.parent


class Skipped(Exception):
    """The compositor here cannot do what the test needs; the message says why."""


def rounded(value):
    """`value` to the nearest whole number, halves away from zero."""
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


# --- What the window shows, read from a shot of it -----------------------------------------------

def ink(pixels, columns=False):
    """Which rows (with `columns`, which columns) of `pixels` hold anything but the window's own
    grey: one bool each."""
    if pixels.size == 0:
        return np.zeros(0, bool)
    other = np.any(pixels != WINDOW_GREY, axis=2)
    return other.any(axis=0 if columns else 1)


def crop(pixels, width, height, left, top):
    """What of `width` x `height` at `left`, `top` lies within `pixels`."""
    left, top = max(0, left), max(0, top)
    return pixels[top:top + max(0, height), left:left + max(0, width)]


def picture_box(window):
    """(width, height, x, y) of the symbol in a shot of the window: the only pure white in it."""
    white = np.all(window == 255, axis=2)
    rows, columns = np.flatnonzero(white.any(axis=1)), np.flatnonzero(white.any(axis=0))
    if rows.size == 0:
        return None
    return columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1, columns[0], rows[0]


def column_out_of_view(window, frame, scale, one_save=False):
    """Why the window does not show, unscrolled, the label, the entry and "Generuj!" above the
    picture and (with `one_save`) a single "Zapisz" below it, each with the room the layout gives
    it, and no scroll bar beside the picture (nor beside that "Zapisz"): what it shows when its
    screen holds the column. None where it does. `window` is what the screen shows of a frame of
    `frame` (width, height); `scale` is device pixels per logical one."""
    box = picture_box(window)
    if box is None:
        return "no picture in the window"
    w, h, x, y = box
    frame_width, frame_height = frame
    margin = int(40 * scale)
    # Beside the picture, where a scroll bar of the column would be: nothing.
    right = x + w + 2
    if runs(ink(crop(window, frame_width - right - 4 * int(scale), h, right, y), columns=True)):
        return "something beside the picture: a scroll bar"
    # Above the picture, upwards, as wide as it: "Generuj!", the entry, the label, then the margin
    # of the column (and the title bar, where the frame has one).
    above = sorted(runs(ink(crop(window, w, y, x, 0))), reverse=True)[:4]
    label = y
    for count, (first, last) in enumerate(above, 1):
        if count <= 3:
            label = first
        elif label - last <= margin:
            return f"above the label: {label - last - 1} px, not {margin}"
    if len(above) < 3:
        return f"{len(above)} rows of things above the picture, not the label, entry and button"
    if len(above) < 4 and label <= margin:
        return f"the label {label} px from the frame's top"
    if not one_save:
        return None
    # Below it: one "Zapisz", centred under the picture, then the margin of the column.
    below = runs(ink(crop(window, w, frame_height - y - h, x, y + h)))
    if not below:
        return "nothing below the picture"
    first, last = below[0]
    following = below[1][0] if len(below) > 1 else frame_height - y - h
    if following - last <= margin:
        return f"below the Zapisz: {following - last - 1} px, not {margin}"
    row = runs(ink(crop(window, frame_width, last - first + 1, 0, y + h + first), columns=True))
    left_end, right_end = row[0][0], row[-1][1]
    centre, span = 2 * x + w - 1, left_end + right_end
    if abs(span - centre) > 2:
        return (f"the Zapisz row spans {left_end}..{right_end}, not centred under the picture at "
                f"{x}..{x + w - 1}")
    return None


# --- The sessions --------------------------------------------------------------------------------

class WindowInfo:
    """The program's window as the compositor has it, in device pixels: its frame (title bar
    included) `x`, `y`, `width`, `height`, its screen's `screen` (width, height) and its work
    area's `work_area` (x, y, width, height)."""

    def __init__(self, frame, screen, work_area):
        self.x, self.y, self.width, self.height = frame
        self.screen = screen
        self.work_area = work_area

    @classmethod
    def scaled(cls, frame, screen, work_area, device_width):
        """From the compositor's logical pixels, with the screen `device_width` device pixels wide."""
        factor = device_width / screen[2]
        return cls(*([rounded(value * factor) for value in values] for values in (frame, screen[2:4], work_area)))

    def frame(self):
        return f"{self.width}x{self.height}+{self.x}+{self.y}"

    def __str__(self):
        return (f"{self.frame()} on {self.screen[0]}x{self.screen[1]}, work area "
                f"{self.work_area[2]}x{self.work_area[3]}+{self.work_area[0]}+{self.work_area[1]}")


class CompositorSession(WaylandSession):
    """A headless compositor and every process the test starts in it, each ended at `close`, as
    sway's session is, with a session bus of its own, where the compositor offers what the tests
    ask of it. A subclass starts the compositor and reads the window, the keys and the screen."""

    tools = ("dbus-daemon", "dbus-send", "zbarimg", "setpriv")

    def __init__(self, work):
        super().__init__(work)
        self.screen_width = None
        self.bus = f"unix:path={self.runtime / 'bus'}"

    @property
    def env(self):
        return dict(super().env, DBUS_SESSION_BUS_ADDRESS=self.bus)

    def give_to_user(self, *folders):
        """Folders of files written for the session's user, made that user's."""
        if os.geteuid() != 0:
            return
        for folder in folders:
            for path in [folder, *folder.rglob("*")]:
                shutil.chown(path, "nobody", "nogroup")

    def start_bus(self, address, log):
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nosyslog", f"--address={address}"], log=log)

    def start_session_bus(self):
        self.start_bus(self.bus, "bus.log")
        wait_for("the session bus", lambda: self.run("dbus-send", "--session", "--dest=org.freedesktop.DBus",
                                                     "--print-reply", "/", "org.freedesktop.DBus.GetId",
                                                     check=False).returncode == 0)

    def wayland_started(self):
        names = sorted(path.name for path in self.runtime.glob("wayland-*") if not path.name.endswith(".lock"))
        if names:
            self.display = names[0]
        return bool(names)

    def window(self, focused=False):
        """Something true while the program's window is there (with `focused`, has the focus)."""
        info = self.window_json()
        return info if info and (info.get(self.focus_key) or not focused) else None

    def window_info(self, must=True):
        """The window as a WindowInfo; where the compositor does not give it now, a failure, or
        without `must` None."""
        info = self.window_json()
        if not info:
            if must:
                fail(f"{self.name} has no window of the program")
            return None
        return WindowInfo.scaled(info["frame"], info[self.screen_key], info["workArea"], self.screen_width)

    def take_shot(self, path):
        """The whole screen, in device pixels, into `path`; whether it was taken."""
        return self._shot(path, window=False)

    def take_window_shot(self, path):
        """The focused window with its title bar, in device pixels, into `path`."""
        return self._shot(path, window=True)

    def _shot(self, path, window):
        # The compositor writes into the runtime folder, the session user's.
        taken = self.runtime / ("window.png" if window else "shot.png")
        taken.unlink(missing_ok=True)
        if not self.display or not self.shoot(taken, window):
            return False
        if not taken.is_file() or taken.stat().st_size == 0:
            return False
        shutil.copyfile(taken, path)
        return True


class GnomeSession(CompositorSession):
    """A headless GNOME Shell with one virtual monitor, in a session bus of its own and a system
    bus of its own, with the test extension of gnome/ enabled."""

    name = "GNOME Shell"
    tools = CompositorSession.tools + ("gnome-shell", "gdbus")
    focus_key = "focused"
    screen_key = "monitor"
    extension = "kodqr-test@kodqr.github.io"

    def version(self):
        said = subprocess.run(["gnome-shell", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=BOUND, check=False).stdout.decode()
        found = re.search(r"\d+", said)
        if not found:
            fail(f"gnome-shell gives no version: {said!r}")
        return int(found.group())

    def write_extension(self, folder):
        """The extension of gnome/, with the header of this GNOME's version: imports before 45,
        modules from 45 on."""
        folder.mkdir(parents=True)
        shutil.copyfile(HERE / "gnome" / "metadata.json", folder / "metadata.json")
        helpers = (HERE / "gnome" / "helpers.js").read_text()
        if self.version() < 45:
            source = ("const { Clutter, Gio, GLib, St } = imports.gi;\n"
                      "const Main = imports.ui.main;\n"
                      f"{helpers}"
                      "function init() { return { enable: enableHelpers, disable: disableHelpers }; }\n")
        else:
            source = ("import Clutter from 'gi://Clutter';\n"
                      "import Gio from 'gi://Gio';\n"
                      "import GLib from 'gi://GLib';\n"
                      "import St from 'gi://St';\n"
                      "import * as Main from 'resource:///org/gnome/shell/ui/main.js';\n"
                      "import { Extension } from 'resource:///org/gnome/shell/extensions/extension.js';\n"
                      f"{helpers}"
                      "export default class KodqrTest extends Extension { enable() { enableHelpers(); } "
                      "disable() { disableHelpers(); } }\n")
        (folder / "extension.js").write_text(source)

    def start(self, width, height, scale):
        """GNOME Shell with one monitor of `width` x `height` device pixels at `scale` (a string,
        "1" or "2"), its overview hidden, as after a login once a window has been opened."""
        self.scale = Fraction(scale)
        self.screen_width = width
        settings = self.home / ".config" / "glib-2.0" / "settings"
        settings.mkdir(parents=True)
        # No key repeats: a key whose release a busy machine delays would type twice. No banners,
        # which would show over the window, and no animations to wait for.
        (settings / "keyfile").write_text(f"""\
[org/gnome/shell]
enabled-extensions=['{self.extension}']
disable-extension-version-validation=true
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/peripherals/keyboard]
repeat=false

[org/gnome/desktop/interface]
enable-animations=false

[org/gnome/desktop/notifications]
show-banners=false
""")
        data = self.work / "data"
        self.write_extension(data / "gnome-shell" / "extensions" / self.extension)
        self.give_to_user(self.home, data)
        self.start_session_bus()
        # A bus of its own stands in for the system's, where the shell finds no login manager
        # (without one it runs as it does in a container), not the machine's.
        system_bus = f"unix:path={self.runtime / 'system_bus'}"
        self.start_bus(system_bus, "system-bus.log")
        self.spawn(["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", f"{width}x{height}"],
                   log="gnome-shell.log",
                   env=dict(self.env, GSETTINGS_BACKEND="keyfile", XDG_DATA_DIRS=f"{data}:/usr/local/share:/usr/share",
                            DBUS_SYSTEM_BUS_ADDRESS=system_bus))
        wait_for("GNOME Shell and its test helpers", lambda: self.eval("global.kodqrTest !== undefined") == "true")
        if not self.wayland_started():
            fail("GNOME Shell has no Wayland socket")
        wait_for("the overview to hide", lambda: self.eval("global.kodqrTest.overview()") == "false")
        if self.scale != 1:
            self.helper("scale", int(self.scale))
            wait_for(f"the monitor at scale {scale}",
                     lambda: self.eval("global.display.get_monitor_scale(0)") == str(self.scale))

    def eval(self, code):
        """What JavaScript `code` returns in the shell, as JSON; None where it throws or the shell
        does not answer."""
        done = self.run("gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                        "--method", "org.gnome.Shell.Eval", json.dumps(code, ensure_ascii=False), check=False)
        # The reply in GVariant's text: (true, 'JSON'), whose string quoting is Python's.
        reply = re.fullmatch(r"\((true|false), (.*)\)\s*", done.stdout.decode(errors="replace"), re.DOTALL)
        if done.returncode != 0 or reply is None or reply.group(1) != "true":
            return None
        try:
            return ast.literal_eval(reply.group(2))
        except (SyntaxError, ValueError):
            return None

    def helper(self, name, *arguments):
        """What global.kodqrTest.NAME(ARGUMENTS...) returns; fails where the shell does not answer."""
        code = f"global.kodqrTest.{name}({', '.join(json.dumps(value, ensure_ascii=False) for value in arguments)})"
        said = self.eval(code)
        if said is None:
            fail(f"GNOME Shell did not run {code[:80]}")
        return said

    def window_json(self):
        said = self.eval(f"global.kodqrTest.window({json.dumps(WINDOW_TITLE)})")
        return json.loads(said) if said else None

    def keys(self, *keys):
        """Keys to the focused window, each a key or a chord: "Tab", "space", "ctrl+v", "shift+Tab"."""
        names = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}
        chords = ["+".join(names.get(name, name) for name in key.split("+")) for key in keys]
        self.helper("keys", *chords)

    def copy(self, text):
        """The clipboard holds `text`, as after a copy in another program."""
        self.helper("copy", text)

    def shoot(self, path, window):
        if window:
            method, flags = "org.gnome.Shell.Screenshot.ScreenshotWindow", ["true", "false", "false"]
        else:
            method, flags = "org.gnome.Shell.Screenshot.Screenshot", ["false", "false"]
        return self.run("gdbus", "call", "--session", "--dest", "org.gnome.Shell.Screenshot", "--object-path",
                        "/org/gnome/Shell/Screenshot", "--method", method, *flags, str(path),
                        check=False).returncode == 0

    def close_window(self):
        self.helper("close", WINDOW_TITLE)


class KWinSession(CompositorSession):
    """A headless KWin with one virtual output, in a session bus of its own, with Breeze's title
    bars as Plasma has them; kwin_helper gives keys, screenshots and the window's frame."""

    name = "KWin"
    tools = CompositorSession.tools + ("kwin_wayland", "wl-copy", "wl-paste")
    focus_key = "active"
    screen_key = "screen"

    def __init__(self, work, helper):
        super().__init__(work)
        self.helper = self.install(helper, "kwin_helper")

    def start(self, width, height, scale):
        """KWin with one output of `width` x `height` device pixels at `scale` (its own options
        name the size in logical pixels). Raises Skipped where it takes no screenshots."""
        self.scale = Fraction(scale)
        self.screen_width = width
        config = self.home / ".config"
        config.mkdir(parents=True)
        # No key repeats: a key whose release a busy machine delays would type twice. No animations.
        (config / "kcminputrc").write_text("[Keyboard]\nKeyRepeat=nothing\nKeyboardRepeating=2\n")
        (config / "kdeglobals").write_text("[KDE]\nAnimationDurationFactor=0\n")
        self.give_to_user(self.home)
        # A copy without the binary's file capabilities, which a container may not grant; KWin
        # takes its platform plugin only under its own name.
        (self.work / "bin").mkdir()
        self.kwin = self.work / "bin" / "kwin_wayland"
        shutil.copyfile(shutil.which("kwin_wayland", path=USER_PATH), self.kwin)
        self.kwin.chmod(0o755)
        self.start_session_bus()

        def logical(length):
            value = Fraction(length) / self.scale
            return str(value.numerator) if value.denominator == 1 else str(float(value))

        self.spawn([str(self.kwin), "--virtual", "--width", logical(width), "--height", logical(height),
                    "--scale", scale, "--socket", "wayland-kodqr"], log="kwin.log",
                   env=dict(self.env, KWIN_WAYLAND_NO_PERMISSION_CHECKS="1", KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1"))
        wait_for("KWin and its scripting",
                 lambda: self.wayland_started() and self.run(str(self.helper), "window", "none",
                                                             check=False).returncode == 0)
        # KWin 6 offers screenshots only where it composites with OpenGL, which its virtual output
        # does on a DRM render node alone: a container without /dev/dri has none, and nothing here
        # could see the window.
        shot = self.runtime / "shot.png"
        if within(10, lambda: self.shoot(shot, False)):
            return
        done = self.run(str(self.helper), "shot", str(shot), check=False)
        if done.returncode == 0:
            return
        said = done.stderr.decode(errors="replace").strip()
        if "No such object path" not in said:
            fail(f"KWin took no screenshot: {said}")
        raise Skipped(f"KWin {self.version()} offers no screenshots here (ScreenShot2 needs its OpenGL "
                      f"compositing, which its virtual output has only on a DRM render node)")

    def version(self):
        said = self.run(str(self.kwin), "--version", check=False).stdout.decode(errors="replace").split()
        return said[1] if len(said) > 1 else "(of no known version)"

    def window_json(self):
        return self.run_json(str(self.helper), "window", WINDOW_TITLE)

    def keys(self, *keys):
        self.run(str(self.helper), "keys", *keys)

    def clipboard_holds(self, text):
        done = self.run("wl-paste", "--no-newline", check=False)
        return done.returncode == 0 and done.stdout == text.encode()

    def copy(self, text):
        """The clipboard holds `text`: wl-copy stays to serve it until another owner takes it."""
        self.spawn(["wl-copy", "--foreground", "--", text], log="wl-copy.log", env=self.env)
        wait_for("the clipboard", lambda: self.clipboard_holds(text))

    def shoot(self, path, window):
        return self.run(str(self.helper), "window-shot" if window else "shot", str(path), check=False).returncode == 0

    def close_window(self):
        self.run(str(self.helper), "close", WINDOW_TITLE)


class CompositorProgram(WaylandProgram):
    """The program under test natively in a compositor session, as in sway's, with `preload` (a
    library preloaded into it) where given; the window's shots cut out of the screen by the frame
    the compositor reports. The last shot of the screen is in `shot`, of the window in `window_shot`."""

    shown_in = "the window"

    def __init__(self, session, path, preload=None):
        super().__init__(session, path, "wayland", preload=preload)
        self.window_shot = None
        self.frame = None

    def keys(self, *keys):
        self.x.keys(*keys)

    def paste(self, text):
        """The text goes over whatever the entry holds, pasted as a person pastes a link."""
        self.x.copy(text)
        self.keys("ctrl+a", "ctrl+v")

    def close(self):
        """Closing the window, as its title bar's close button does, ends the program at once,
        with status 0."""
        self.x.close_window()
        wait_for("the program to end", lambda: self.process.poll() is not None)
        if self.process.returncode != 0:
            fail(f"the program ended with status {describe_status(self.process.returncode)}: {self.stderr()}")

    def window_reads_as(self, text):
        """Whether the window alone shows the symbol of `text`: quicker to take and read than the screen."""
        path = self.x.work / "window-shot.png"
        return self.x.take_window_shot(path) and reads_as(path, text)

    def shoot_window(self):
        """The window cut out of a new shot of the screen by the frame the compositor reports,
        kept in `window_shot`, with the frame's (width, height) in `frame`; None where it cannot
        be taken now."""
        info = self.x.window_info(must=False)
        if info is None or self.take_shot() is None:
            return None
        self.window_shot = crop(self.shot, info.width, info.height, info.x, info.y)
        self.frame = (info.width, info.height)
        return self.window_shot

    def column_out_of_view(self, one_save=False):
        window = self.shoot_window()
        if window is None:
            return "no shot of the screen"
        return column_out_of_view(window, self.frame, self.x.scale, one_save)

    def shows_saved_picture(self):
        """Whether the window on screen shows exactly the picture of kodqr.gif, whole and unscaled.
        What it cut out is kept in `shown`."""
        window = self.shoot_window()
        if window is None:
            return False
        self.shown = cut_picture(window)
        return same_pixels(self.expected_picture(), self.shown)

