"""Drives the real program under a headless sway of the test's own, natively or through XWayland,
the way a person does: keys from wtype (from xdotool for a program on XWayland), the clipboard
from wl-clipboard, the screen from grim, in device pixels, and the window's place from swaymsg.

Sway, the program and every tool that talks to sway run as one user without root's groups
(nobody, when the test runs as root), in a runtime folder of their own. Every wait polls a
condition within BOUND seconds, never a fixed sleep."""

import json
import os
import shutil
import subprocess
from fractions import Fraction
from pathlib import Path

import numpy as np

from kodqr_driver import WINDOW_TITLE, Program, XSession, describe_status, fail, load, require, size_of, wait_for

# Where the session's user finds the tools: the system's, whatever the test's PATH.
USER_PATH = "/usr/local/bin:/usr/bin:/bin"
OUTPUT = "HEADLESS-1"


def fit(length, scale):
    """`length` device pixels, or just under it where the output would be a fraction of a logical
    pixel wide or high (1918 for 1920 at 1.75), which grim would read back resampled."""
    logical = int(length / scale)
    while (logical * scale).denominator != 1:
        logical -= 1
    return int(logical * scale)


def whole_at(length, scale):
    """Whether `length` logical pixels are a whole number of device pixels at `scale`."""
    return (length * scale).denominator == 1


