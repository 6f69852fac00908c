"""Drives the real program in an X server of the test's own the way a person does: pastes with
Ctrl+V, presses buttons from the keyboard, and reads the screen and kodqr.gif back with zbarimg.

Every wait polls a condition within BOUND seconds, never a fixed sleep. The screen is read with
python-xlib and compared with numpy; xdotool, xclip and zbarimg are used as a user would."""

import base64
import io
import os
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
from PIL import Image
from Xlib import X
from Xlib import display as xdisplay
from Xlib import error as xerror

# Seconds that any one condition may take.
BOUND = 60
WINDOW_TITLE = "Dozedevor EVEriv"
WINDOW_NAME = f"^{WINDOW_TITLE}$"
# The window's own grey, around and between the widgets.
WINDOW_GREY = (43, 43, 43)
WARNING_NAME = "^Błąd$"


class Failed(AssertionError):
    """A check that did not hold, or a wait that ran out; the message says which."""


def fail(message):
    raise Failed(message)


def within(limit, condition):
    """Polls `condition` until it holds, for at most `limit` seconds; says no, rather than fail."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
    return True


def wait_for(what, condition, limit=BOUND, seen=None):
    """Fails when `condition` does not hold within `limit` seconds, saying what `seen` returns."""
    if not within(limit, condition):
        fail(f"timed out waiting for {what}" + (f": {seen()}" if seen else ""))


def require(*tools, path=None):
    for tool in tools:
        if shutil.which(tool, path=path) is None:
            fail(f"{tool} is not installed")


# --- Pictures: RGB arrays of height x width x 3 --------------------------------------------------

def load(path):
    """The picture in a file, or None where there is none whole to read."""
    try:
        with Image.open(path) as image:
            return np.asarray(image.convert("RGB"))
    except (OSError, ValueError):
        return None


def save(pixels, path):
    Image.fromarray(pixels).save(path)


def size_of(pixels):
    return f"{pixels.shape[1]}x{pixels.shape[0]}"


def same_pixels(a, b):
    """Same size and not one pixel different."""
    return a is not None and b is not None and a.shape == b.shape and np.array_equal(a, b)


def run_command(*args, check=True, input=None, env=None, runner=()):
    """Runs a command to its end within BOUND seconds, its output taken, in `env` (the test's own
    unless given), through `runner` (a command that runs another: none unless given); with
    `check`, one that fails or does not end fails the test. A command that did not end has the
    status None."""
    try:
        done = subprocess.run([*runner, *args], env=env, input=input,
                              stdin=None if input is not None else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=BOUND, check=False)
    except subprocess.TimeoutExpired:
        if check:
            fail(f"{' '.join(map(str, args[:2]))} did not end within {BOUND} s")
        return subprocess.CompletedProcess(args, None, b"", b"")
    if check and done.returncode != 0:
        fail(f"{' '.join(map(str, args))} failed with status {done.returncode}: "
             f"{done.stderr.decode(errors='replace').strip()}")
    return done


def runs(marks):
    """The runs of True in a row of bools, as (first, last), counted from 0."""
    edges = np.diff(np.concatenate(([0], np.asarray(marks).astype(np.int8), [0])))
    return list(zip(np.flatnonzero(edges == 1).tolist(), (np.flatnonzero(edges == -1) - 1).tolist()))


def white_box(shot):
    """(x, y, width, height) around the pure white of a shot, or None where there is none."""
    white = np.all(shot == 255, axis=2)
    rows = np.flatnonzero(white.any(axis=1))
    columns = np.flatnonzero(white.any(axis=0))
    if rows.size == 0:
        return None
    return columns[0], rows[0], columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1


def cut_picture(shot):
    """The picture in a shot: the only pure white on screen is the symbol's own."""
    box = white_box(shot)
    if box is None:
        return None
    x, y, width, height = box
    return shot[y:y + height, x:x + width]


def brightness(pixels):
    """Mean brightness, 0 to 255."""
    return int(np.asarray(Image.fromarray(pixels).convert("L")).mean())


def colours(pixels):
    return len(np.unique(pixels.reshape(-1, 3), axis=0))


