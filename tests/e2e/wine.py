"""Runs Windows programs under Wine in an X session of the test's own, in a Wine prefix set as
Windows ships: Windows 10 22H2 (build 19045; a new prefix is Windows 7, and Wine's own Windows 10
is build 18362), font smoothing with ClearType (a new prefix has grey smoothing, with which Tahoma
loses strokes at 144 dpi) and Wine's own fonts.

The prefix, its home (where Documents and Desktop lead) and its TMPDIR (where Wine's server puts
its socket) lie in one folder. Every Wine process of the prefix is ended between the steps, so
that the next one starts on the current X server and reads the registry as it is now. Every wait
polls a condition within BOUND seconds, never a fixed sleep."""

import glob
import shlex
import shutil
import subprocess
from pathlib import Path

from kodqr_driver import BOUND, XSession, fail, require, tail

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
FONTS = "/usr/share/wine/fonts/*.ttf"
DESKTOP = r"HKCU\Control Panel\Desktop"
CURRENT_VERSION = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"
PERSONALIZE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"


class WinePrefix:
    """A Wine prefix in `folder`, with its home and TMPDIR there; `env` is what every Wine
    process of it gets. No Mono, Gecko or menu entries."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.home = self.folder / "home"
        self.tmp = self.folder / "tmp"
        self.path = self.folder / "prefix"
        self.home.mkdir(parents=True, exist_ok=True)
        self.tmp.mkdir(exist_ok=True)
        self.env = {"HOME": str(self.home), "TMPDIR": str(self.tmp), "WINEPREFIX": str(self.path),
                    "WINEARCH": "win64", "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}
        # What Wine answered of the prefix's variables and paths, which stay as they are: each
        # question starts Wine's processes anew.
        self.answers = {}

    @property
    def system32(self):
        return self.path / "drive_c" / "windows" / "system32"

    @property
    def fonts(self):
        return self.path / "drive_c" / "windows" / "Fonts"


def require_wine():
    require("convert", "wrestool", "icotool", "x86_64-w64-mingw32-objdump", "x86_64-w64-mingw32-gcc-posix")
    if shutil.which(WINE) is None:
        fail("wine64 is not installed")
    if not glob.glob(FONTS):
        fail("Wine's fonts are not installed")


class WineSession(XSession):
    """An X session whose every process runs in `prefix`; at its end, and at `stop_wine`, every
    Wine process of the prefix ends."""

    def __init__(self, work, prefix):
        super().__init__(work)
        self.prefix = prefix
        self.env.update(prefix.env)

    def wine(self, *args, check=True, what=None):
        """Runs a Wine program to its end within BOUND seconds; with `check`, one that fails or
        does not end fails the test, saying `what` failed. Its standard error goes to wine.log,
        not a pipe: the Wine server and services it starts keep theirs open until they end,
        seconds after the program."""
        log = self.work / "wine.log"
        with open(log, "ab") as errors:
            start = errors.tell()
            try:
                done = subprocess.run([WINE, *map(str, args)], env=self.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=errors, timeout=BOUND, check=False)
                status, output = done.returncode, done.stdout
            except subprocess.TimeoutExpired:
                status, output = None, b""
        with open(log, "rb") as errors:
            errors.seek(start)
            said = errors.read()
        if check and status != 0:
            shown = (output + said).decode(errors="replace").strip()
            ended = "did not end" if status is None else f"ended with status {status}"
            fail(f"{what or ' '.join(map(str, args[:2]))} {ended}: {shown}")
        return subprocess.CompletedProcess(args, status, output, said)

    def said(self, *args):
        """What a Wine program writes to standard output, without Windows' line ends."""
        return self.wine(*args).stdout.decode(errors="replace").replace("\r", "")

    def answer(self, *args):
        """What a Wine program that reads the prefix writes, its first line, asked once."""
        if args not in self.prefix.answers:
            self.prefix.answers[args] = self.said(*args).split("\n")[0]
        return self.prefix.answers[args]

    def settle(self, after):
        """Waits for every Wine process of the prefix to end, as they do after a setting."""
        if self.run(WINESERVER, "-w", check=False).returncode != 0:
            fail(f"Wine did not settle after {after}")

    def start_server(self):
        """A Wine server that stays until `stop_wine`, for the programs started meanwhile. It is
        ready once its starter has ended; its output goes to a log, since a pipe would be held
        open by the server as long as it runs."""
        with open(self.work / "wineserver.log", "ab") as log:
            try:
                done = subprocess.run([WINESERVER, "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=log, timeout=BOUND, check=False)
            except subprocess.TimeoutExpired:
                fail(f"the Wine server did not start within {BOUND} s")
        if done.returncode != 0:
            fail(f"the Wine server did not start: {tail(self.work / 'wineserver.log', 5)}")

    def stop_wine(self):
        self.run(WINESERVER, "-k", check=False)

    def stop(self):
        self.stop_wine()
        super().stop()

    # --- The prefix

    def create(self):
        """A new prefix, as Windows ships; in a started session."""
        done = self.wine("wineboot", "--init", check=False)
        if done.returncode != 0:
            fail(f"wineboot: {done.stderr.decode(errors='replace')}")
        self.settle("wineboot")
        for font in glob.glob(FONTS):
            shutil.copy(font, self.prefix.fonts)
        self.wine("winecfg", "/v", "win10", what="winecfg /v win10")
        self.wine("reg", "delete", r"HKCU\Software\Wine", "/v", "Version", "/f", check=False)  # where it has one
        self.set_build(19045)
        version = self.wine("cmd", "/c", "ver", check=False).stdout.decode(errors="replace")
        if "Windows 10.0.19045" not in version:
            fail(f"the prefix is not Windows 10 build 19045: {version.strip()}")
        self.set_value(DESKTOP, "FontSmoothing", "REG_SZ", "2")
        self.set_value(DESKTOP, "FontSmoothingType", "REG_DWORD", "2")

    def set_value(self, key, name, kind, data):
        """A registry value; Wine's processes then end, so that the next one reads it."""
        self.wine("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f", what=f"reg add {key} /v {name}")
        self.settle(f"setting {name}")

    def set_build(self, build):
        """The build of Windows the prefix reports."""
        self.set_value(CURRENT_VERSION, "CurrentBuild", "REG_SZ", str(build))
        self.set_value(CURRENT_VERSION, "CurrentBuildNumber", "REG_SZ", str(build))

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
