"""Windows programs under Wine, in an X session of the test's own, in a Wine prefix set as
Windows ships: Windows 10 22H2 (build 19045; a new prefix is Windows 7, and Wine's own Windows 10
is build 18362), font smoothing with ClearType (a new prefix has grey smoothing, with which Tahoma
loses strokes at 144 dpi) and Wine's own fonts. No Mono, Gecko or menu entries.

The prefix, its home (where Documents and Desktop lead) and its TMPDIR (where Debian's Wine puts
its server's socket) lie in one folder. Each session runs one Wine server of the prefix for its
whole life, started with its X server and ended with it: a server left to itself ends a few
seconds after its last program, and a Wine program that starts just then finds it gone
("Application could not be started", status 1). A persistent server never ends on its own, so no
start can meet its end. Where every Wine process must start afresh (on a new X server, or to read
the settings the session makes), the session ends them all with their server and starts a new
one, with nothing else of Wine running meanwhile; only wineboot, making the prefix, runs on a
server of its own, and nothing starts until that has ended.

A new server's first program waits while Wine boots (wineboot, the services it starts); the next
ones start beside the services still starting, where a `reg add` can end with status 1, saying
nothing. So each step of the set-up is one program, the first on a server of its own: every
value of a step written by one `reg import`. Every wait polls a condition within BOUND
seconds, never a fixed sleep."""

import glob
import itertools
import os
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

from kodqr_driver import BOUND, XSession, fail, require, tail

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
FONTS = "/usr/share/wine/fonts/*.ttf"
DESKTOP = r"HKCU\Control Panel\Desktop"
CURRENT_VERSION = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"
PERSONALIZE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
ROOTS = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
# Wine's own errors, which its programs otherwise keep to themselves, for a set-up step's failure.
SHOW_ERRORS = {"WINEDEBUG": "-all,err+all"}

# Runs a command as its child, as the child subreaper of all the command starts: Wine starts
# each Windows process through a fork of a fork, so that a program start.exe starts has no
# parent once the fork between has ended, and comes to the reaper, which waits for it. Writes
# "started PID" for the command, then "PID STATUS" for each process as it ends, into the file
# named first.
REAPER = r"""
import ctypes, os, sys
PR_SET_CHILD_SUBREAPER = 36
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit(f"prctl: {os.strerror(ctypes.get_errno())}")
with open(sys.argv[1], "a", buffering=1) as log:
    child = os.fork()
    if child == 0:
        os.execv(sys.argv[2], sys.argv[2:])
    log.write(f"started {child}\n")
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            break
        log.write(f"{pid} {os.waitstatus_to_exitcode(status)}\n")
"""


def require_wine():
    require("wrestool", "icotool", "x86_64-w64-mingw32-objdump", "x86_64-w64-mingw32-gcc-posix")
    if shutil.which(WINE) is None or shutil.which(WINESERVER) is None:
        fail("wine64 is not installed")
    if not glob.glob(FONTS):
        fail("Wine's fonts are not installed")