def reads_as(path, text):
    """Whether zbarimg reads the picture in `path` as exactly `text`, byte for byte."""
    try:
        done = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sbinary", str(path)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=BOUND, check=False)
    except subprocess.TimeoutExpired:
        return False
    # Each symbol ends with a newline; the text may end in spaces.
    return done.stdout.rstrip(b"\n") == text.encode()


def describe_status(code):
    if code is None:
        return "none yet"
    if code < 0:
        return f"{128 - code} (killed by {signal.Signals(-code).name})"
    return str(code)


def tail(path, count=30):
    return "".join(path.read_text(errors="replace").splitlines(keepends=True)[-count:])


# --- The X session ------------------------------------------------------------------------------

class XSession:
    """An X server of a free display with, where asked, a window manager; and every process the
    test starts in it, each ended at `close`. Its own files go into `work`; `env` is what every
    process started gets: a UTF-8 locale whatever the user's (with none, Qt 6.4 gives the
    warning's WM_NAME as a STRING of UTF-8 bytes, in which xdotool does not find "Błąd"), and a
    TMPDIR of its own, where Qt puts its runtime folder when XDG_RUNTIME_DIR is unset."""

    def __init__(self, work):
        self.work = Path(work)
        (self.work / "tmp").mkdir(exist_ok=True)
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TMPDIR=str(self.work / "tmp"))
        self.env.pop("DISPLAY", None)
        self.user = []  # the command that runs a process as the session's user: none, the test's own
        self.processes = []
        self.display = None
        self.programs = []
        self.on_close = []
        require("Xvfb", "xdotool", "xclip", "zbarimg", path=self.env.get("PATH"))

    def spawn(self, args, log=None, **options):
        """Starts a process in the background, its output into the log of that name in `work`."""
        options.setdefault("env", self.env)
        options.setdefault("stdin", subprocess.DEVNULL)
        if log is not None:
            with open(self.work / log, "wb") as out:
                process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, **options)
        else:
            process = subprocess.Popen(args, **options)
        self.processes.append(process)
        return process

    def run(self, *args, check=True, input=None, env=None):
        """Runs a command as the session's user, as `run_command` does, with `env` added to the
        session's environment."""
        return run_command(*args, check=check, input=input, env=dict(self.env, **(env or {})), runner=self.user)

    def start(self, size, *args, wm=None):
        """An X server of `size` (WIDTHxHEIGHT) with any further arguments for Xvfb, and with
        wm="openbox" a window manager. Keys do not repeat (a key whose release a busy machine
        delays would type twice) unless the arguments turn repeating on again with `r`."""
        read_end, write_end = os.pipe()
        try:
            self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
                        "-r", *args], log="xvfb.log", pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            number = self._display_number(reader)
        self.env["DISPLAY"] = f":{number}"
        self.display = xdisplay.Display(self.env["DISPLAY"])
        if wm == "openbox":
            self._start_openbox()
        elif wm:
            fail(f"no such window manager here: {wm}")

    def _display_number(self, reader):
        said = b""
        deadline = time.monotonic() + BOUND
        while b"\n" not in said:
            left = deadline - time.monotonic()
            if left <= 0:
                fail("timed out waiting for the X server")
            if select.select([reader], [], [], left)[0]:
                chunk = os.read(reader.fileno(), 64)
                if not chunk:
                    fail(f"the X server ended before it took a display: {tail(self.work / 'xvfb.log', 5)}")
                said += chunk
        return int(said.split(b"\n")[0])

    def _start_openbox(self):
        require("openbox", path=self.env.get("PATH"))
        # Openbox takes the display before it loads its settings and theme, and maps no window
        # until it has: it is ready once it runs its startup command, just before it serves
        # events. On a busy machine it has stalled now and then, before taking the display or
        # after (the program's window never mapped), for a cause unknown: what it said is shown,
        # it is killed (a stalled openbox serves no SIGTERM) and started again in its place, at
        # most three times.
        for attempt in (1, 2, 3):
            ready = self.work / f"openbox-ready-{attempt}"
            wm = self.spawn(["openbox", "--sm-disable", *(["--replace"] if attempt > 1 else []),
                             "--startup", f"touch {shlex.quote(str(ready))}"], log=f"openbox-{attempt}.log")
            if within(10, ready.exists):
                return
            state = "running" if wm.poll() is None else "ended"
            said = " ".join(tail(self.work / f"openbox-{attempt}.log", 5).splitlines())
            print(f"note: openbox was not ready on {self.env['DISPLAY']} after 10 s (start {attempt}, {state}): {said}",
                  file=sys.stderr)
            wm.kill()
            wm.wait()
        fail(f"openbox was never ready on the display {self.env['DISPLAY']}")

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                process.kill()
        process.wait()

    def stop(self):
        """Ends the X server and everything started in it, the newest first, for a fresh one."""
        if self.display is not None:
            for step in self.on_close:
                step()
            self.display.close()
            self.display = None
        for process in reversed(self.processes):
            self.end(process)
        self.processes = []

    def close(self):
        self.stop()

    # What the screen shows, for a failing test's report.
    def screen_shot(self):
        root = self.display.screen().root
        geometry = root.get_geometry()
        return grab(root, geometry.width, geometry.height)

    def what_was_seen(self, name):
        """What a failing test saw, for whoever reads its output alone (as CI's): whether the
        program still ran or how it had ended, the tail of each log of its session, and the screen
        as it was then, as a PNG in base64 (`base64 -d`), also kept in failed/ beside the test."""
        lines = []
        program = self.programs[-1] if self.programs else None
        if program is not None and program.process is not None:
            status = program.process.poll()
            if status is None:
                lines.append("--- the program was still running")
            else:
                lines.append(f"--- the program had ended, with status {describe_status(status)}")
        for log in sorted(self.work.glob("*.log")) + [self.work / "stderr"]:
            if log.is_file() and log.stat().st_size > 0:
                lines.append(f"--- last lines of {log.name}:")
                lines.append(tail(log).rstrip("\n"))
        screen = None
        try:
            screen = self.screen_shot() if self.display is not None else None
        except (xerror.XError, xerror.ConnectionClosedError, OSError):
            pass  # the X server may be what failed; the last shot stands in
        if screen is None and program is not None:
            screen = program.shot
        if screen is None:
            return "\n".join(lines)
        kept = Path("failed") / f"{name}-{os.getpid()}.png"
        try:
            kept.parent.mkdir(exist_ok=True)
            save(screen, kept)
            lines.append(f"--- the screen kept in {kept.resolve()}")
            # The window as the last check took it, which may differ from the screen now.
            if program is not None and program.shot is not None:
                window = kept.with_name(f"{kept.stem}-window.png")
                save(program.shot, window)
                lines.append(f"--- the window as last checked kept in {window.resolve()}")
        except OSError as error:
            lines.append(f"--- the screen could not be kept in {kept}: {error}")
        # Sixteen colours keep the text legible and the output short.
        png = io.BytesIO()
        Image.fromarray(screen).quantize(16).save(png, "PNG", optimize=True)
        encoded = base64.b64encode(png.getvalue()).decode()
        lines.append("--- the screen, PNG in base64:")
        lines.extend(encoded[i:i + 120] for i in range(0, len(encoded), 120))
        return "\n".join(lines)