class WaylandSession(XSession):
    """A headless sway with its one output HEADLESS-1 at a scale, and every process the test
    starts in it, each ended at `close`. Its own files go into `work`; `env` is what the tools
    that talk to sway get. The X session's report of a failing test serves as it is, with grim's
    screen instead of the X server's."""

    tools = ("sway", "swaymsg", "wtype", "wl-copy", "wl-paste", "grim", "xdotool", "zbarimg", "setpriv")

    def __init__(self, work):
        self.work = Path(work)
        self.processes = []
        self.programs = []
        self.display = None
        self.socket = None
        self.scale = None
        require(*self.tools, path=USER_PATH)
        # The user's folders: a runtime folder of 0700, the user's home and the program's
        # working folder, all reachable by that user through `work`.
        self.work.chmod(0o755)
        self.runtime = self.work / "runtime"
        self.home = self.work / "home"
        self.cwd = self.work / "cwd"
        self.runtime.mkdir(mode=0o700)
        self.home.mkdir()
        self.cwd.mkdir()
        if os.geteuid() == 0:
            self.user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            for folder in (self.runtime, self.home, self.cwd):
                shutil.chown(folder, "nobody", "nogroup")
            # XWayland's sockets go where X servers keep theirs, a folder of root's on a fresh system.
            try:
                os.mkdir("/tmp/.X11-unix")
                os.chmod("/tmp/.X11-unix", 0o1777)
            except FileExistsError:
                pass
        else:
            self.user = []

    @property
    def env(self):
        """What a tool run as the session's user gets: nothing of the test's environment."""
        env = {"HOME": str(self.home), "XDG_RUNTIME_DIR": str(self.runtime),
               "PATH": USER_PATH, "LANG": "C.UTF-8"}
        if self.display:
            env["WAYLAND_DISPLAY"] = self.display
        if self.socket:
            env["SWAYSOCK"] = self.socket
        return env

    def install(self, path, name):
        """A copy of a file the session's user can run, wherever the build is."""
        copy = self.work / name
        shutil.copyfile(path, copy)
        copy.chmod(0o755)
        return copy

    def spawn(self, args, log=None, **options):
        """Starts a process as the session's user in the background, its output into `log`."""
        return super().spawn(self.user + list(args), log=log, **options)

    def run_json(self, *args):
        """What a command run as the session's user writes as JSON, or None where it fails."""
        done = self.run(*args, check=False)
        if done.returncode != 0:
            return None
        try:
            return json.loads(done.stdout)
        except ValueError:
            return None

    def ask(self, kind):
        """What sway answers to `swaymsg -t KIND`, or None where it does not answer."""
        return self.run_json("swaymsg", "-r", "-t", kind)

    def start(self, scale, xwayland=False):
        """Sway with its output at `scale` (a string, "1.75"), XWayland only where asked, and a
        keyboard that stays for the whole session: each wtype adds one of its own for as long as it
        runs, and a client that saw none until then would lose the first keys while it makes itself
        ready for them."""
        self.scale = Fraction(scale)
        config = self.home / "sway.config"
        # XWayland only for a program on it: it takes an X display number, as the X tests' servers do.
        config.write_text(f"""\
output {OUTPUT} resolution {fit(1920, self.scale)}x{fit(1080, self.scale)} position 0 0 scale {scale}
for_window [app_id=".*"] floating enable
for_window [class=".*"] floating enable
xwayland {"enable" if xwayland else "disable"}
# No key repeats: a key whose release a busy machine delays would type twice.
input type:keyboard repeat_rate 0
# Title text short of pure white, which is the symbol's alone on screen.
client.focused #4c7899 #285577 #eeeeee #2e9ef4 #285577
""")
        self.spawn(["sway", "-c", str(config)], log="sway.log",
                   env=dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1"))
        wait_for("sway and its output", self._started)
        self.spawn(["wtype", "-s", "3600000"], log="wtype.log", env=self.env)
        wait_for("the session's keyboard", self._has_keyboard)

    def _started(self):
        displays = sorted(path.name for path in self.runtime.glob("wayland-?"))
        sockets = sorted(self.runtime.glob("sway-ipc.*.sock"))
        if not displays or not sockets:
            return False
        self.display, self.socket = displays[0], str(sockets[0])
        outputs = self.ask("get_outputs") or []
        return any(output.get("name") == OUTPUT and output.get("active") for output in outputs)

    def _has_keyboard(self):
        seats = self.ask("get_seats") or []
        return any(device.get("type") == "keyboard" for seat in seats for device in seat.get("devices", []))

    def x_display(self):
        """XWayland's display, as sway gives it to what it starts."""
        said = self.home / "display"
        said.unlink(missing_ok=True)
        self.run("swaymsg", "-q", "exec", f"echo $DISPLAY > {said}")
        wait_for("XWayland's display", lambda: said.exists() and said.stat().st_size > 0)
        return said.read_text().strip()

    def window(self, focused=False):
        """The program's window as sway has it: the first floating container of its title."""
        def walk(node):
            if node.get("type") == "floating_con" and node.get("name") == WINDOW_TITLE and (
                    node.get("focused") or not focused):
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found is not None:
                    return found
            return None
        tree = self.ask("get_tree")
        return walk(tree) if tree else None

    def window_box(self):
        """(x, y, width, height) of the window's whole extent, title bar and borders included, in
        logical pixels; then its client area's (width, height) and its shell."""
        node = self.window()
        if node is None:
            fail("sway has no window of the program")
        rect, title = node["rect"], node["deco_rect"]
        box = (rect["x"], rect["y"] - title["height"], rect["width"], rect["height"] + title["height"])
        return box, (node["window_rect"]["width"], node["window_rect"]["height"]), node.get("shell")

    def output_size(self):
        """The output's (width, height) in logical pixels."""
        for output in self.ask("get_outputs") or []:
            if output.get("name") == OUTPUT:
                return output["rect"]["width"], output["rect"]["height"]
        fail(f"sway has no output {OUTPUT}")

    def take_shot(self, path):
        """The whole screen, in device pixels, into `path` (by grim); whether it was taken."""
        if not self.display:
            return False
        done = self.run("grim", "-", check=False)
        if done.returncode != 0 or not done.stdout:
            return False
        path.write_bytes(done.stdout)
        return True

    def screen_shot(self):
        path = self.work / "failed.png"
        return load(path) if self.take_shot(path) else None

    def stop(self):
        for process in reversed(self.processes):
            self.end(process)
        self.processes = []
        self.display = self.socket = None


class WaylandProgram(Program):
    """The program under test in a sway session, natively (platform "wayland") or on XWayland
    ("xwayland"), in the session's working folder; what it wrote to standard error in
    `work/stderr`, and the last screenshot, of the whole screen, in `shot`. It has no X window
    of its own to find or close, so it sets up what the X program's checks read itself."""

    def __init__(self, session, path, platform, preload=None):
        self.x = session
        self.path = Path(path).resolve()
        self.platform = platform
        self.cwd = session.cwd
        self.stderr_file = session.work / "stderr"
        self.process = None
        self.window = None
        self.shot = None
        self.shot_offset = (0, 0)
        self.shown = None
        self.x_display = None
        self.env = {"LANG": "C.UTF-8"}
        # A sanitized program keeps its options but leak detection, for on Wayland it ends
        # without Qt's tear-down of the connection, and all it held goes with it. ASan, which must
        # come first, then allows a library that a test preloads after it.
        if os.environ.get("ASAN_OPTIONS"):
            self.env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0:verify_asan_link_order=0"
        if os.environ.get("UBSAN_OPTIONS"):
            self.env["UBSAN_OPTIONS"] = os.environ["UBSAN_OPTIONS"]
        if preload is not None:
            self.env["LD_PRELOAD"] = str(session.install(preload, Path(preload).name))
        self.copy = session.install(self.path, "kodqr")
        session.programs.append(self)

    def start(self):
        """Starts it in the working folder and waits for its window to have the focus."""
        env = dict(self.env, HOME=str(self.x.home), XDG_RUNTIME_DIR=str(self.x.runtime), PATH="/usr/bin:/bin",
                   WAYLAND_DISPLAY=self.x.display, QT_QPA_PLATFORM="wayland")
        if self.platform == "xwayland":
            self.x_display = self.x.x_display()
            env.update(QT_QPA_PLATFORM="xcb", DISPLAY=self.x_display)
        with open(self.x.work / "stdout.log", "ab") as stdout, open(self.stderr_file, "ab") as errors:
            self.process = self.x.spawn([str(self.copy)], cwd=self.cwd, env=env, stdout=stdout, stderr=errors)

        def shown():
            if self.process.poll() is not None:
                fail(f"the program ended with status {describe_status(self.process.returncode)} before its "
                     f"window showed: {self.stderr()}")
            return self.x.window(focused=True) is not None

        wait_for("the window", shown)

    def maps(self):
        return Path(f"/proc/{self.process.pid}/maps").read_text()

    def close(self):
        """Closing the window, as sway's kill does, ends the program at once, with status 0."""
        self.x.run("swaymsg", "-q", f'[title="^{WINDOW_TITLE}$"] kill')
        wait_for("the program to end", lambda: self.process.poll() is not None)
        status = self.process.returncode
        if status != 0:
            fail(f"the program ended with status {describe_status(status)}: {self.stderr()}")

    # --- Keys and the clipboard

    def keys(self, *keys):
        """Keys to the focused window, each pressed and released in turn: "Tab", "space",
        "ctrl+v", "shift+Tab"."""
        for key in keys:
            if self.platform == "xwayland":
                self.x.run("xdotool", "key", "--clearmodifiers", key, env={"DISPLAY": self.x_display})
            else:
                *modifiers, name = key.split("+")
                pressed = [word for modifier in modifiers for word in ("-M", modifier)]
                released = [word for modifier in reversed(modifiers) for word in ("-m", modifier)]
                self.x.run("wtype", *pressed, "-k", name, *released)

    def clipboard_holds(self, text):
        done = self.x.run("wl-paste", "--no-newline", check=False)
        return done.returncode == 0 and done.stdout == text.encode()

    def clipboard_types(self):
        done = self.x.run("wl-paste", "--list-types", check=False)
        return done.stdout.decode(errors="replace").splitlines() if done.returncode == 0 else []

    def paste(self, text):
        """The text goes over whatever the entry holds, after Ctrl+A: typed by wtype natively, where
        a paste may still take the selection the program last heard of, since its owner has gone;
        pasted with Ctrl+V through XWayland, whose clipboard asks the compositor's at each paste."""
        self.keys("ctrl+a")
        if self.platform == "xwayland":
            # wl-copy stays to serve the clipboard until another owner takes it.
            with open(self.x.work / "wl-copy.log", "ab") as log:
                self.x.spawn(["wl-copy", "--foreground", "--", text], env=self.x.env, stdout=log,
                             stderr=subprocess.STDOUT)
            wait_for("the clipboard", lambda: self.clipboard_holds(text))
            self.keys("ctrl+v")
        else:
            self.x.run("wtype", "--", text)

    # --- The screen

    def take_shot(self):
        """The whole screen's pixels, kept in `shot` and in work/shot.png; None where it cannot be
        taken now."""
        path = self.x.work / "shot.png"
        shot = load(path) if self.x.take_shot(path) else None
        if shot is not None:
            self.shot = shot
        return shot

    def expected_picture(self):
        """kodqr.gif's pixels as the screen must show them: through XWayland at a whole scale
        above 1 each one as a square of that many device pixels, since sway scales an X window up."""
        saved = load(self.saved)
        if saved is None or self.platform != "xwayland" or self.x.scale == 1:
            return saved
        if self.x.scale.denominator != 1:
            fail(f"no exact picture to expect through XWayland at scale {self.x.scale}")
        factor = int(self.x.scale)
        return np.repeat(np.repeat(saved, factor, axis=0), factor, axis=1)

    # What shows_saved_picture() looks at, for what_was_shown().
    shown_in = "the screen"

    def what_was_shown(self):
        """What the last shows_saved_picture() saw where it did not hold."""
        expected = self.expected_picture()
        if self.shown is None:
            return f"{self.shown_in} shows no pure white"
        if expected is not None and self.shown.shape == expected.shape:
            return f"{self.shown_in} shows {size_of(expected)} pixels as expected, but not the same"
        return f"{self.shown_in} shows {size_of(self.shown)} pixels where {size_of(expected)} were expected"