class WinePrefix:
    """A Wine prefix in `folder`, with its home and TMPDIR there; `env` is what every Wine
    process of it gets."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.home = self.folder / "home"
        self.tmp = self.folder / "tmp"
        self.path = self.folder / "prefix"
        for made in (self.home, self.tmp, self.path):
            made.mkdir(parents=True, exist_ok=True)
        self.env = {"HOME": str(self.home), "TMPDIR": str(self.tmp), "WINEPREFIX": str(self.path),
                    "WINEARCH": "win64", "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}
        # What Wine answered of the prefix's variables and paths, which stay as they are.
        self.answers = {}

    @property
    def system32(self):
        return self.path / "drive_c" / "windows" / "system32"

    @property
    def fonts(self):
        return self.path / "drive_c" / "windows" / "Fonts"


@dataclass(frozen=True)
class Setup:
    """What a session sets in the prefix before its first program: the display's dpi
    (LogPixels), the build of Windows 10 the prefix reports, and, unless None, whether apps are
    light (AppsUseLightTheme, 1) or dark (0)."""
    dpi: int = 96
    build: int = 19045
    apps_light: int | None = None

    def values(self):
        values = [(DESKTOP, "LogPixels", "REG_DWORD", self.dpi), *build_values(self.build)]
        if self.apps_light is not None:
            values.append((PERSONALIZE, "AppsUseLightTheme", "REG_DWORD", self.apps_light))
        return values


def build_values(build):
    """The values that make the prefix report `build` to each process started after them."""
    return [(CURRENT_VERSION, "CurrentBuild", "REG_SZ", build), (CURRENT_VERSION, "CurrentBuildNumber", "REG_SZ", build)]


def registry_file(values):
    """A .reg file's text that sets each (key, name, kind, data) of `values`: kind REG_SZ or
    REG_DWORD, key under HKCU or HKLM; data None deletes the value, where there is one."""
    lines = ["REGEDIT4", ""]
    for key, group in itertools.groupby(values, key=lambda value: value[0]):
        root, _, path = key.partition("\\")
        lines.append(f"[{ROOTS[root]}\\{path}]")
        for _, name, kind, data in group:
            if data is None:
                written = "-"
            elif kind == "REG_DWORD":
                written = f"dword:{int(data):08x}"
            elif kind == "REG_SZ":
                written = '"' + str(data).replace("\\", "\\\\").replace('"', '\\"') + '"'
            else:
                raise ValueError(f"no .reg form for {kind}")
            lines.append(f'"{name}"={written}')
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


class WineSession(XSession):
    """An X session whose every process runs in `prefix`, with one Wine server of the prefix from
    `start` to `close`; `start` also sets the prefix as `setup` says, before any program.
    Without a setup the prefix is taken as it is (for `create`)."""

    def __init__(self, work, prefix, setup=None):
        super().__init__(work)
        self.prefix = prefix
        self.setup = setup
        self.env.update(prefix.env)
        self.server_started = False

    def start(self, size, *args, wm=None):
        super().start(size, *args, wm=wm)
        self.start_server()
        if self.setup is not None:
            self.set_values(self.setup.values(), "the session's settings")
            # The dpi, and the desktop's own, are read as a process starts.
            self.restart_wine()
            self.check_build(self.setup.build)

    # --- The server

    def start_server(self):
        """A Wine server of the prefix that stays until `stop_wine`. It listens once its starter
        has ended; its output goes to a log, since it would hold a pipe open as long as it runs."""
        status = self.run_logged("wineserver.log", WINESERVER, "-p")
        if status is None:
            fail(f"the Wine server did not start within {BOUND} s")
        # Status 2: another server holds the prefix's lock.
        if status != 0:
            fail(f"the Wine server did not start (status {status}): {tail(self.work / 'wineserver.log', 5)}")
        self.server_started = True

    def run_logged(self, log, *args):
        """Runs a command of Wine's in the session's environment to its end within BOUND seconds,
        its output appended to the log of that name in `work`: a program it starts that stays
        would hold a pipe open. Its status; None where it did not end."""
        with open(self.work / log, "ab") as out:
            try:
                return subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                      timeout=BOUND, check=False).returncode
            except subprocess.TimeoutExpired:
                return None

    def stop_wine(self):
        """Ends every Wine process of the prefix and its server, which saves the registry first;
        returns once the server is gone (-k may end with SIGKILL one that did not end within
        10 s, without waiting). Where none runs, both return at once."""
        self.run(WINESERVER, "-k", check=False)
        if self.run(WINESERVER, "-w", check=False).returncode != 0:
            fail("the prefix's Wine server did not end")
        self.server_started = False

    def restart_wine(self):
        """Every Wine process started after this starts afresh, on this X server, reading every
        setting as it is now."""
        self.stop_wine()
        self.start_server()

    def stop(self):
        self.stop_wine()
        super().stop()

    # --- Wine programs

    def wine(self, *args, check=True, what=None, env=None):
        """Runs a Wine program to its end within BOUND seconds; with `check`, one that fails or
        does not end fails the test, saying `what` failed and what it and Wine said of it. Its
        output goes to files, not pipes: the processes it starts for the desktop and the services
        inherit them, and run as long as the server."""
        if not self.server_started:
            fail("a Wine program was to start with no Wine server of the session's own")
        if check:
            env = dict(SHOW_ERRORS, **(env or {}))
        log = self.work / "wine.log"
        output = self.work / "wine.out"
        with open(log, "ab") as errors, open(output, "wb") as out:
            start = errors.tell()
            try:
                status = subprocess.run([WINE, *map(str, args)], env=dict(self.env, **(env or {})),
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=errors, timeout=BOUND,
                                        check=False).returncode
            except subprocess.TimeoutExpired:
                status = None
        with open(log, "rb") as errors:
            errors.seek(start)
            said = errors.read()
        written = output.read_bytes()
        if check and status != 0:
            shown = (written + said).decode(errors="replace").strip()
            ended = "did not end" if status is None else f"ended with status {status}"
            fail(f"{what or ' '.join(map(str, args[:2]))} {ended}: {shown}")
        return subprocess.CompletedProcess(args, status, written, said)

    def said(self, *args):
        """What a Wine program writes to standard output, without Windows' line ends."""
        return self.wine(*args).stdout.decode(errors="replace").replace("\r", "")

    def answer(self, *args):
        """What a Wine program that reads the prefix writes, its first line, asked once."""
        if args not in self.prefix.answers:
            self.prefix.answers[args] = self.said(*args).split("\n")[0]
        return self.prefix.answers[args]

    def spawn_reaped(self, statuses, *args, log=None):
        """Starts a Wine program in the background, whose process and every process it leaves
        running are waited for, each one's status written to `statuses` as it ends."""
        return self.spawn([sys.executable, "-c", REAPER, str(statuses), WINE, *map(str, args)], log=log)

    # --- The prefix

    def create(self):
        """A new prefix, as Windows ships; in a started session. Windows 10 as winecfg sets it,
        then its build as 22H2's: without Wine's own version name (winecfg's) Wine reports the
        build the registry holds."""
        self.boot()
        for font in glob.glob(FONTS):
            shutil.copy(font, self.prefix.fonts)
        self.wine("winecfg", "/v", "win10", what="winecfg /v win10")
        self.restart_wine()
        self.set_values([(r"HKCU\Software\Wine", "Version", None, None), *build_values(19045),
                         (DESKTOP, "FontSmoothing", "REG_SZ", 2), (DESKTOP, "FontSmoothingType", "REG_DWORD", 2)],
                        "the prefix's settings")
        self.restart_wine()
        self.check_build(19045)

    def boot(self):
        """wineboot makes the prefix, on a server of its own that ends once all that wineboot
        started has ended, as `wineserver -w` waits for: the services it starts are still
        starting when it returns, and a `reg add` run beside them can end with status 1,
        saying nothing. Nothing else of Wine runs meanwhile; the session's server then starts
        anew."""
        self.stop_wine()
        status = self.run_logged("wineboot.log", WINE, "wineboot", "--init")
        if status != 0:
            fail(f"wineboot --init ended with status {status}: {tail(self.work / 'wineboot.log', 10)}")
        if self.run(WINESERVER, "-w", check=False).returncode != 0:
            fail("Wine did not settle after wineboot")
        self.start_server()

    def set_values(self, values, what):
        """Registry values, as `registry_file` takes them, written by one program and held by the
        server at once for every process that reads them; `what` names them where that fails."""
        reg = self.work / f"set-{len(list(self.work.glob('set-*.reg')))}.reg"
        reg.write_text(registry_file(values), encoding="ascii")
        # Its Windows name by hand, not by winepath, which would be a program before it: drive Z:
        # is the root in the prefix as wineboot made it.
        if os.readlink(self.prefix.path / "dosdevices" / "z:") != "/":
            fail("the prefix's drive Z: is not /")
        self.wine("reg", "import", "Z:" + str(reg).replace("/", "\\"), what=f"reg import of {what}")

    def set_value(self, key, name, kind, data):
        self.set_values([(key, name, kind, data)], f"{key}\\{name}")

    def check_build(self, build):
        version = self.wine("cmd", "/c", "ver", check=False).stdout.decode(errors="replace")
        if f"Windows 10.0.{build}" not in version:
            fail(f"the prefix is not Windows 10 build {build}: {version.strip()}")

    def variable(self, name):
        """An environment variable as Windows programs see it."""
        return self.answer("cmd", "/c", "echo", f"%{name}%")

    def unix_path(self, windows_path):
        return Path(self.answer("winepath", "-u", windows_path))

    def windows_path(self, path):
        return self.answer("winepath", "-w", str(path))


def launcher(script, *command):
    """A script that becomes Wine running `command`, for a Program to start: its process is then
    the program's own."""
    script = Path(script)
    script.write_text("#!/bin/sh\nexec " + " ".join(shlex.quote(str(word)) for word in (WINE, *command)) + "\n")
    script.chmod(0o755)
    return script