def grab(drawable, width, height, left=0, top=0):
    """The pixels of a window or the root as RGB, or None where the window is not on screen."""
    try:
        image = drawable.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
    except xerror.XError:
        return None
    data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
    if len(data) != width * height * 4:
        fail(f"a screenshot of {width}x{height} came as {len(data)} bytes, not 32 bits a pixel")
    # Xvfb's 24-bit pixels: blue, green, red and a spare byte.
    return np.ascontiguousarray(np.frombuffer(data, np.uint8).reshape(height, width, 4)[:, :, 2::-1])


# --- The program under test ---------------------------------------------------------------------

class Program:
    """The program under test in an X session, started by `command` (its path alone unless
    given), with its window once started, its working folder `cwd` (`work/cwd` in the session's
    `work` unless given; for a command that runs it in a chroot, its folder there as seen from
    outside), what it wrote to standard error in `work/stderr`, and the last screenshot of its
    window in `shot`."""

    def __init__(self, session, path, close_window, command=None, cwd=None):
        self.x = session
        self.path = Path(path).resolve()
        self.close_window = Path(close_window).resolve()
        self.command = [str(self.path)] if command is None else [str(word) for word in command]
        self.cwd = self.x.work / "cwd" if cwd is None else Path(cwd)
        self.stderr_file = self.x.work / "stderr"
        self.process = None
        self.window = None
        self.shot = None
        self.shot_offset = (0, 0)
        self.shown = None
        self.x.programs.append(self)

    @property
    def saved(self):
        return self.cwd / "kodqr.gif"

    def is_linux_program(self):
        with open(self.path, "rb") as file:
            return file.read(4) == b"\x7fELF"

    def start(self, env=None, unset=()):
        """Starts it in a fresh working folder and waits for its window."""
        shutil.rmtree(self.cwd, ignore_errors=True)
        self.cwd.mkdir()
        self.stderr_file.write_bytes(b"")
        self.run(env, unset)

    def run(self, env=None, unset=(), stderr=None, closed=(), what="the window"):
        """Starts it in `cwd` as it is, with `env` added to the session's environment and the
        names in `unset` taken out, standard error appended to `work/stderr` unless given
        (a file descriptor), and the descriptors `closed` closed; then waits for its window."""
        environment = dict(self.x.env, **(env or {}))
        for name in unset:
            environment.pop(name, None)
        command = self.command
        if closed:
            # Popen always gives a child its three standard descriptors: sh closes them, then
            # becomes the program.
            redirections = " ".join(f"{fd}>&-" for fd in closed)
            command = ["/bin/sh", "-c", f'exec "$@" {redirections}', "sh", *self.command]
        with open(self.x.work / "stdout.log", "ab") as stdout:
            if stderr is None:
                with open(self.stderr_file, "ab") as errors:
                    self.process = self.x.spawn(command, cwd=self.cwd, env=environment, stdout=stdout, stderr=errors)
            else:
                self.process = self.x.spawn(command, cwd=self.cwd, env=environment, stdout=stdout, stderr=stderr)
        self.window = None

        def shown():
            if self.process.poll() is not None:
                fail(f"the program ended with status {describe_status(self.process.returncode)} before {what} "
                     f"showed: {self.stderr()}")
            return self.find_window(WINDOW_NAME) is not None

        wait_for(what, shown)
        self.window = self.find_window(WINDOW_NAME)
        self.x.run("xdotool", "windowfocus", "--sync", str(self.window), check=False)

    def stderr(self):
        return self.stderr_file.read_text(errors="replace") if self.stderr_file.exists() else ""

    def alive(self):
        if self.process.poll() is not None:
            fail(f"the program has ended: {self.stderr()}")

    def close(self):
        """Closing the window, as a window manager's close button does, ends the program at once,
        with status 0."""
        self.x.run(str(self.close_window), str(self.window))
        wait_for("the program to end", lambda: self.process.poll() is not None)
        status = self.process.returncode
        if status != 0:
            fail(f"the program ended with status {describe_status(status)}: {self.stderr()}")

    def kill(self):
        self.process.kill()
        self.process.wait()

    # --- Windows, keys and the clipboard

    def find_window(self, name):
        """The first visible window whose name matches the regular expression, or None."""
        found = self.x.run("xdotool", "search", "--onlyvisible", "--name", name, check=False).stdout.split()
        return int(found[0]) if found else None

    def windows_of_class(self, name):
        return len(self.x.run("xdotool", "search", "--onlyvisible", "--class", name, check=False).stdout.split())

    def keys(self, *keys):
        self.x.run("xdotool", "windowfocus", "--sync", str(self.window), check=False)
        self.x.run("xdotool", "key", "--clearmodifiers", *keys)

    def clipboard_holds(self, text):
        """Puts `text` on the clipboard, and says whether it is there; put again at each try,
        since an owner that was busy may have kept the clipboard."""
        # xclip stays behind to serve the clipboard, until another owner takes it or the X
        # server ends: nothing of its output is waited for.
        try:
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=self.x.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=BOUND, check=False)
        except subprocess.TimeoutExpired:
            return False
        return self.x.run("xclip", "-selection", "clipboard", "-o", check=False).stdout == text.encode()

    def paste(self, text):
        """The text goes on the clipboard and, with Ctrl+A Ctrl+V, over whatever the entry holds."""
        wait_for("the clipboard", lambda: self.clipboard_holds(text))
        self.keys("ctrl+a", "ctrl+v")

    def press_each(self, first, last, shown):
        """From the entry, pastes "naciśnięcie N" for each N from `first` to `last`, presses
        "Generuj!" with Tab and space, waits for `shown(text)` and goes back with Shift+Tab."""
        for i in range(first, last + 1):
            text = f"naciśnięcie {i}"
            self.paste(text)
            self.keys("Tab", "space")
            wait_for(f"the symbol of '{text}' on screen", lambda: shown(text))
            self.keys("shift+Tab")
            self.alive()

    def dismiss_warning(self):
        dialog = self.find_window(WARNING_NAME)
        self.x.run("xdotool", "windowfocus", "--sync", str(dialog))
        self.x.run("xdotool", "key", "--clearmodifiers", "Escape")
        wait_for("the warning to close", lambda: self.find_window(WARNING_NAME) is None)

    # --- The window on screen

    def _window(self):
        return self.x.display.create_resource_object("window", self.window)

    def take_shot(self):
        """The window's pixels as far as the screen shows them, kept in `shot`, with the place of
        its top left corner in the window in `shot_offset`; None where it cannot be taken now."""
        window = self._window()
        root = self.x.display.screen().root
        try:
            geometry = window.get_geometry()
            corner = root.translate_coords(window, 0, 0)
            screen = root.get_geometry()
        except xerror.XError:
            return None
        # X gives no pixels of a window that is partly off the screen, as a window grown taller
        # than the screen is: the part on it is taken.
        left, top = max(0, -corner.x), max(0, -corner.y)
        right = min(geometry.width, screen.width - corner.x)
        bottom = min(geometry.height, screen.height - corner.y)
        if right <= left or bottom <= top:
            return None
        shot = grab(window, right - left, bottom - top, left, top)
        if shot is not None:
            self.shot, self.shot_offset = shot, (left, top)
        return shot

    def shot_reads_as(self, text):
        """Whether the last shot reads as `text`."""
        path = self.x.work / "shot.png"
        save(self.shot, path)
        return reads_as(path, text)

    def screen_reads_as(self, text):
        return self.take_shot() is not None and self.shot_reads_as(text)

    def expected_picture(self):
        """kodqr.gif's pixels as the screen must show them: as they are."""
        return load(self.saved)

    def shows_saved_picture(self):
        """Whether the screen shows exactly the picture of kodqr.gif (expected_picture()): whole,
        unscaled and unblurred. What it cut out is kept in `shown`."""
        shot = self.take_shot()
        if shot is None:
            return False
        self.shown = cut_picture(shot)
        return same_pixels(self.expected_picture(), self.shown)

    def geometry(self):
        geometry = self._window().get_geometry()
        return f"{geometry.width}x{geometry.height}"

    def frame_box(self):
        """The window's frame on screen, (left, top, right, bottom), right and bottom exclusive:
        the client's own place and the frame a window manager puts around it."""
        window = self._window()
        extents = window.get_full_property(self.x.display.intern_atom("_NET_FRAME_EXTENTS"), X.AnyPropertyType)
        left, right, top, bottom = extents.value if extents is not None and len(extents.value) == 4 else (0, 0, 0, 0)
        corner = self.x.display.screen().root.translate_coords(window, 0, 0)
        geometry = window.get_geometry()
        return (corner.x - left, corner.y - top, corner.x + geometry.width + right,
                corner.y + geometry.height + bottom)

    def frame_within(self, top, bottom):
        """Whether the whole frame lies within `top`..`bottom` (exclusive) of the screen."""
        box = self.frame_box()
        return box[1] >= top and box[3] <= bottom
