"""kodqr for Windows under Wine, in a fresh prefix set as Windows ships and in Xvfb: what the zip
holds and imports; its program through the same end-to-end test as on Linux at 96, 120 and 144
dpi, with its layout and its letters whole; its title bars asked to be dark, and a failed save's
file named the Windows way; then the MSI installed silently, started from its Start-menu
shortcut, saving into the user's Documents, and uninstalled.

The files come from the environment, as `make test-windows` gives them: KODQR_ZIP and KODQR_MSI
(the packages under test) and KODQR_CLOSE_WINDOW (the helper that asks a window to close). The
tests share one prefix, made once; each test has an X session of its own on it, which sets the
prefix's dpi and build as the test needs them."""

import re
import shutil
import tempfile
import zipfile
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, ImageDraw, ImageFont

import test_end_to_end as linux
from kodqr_driver import (BOUND, WARNING_NAME, WINDOW_GREY, WINDOW_NAME, WINDOW_TITLE, Program, fail, load, reads_as,
                          run_command, runs, wait_for, within)
from wine import PERSONALIZE, Setup, WinePrefix, WineSession, launcher, require_wine

# A folder with spaces and Polish letters, where kodqr.gif is a folder, so that Zapisz fails.
FOLDER_NAME = "Kody QR źdźbło żółć"
# The stand-in dwmapi.dll and the helper that announces a settings change, built by the test.
STAND_INS = Path(__file__).resolve().parent.parent / "windows"


def tool(*args):
    """What a tool on this machine writes to standard output; one that fails fails the test."""
    return run_command(*args).stdout


def objdump(*args):
    return tool("x86_64-w64-mingw32-objdump", *args).decode(errors="replace")


# --- Fixtures: one prefix for the module, an X session on it for each test ------------------------

@pytest.fixture(scope="module")
def folder():
    path = Path(tempfile.mkdtemp(prefix="kodqr-windows-"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="module")
def prefix(folder):
    """The prefix as Windows ships, made in an X session of its own; what that session saw is
    printed where the making fails."""
    require_wine()
    prefix = WinePrefix(folder / "wine")
    (folder / "setup").mkdir()
    session = WineSession(folder / "setup", prefix)
    try:
        session.start("1280x1024")
        session.create()
    except AssertionError:
        print(session.what_was_seen("wine-prefix"))
        raise
    finally:
        session.close()
    return prefix


@pytest.fixture
def wine_session(open_session, prefix):
    """Opens an X session on the prefix, which `start` sets up as the given Setup says; every
    Wine process of the prefix ends with the test."""
    return lambda setup=Setup(): open_session(WineSession, prefix, setup)


@pytest.fixture(scope="module")
def app(folder, path_of):
    """The zip, unpacked: its folder kodqr/."""
    with zipfile.ZipFile(path_of("KODQR_ZIP")) as packed:
        packed.extractall(folder / "zip")
    return folder / "zip" / "kodqr"


@pytest.fixture(scope="module")
def close_window(path_of):
    return path_of("KODQR_CLOSE_WINDOW")


# --- The zip -------------------------------------------------------------------------------------

def version_strings(exe):
    """The texts of a program's version resource, one a line, as they stand in it."""
    raw = tool("wrestool", "-x", "--raw", "--type=16", exe)
    return [line for line in re.split(r"[\x00-\x1f]+", raw.decode("utf-16-le", errors="ignore")) if line]


def test_zip(prefix, app, work, path_of):
    """A folder kodqr/ with the program, the platform plugin and each DLL they import, or else a
    Windows DLL (in system32, or an API set the loader maps), all stripped; the program a GUI
    one, with its version and icon."""
    exe = app / "kodqr.exe"
    if not exe.is_file() or not (app / "platforms" / "qwindows.dll").is_file():
        fail("the zip lacks kodqr/kodqr.exe or its platform plugin")
    beside = {path.name.lower() for path in app.iterdir()}
    windows = {path.name.lower() for path in prefix.system32.iterdir()}
    for pe in sorted(path for path in app.rglob("*") if path.suffix.lower() in (".exe", ".dll")):
        name = pe.relative_to(app)
        for dll in re.findall(r"^\s*DLL Name: (.*)$", objdump("-p", pe), re.MULTILINE):
            if not dll.lower().startswith("api-ms-win-") and dll.lower() not in beside | windows:
                fail(f"{name} imports {dll}, neither in the zip nor Windows's")
        if ".debug" in objdump("-h", pe):
            fail(f"{name} is not stripped")
    if not re.search(r"^Subsystem.*Windows GUI", objdump("-p", exe), re.MULTILINE):
        fail("kodqr.exe is not a GUI program")
    found = re.fullmatch(r"kodqr-(.*)-windows-x64\.zip", path_of("KODQR_ZIP").name)
    version = found.group(1) if found else ""
    strings = version_strings(exe)
    for key, value in (("ProductName", "kodqr"), ("FileDescription", "Generator kodów QR"),
                       ("ProductVersion", version)):
        places = [i for i, line in enumerate(strings) if line == key]
        if not places or strings[places[-1] + 1:places[-1] + 2] != [value]:
            fail(f"kodqr.exe's version resource lacks {key} = {value}")
    icon = work / "icon.ico"
    icon.write_bytes(tool("wrestool", "-x", "--type=14", exe))
    listed = tool("icotool", "-l", icon).decode()
    for size in (16, 32, 48, 256):
        if f"--width={size} " not in listed:
            fail(f"kodqr.exe's icon has no {size}x{size} picture")
    print("ok: the zip's files, imports, subsystem, version and icon")


# --- The screen, measured ------------------------------------------------------------------------

def bands(shot):
    """The ink of every row band of a shot that holds anything but the window's colour, top to
    bottom: (top, bottom, left, right). Widgets stand at least 10 pixels apart; the rows of one
    text, a few at most."""
    ink = np.any(shot != WINDOW_GREY, axis=2)
    found = []
    for top, bottom in runs(ink.any(axis=1)):
        if found and top - found[-1][1] <= 4:
            found[-1][1] = bottom
        else:
            found.append([top, bottom])
    result = []
    for top, bottom in found:
        columns = np.flatnonzero(ink[top:bottom + 1].any(axis=0))
        result.append((int(top), int(bottom), int(columns[0]), int(columns[-1])))
    return result


def near(what, got, want, dpi):
    if abs(got - want * dpi / 96) > 1:
        fail(f"at {dpi} dpi {what} is {got} pixels, not {want} scaled by {dpi}/96")


def check_layout(shot, dpi):
    """The window after its first text: the label, the entry, "Generuj!", the picture and one
    "Zapisz" top to bottom, each centred; the entry 80 pixels wide, the spaces between them and
    the margins as on Linux, all scaled by dpi/96, within a pixel of rounding. The five bands."""
    height, width = shot.shape[:2]
    found = bands(shot)
    if len(found) != 5:
        fail(f"at {dpi} dpi the window shows {len(found)} bands of widgets, not 5: "
             + ",".join(" ".join(map(str, band)) for band in found))
    top, bottom, left, right = (list(side) for side in zip(*found))
    # Twice the distance from the window's centre; the label's ink stands in from its box by the
    # letters' bearings, a pixel or two.
    for k, (name, slack) in enumerate(zip(("label", "entry", "Generuj!", "picture", "Zapisz"), (6, 2, 2, 2, 2))):
        if abs(left[k] + right[k] + 1 - width) > slack:
            fail(f"at {dpi} dpi the {name} is not centred (columns {left[k]}..{right[k]} of {width})")
    near("the entry's width", right[1] - left[1] + 1, 80, dpi)
    near("the space from the label to the entry", top[1] - bottom[0] - 1, 10, dpi)
    near("the space from the entry to Generuj!", top[2] - bottom[1] - 1, 10, dpi)
    near("the space from Generuj! to the picture", top[3] - bottom[2] - 1, 20, dpi)
    near("the space from the picture to Zapisz", top[4] - bottom[3] - 1, 20, dpi)
    near("the space below Zapisz", height - 1 - bottom[4], 50, dpi)
    near("the left margin", min(left), 40, dpi)
    print(f"ok: the layout at {dpi} dpi")
    return found


def ink(pixels):
    """Where a picture is light, trimmed to it: ImageMagick's grey (Rec. 709 luma of the
    encoded values, in 16 bits) over half."""
    grey = np.rint(pixels.astype(np.float64) @ np.array([0.212656, 0.715158, 0.072186]) * 257)
    light = grey > 65535 / 2
    rows, columns = np.flatnonzero(light.any(axis=1)), np.flatnonzero(light.any(axis=0))
    if rows.size == 0:
        return light[:0, :0]
    return light[rows[0]:rows[-1] + 1, columns[0]:columns[-1] + 1]


def ink_columns(pixels):
    """The columns of ink of a picture, left to right, each from its topmost ink down to the
    bottom of the picture's: both drawings end at the same line, while a top row lost on screen
    (the dot of ż, say) would otherwise move every column against the reference's."""
    light = ink(pixels)
    return [light[np.argmax(light[:, x]):, x].tobytes() for x in np.flatnonzero(light.any(axis=0))]


def common_share(shown, reference):
    """The percentage, rounded down, of the reference's columns that stand in the same order
    among the shown ones: their longest common subsequence."""
    if not reference:
        return 0
    names = {}
    a = np.array([names.setdefault(column, len(names)) for column in shown], dtype=np.int64)
    longest = np.zeros(len(a) + 1, dtype=np.int64)  # over the first i shown columns
    for column in (names.get(column, -1) for column in reference):
        taken = np.concatenate(([0], np.where(a == column, longest[:-1] + 1, 0)))
        longest = np.maximum.accumulate(np.maximum(longest, taken))
    return int(100 * longest[-1] // len(reference))


def drawn(text, font, size):
    """FreeType's drawing of a text, white on black, without anti-aliasing, at `size` pixels."""
    face = ImageFont.truetype(str(font), size, layout_engine=ImageFont.Layout.BASIC)
    _, _, right, bottom = face.getbbox(text, mode="1")
    picture = Image.new("RGB", (right + 2, bottom + 2))
    draw = ImageDraw.Draw(picture)
    draw.fontmode = "1"
    draw.text((1, 1), text, fill="white", font=face)
    return np.asarray(picture)


def check_text(prefix, shot, box, dpi, text):
    """Whether the text shown in `box` (left, top, width, height) of a shot at `dpi` has every
    stroke: of the columns of ink of a reference drawing (FreeType's, of the prefix's Tahoma at
    the size of Wine's message font, 8 pt, which Qt takes for its widgets) at least 95% stand in
    the same order on screen. Letters the program sets a pixel further apart or touching add or
    merge a few columns; a lost stroke changes every column it crossed."""
    left, top, width, height = box
    size = (8 * dpi + 36) // 72
    reference = drawn(text, prefix.fonts / "tahoma.ttf", size)
    share = common_share(ink_columns(shot[top:top + height, left:left + width]), ink_columns(reference))
    if share < 95:
        fail(f"at {dpi} dpi '{text}' has lost strokes: {share}% of its columns as drawn at {size}px")
    print(f"ok: '{text}' whole at {dpi} dpi ({share}% of its columns)")


def one_pixel_strokes(pixels):
    """The runs of ink one column wide that span at least 70% of the ink's height."""
    light = ink(pixels)
    count = 0
    for first, last in runs(light.any(axis=0)):
        if first == last:
            rows = np.flatnonzero(light[:, first])
            count += rows[-1] - rows[0] + 1 >= 0.7 * light.shape[0]
    return int(count)


def check_sans_serif(label):
    """The label in a sans-serif font, as Wine draws Tahoma at 96 dpi: its l's and i's single
    strokes a pixel wide; a serif font gives them feet. Counted on the label's ink, column by
    column."""
    strokes = one_pixel_strokes(label)
    if strokes < 3:
        fail(f"the label is not in a sans-serif font (only {strokes} one-pixel strokes)")
    print(f"ok: the label is in a sans-serif font ({strokes} one-pixel strokes)")


# --- The zip's program, at three dpi -------------------------------------------------------------

# At 96 dpi Tahoma's l's and i's are one pixel wide, which tells it from a serif font; at 120
# and 144 dpi they are more than a pixel wide.
@pytest.mark.parametrize("dpi, one_pixel_stems", [(96, True), (120, False), (144, False)])
def test_end_to_end_at(dpi, one_pixel_stems, wine_session, app, close_window, monkeypatch):
    """The zip's program, unpacked, through the Linux end-to-end test at that dpi; then its layout
    and its texts, from the screenshot that test keeps after the first text."""
    x = wine_session(Setup(dpi=dpi))
    shot_path = x.work / f"e2e-{dpi}.png"
    monkeypatch.setenv("KODQR_SCREENSHOT", str(shot_path))
    monkeypatch.delenv("WM", raising=False)
    linux.test_end_to_end(x, Program(x, launcher(x.work / "kodqr", app / "kodqr.exe"), close_window))

    shot = load(shot_path)
    if shot is None:
        fail(f"the end-to-end test kept no screenshot at {dpi} dpi")
    found = check_layout(shot, dpi)
    top, bottom, left, right = found[0]
    check_text(x.prefix, shot, (left, top, right - left + 1, bottom - top + 1), dpi, "Wklej link w pole poniżej:")
    if one_pixel_stems:
        check_sans_serif(shot[top:bottom + 1, left:right + 1])
    # Inside the button's frame.
    top, bottom, left, right = found[2]
    check_text(x.prefix, shot, (left + 3, top + 3, right - left - 5, bottom - top - 5), dpi, "Generuj!")


# --- The title bar and a failed save -------------------------------------------------------------

def dwmapi_imports(pe):
    """The names a file imports from dwmapi.dll."""
    names, in_dwmapi = [], False
    for line in objdump("-p", pe).splitlines():
        found = re.match(r"\s*DLL Name: (\S+)", line)
        if found:
            in_dwmapi = found.group(1).lower() == "dwmapi.dll"
        elif in_dwmapi and not line.strip():
            in_dwmapi = False
        elif in_dwmapi and re.fullmatch(r"\s*\S+\s+\d+\s+\S+\s*", line):
            names.append(line.split()[2])
    return names


@pytest.fixture(scope="module")
def logged(folder, app):
    """A copy of the program with a stand-in dwmapi.dll of the test's own beside it, which logs
    each window, attribute and value asked of DWM; the stand-in answers every call that the
    copy's files import from dwmapi.dll. And the helper that announces a settings change."""
    copy = folder / "logged"
    shutil.copytree(app, copy)
    compiler = ("x86_64-w64-mingw32-gcc-posix", "-std=c11", "-O2", "-Wall", "-Wextra")
    tool(*compiler, "-shared", "-o", copy / "dwmapi.dll", STAND_INS / "dwmapi_log.c")
    tool(*compiler, "-o", folder / "settings_changed.exe", STAND_INS / "settings_changed.c")
    table = objdump("-p", copy / "dwmapi.dll")
    exports = set(re.findall(r"^.*\] (.*)$", table[table.find("Ordinal/Name Pointer"):].split("\n\n")[0],
                             re.MULTILINE))
    for pe in sorted(copy.rglob("*")):
        if pe.suffix.lower() in (".exe", ".dll") and pe.name != "dwmapi.dll":
            for name in dwmapi_imports(pe):
                if name not in exports:
                    fail(f"{pe.relative_to(copy)} imports {name}, which the stand-in dwmapi.dll lacks")
    return copy


class DwmLog:
    """The stand-in's log: a line "window<TAB>attribute<TAB>value<TAB>title" for each call."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        text = self.path.read_text(encoding="utf-8", errors="replace") if self.path.exists() else ""
        return [(line.split("\t") + ["", "", "", ""])[:4] for line in text.splitlines()]

    def dark(self, title, attribute=20):
        """Whether every window logged with `title` was last asked for a dark title bar (TRUE for
        `attribute`), and there is one."""
        names, last = {}, {}
        for window, asked, value, name in self.lines():
            names[window] = name
            if asked == str(attribute):
                last[window] = value
        titled = [window for window, name in names.items() if name == title]
        return bool(titled) and all(last.get(window) == "1" for window in titled)

    def both_dark(self):
        return self.dark(WINDOW_TITLE) and self.dark("Błąd")

    def light_asks(self, since=0):
        """How many times, after line `since`, some window was asked for a light title bar."""
        return sum(1 for _, asked, value, _ in self.lines()[since:] if asked == "20" and value == "0")

    def __str__(self):
        return self.path.read_text(encoding="utf-8", errors="replace") if self.path.exists() else ""


def failing_folder(session):
    """The folder where Zapisz fails, and how the warning names the file there."""
    profile = session.variable("USERPROFILE")
    place = session.unix_path(profile) / FOLDER_NAME
    (place / "kodqr.gif").mkdir(parents=True, exist_ok=True)
    return place, f"„{profile}\\{FOLDER_NAME}\\kodqr.gif”"


def start_logged(session, logged, close_window, place):
    """The copy, started in `place` with the stand-in, and its log."""
    log = DwmLog(session.work / "dwm.log")
    program = Program(session, launcher(session.work / "logged", logged / "kodqr.exe"), close_window, cwd=place)
    program.stderr_file.write_bytes(b"")
    program.run({"DWM_LOG": session.windows_path(log.path),
                 "WINEDLLOVERRIDES": session.prefix.env["WINEDLLOVERRIDES"] + ";dwmapi=n,b"})
    return program, log


@pytest.mark.parametrize("light", [1, 0])
def test_dark_title_bar(light, wine_session, logged, close_window, folder):
    """The title bar, dark whatever Windows' apps are set to; and a failed save's file named the
    Windows way, in the warning and on standard error."""
    session = wine_session(Setup(apps_light=light))
    session.start("1280x1024")
    place, expected = failing_folder(session)
    program, log = start_logged(session, logged, close_window, place)
    if not log.dark(WINDOW_TITLE):
        fail(f"shown with AppsUseLightTheme {light}: the title bar is not dark: {log}")
    program.paste("ciemny pasek tytułu")
    program.keys("Tab", "space")
    wait_for("the symbol", lambda: program.screen_reads_as("ciemny pasek tytułu"))
    if not log.dark(WINDOW_TITLE):
        fail(f"after Generuj! with AppsUseLightTheme {light}: the title bar is not dark: {log}")
    program.keys("Tab", "space")
    wait_for("the warning of the failed save", lambda: program.find_window(WARNING_NAME) is not None)
    if not log.both_dark():
        fail(f"after the warning with AppsUseLightTheme {light}: a title bar is not dark: {log}")
    # The warning's text, as Ctrl+C copies it from a message box, and standard error.
    dialog = program.find_window(WARNING_NAME)
    session.run("xdotool", "windowfocus", "--sync", str(dialog))
    session.run("xdotool", "key", "--clearmodifiers", "ctrl+c")
    wait_for(f"the warning's text naming {expected}",
             lambda: expected.encode() in session.run("xclip", "-selection", "clipboard", "-o", check=False).stdout)
    if expected.encode() not in program.stderr_file.read_bytes():
        fail(f"standard error does not name {expected}: {program.stderr()}")
    if light == 0:
        # Switched to light while it runs: Qt answers Windows' message with light title bars.
        session.set_value(PERSONALIZE, "AppsUseLightTheme", "REG_DWORD", "1")
        mark = len(log.lines())
        session.wine(folder / "settings_changed.exe", what="the settings change could not be sent: settings_changed")
        wait_for("Qt's light title bar after the change", lambda: log.light_asks(since=mark) > 0, seen=log.__str__)
        wait_for("dark title bars again after the switch to light", log.both_dark, seen=log.__str__)
    light_asks = log.light_asks()
    program.close()
    print(f"ok: dark title bars with AppsUseLightTheme {light} (Qt asked for light ones {light_asks} times), "
          f"the warning names {expected}")


def test_dark_title_bar_on_build_18362(wine_session, logged, close_window):
    """On Windows 10 1903 (build 18362), which knows the attribute as 19, with apps light."""
    session = wine_session(Setup(build=18362, apps_light=1))
    session.start("1280x1024")
    place, _ = failing_folder(session)
    program, log = start_logged(session, logged, close_window, place)
    program.paste("kompilacja 18362")
    program.keys("Tab", "space")
    wait_for("the symbol on build 18362", lambda: program.screen_reads_as("kompilacja 18362"))
    if not log.dark(WINDOW_TITLE, 19):
        fail(f"on build 18362 the title bar is not dark: {log}")
    program.close()
    print("ok: a dark title bar on build 18362, by attribute 19")


# --- The installer -------------------------------------------------------------------------------

def files_under(root):
    return sorted(str(path.relative_to(root)) for path in root.rglob("*") if path.is_file())


def utf16_strings(data):
    """The UTF-16 texts of printable ASCII in a file, four characters or more, as `strings -el`
    finds them."""
    return [found.decode("utf-16-le") for found in re.findall(rb"(?:[\t\x20-\x7e]\x00){4,}", data)]


def installed_programs(session):
    done = session.wine("uninstaller", "--list", check=False)
    return (done.stdout + done.stderr).decode(errors="replace").replace("\r", "")


def statuses(path):
    """What the reaper wrote: the pid of the command it started, and each ended process's status."""
    lines = path.read_text().split("\n") if path.exists() else []
    started = next((int(line.split()[1]) for line in lines if line.startswith("started ")), None)
    ended = dict(map(int, line.split()) for line in lines if re.fullmatch(r"\d+ -?\d+", line))
    return started, ended


def test_msi(wine_session, app, close_window, path_of):
    """The installer, silently, as the user: the program's files under the user's own programs, a
    Start-menu shortcut, an entry among the installed programs; started from the shortcut, it
    saves into the user's Documents and ends with status 0; uninstalled silently, the program,
    its shortcut and its entry go, and the user's picture stays."""
    session = wine_session()
    session.start("1280x1024")
    installed = session.unix_path(session.variable("LOCALAPPDATA") + r"\Programs\kodqr")
    shortcut = session.unix_path(session.variable("APPDATA") + r"\Microsoft\Windows\Start Menu\Programs\kodqr.lnk")
    documents = session.unix_path(session.variable("USERPROFILE") + r"\Documents")
    msi = session.windows_path(path_of("KODQR_MSI"))
    session.wine("msiexec", "/i", msi, "/qn", what="msiexec /i")
    if not installed.is_dir():
        fail(f"nothing installed in {installed}")
    expected, got = files_under(app), files_under(installed)
    if got != expected:
        fail(f"the installed files differ from the zip's: only in the zip {sorted(set(expected) - set(got))}, "
             f"only installed {sorted(set(got) - set(expected))}")
    for name in expected:
        if (app / name).read_bytes() != (installed / name).read_bytes():
            fail(f"the installed {name} differs from the zip's")
    if not shortcut.is_file():
        fail("no Start-menu shortcut")
    icons = [found.group(1) for text in utf16_strings(shortcut.read_bytes())
             if (found := re.match(r".*([A-Za-z]:\\.*\\kodqr\.ico)$", text))]
    if not icons:
        fail("the shortcut has no icon of its own")
    if "--width=256 " not in tool("icotool", "-l", session.unix_path(icons[0])).decode():
        fail(f"the shortcut's icon {icons[0]} is not the program's")
    # The uninstaller may list the program only some time after msiexec has ended: waited for, and
    # what it lists shown if it never comes.
    if not within(BOUND, lambda: re.search(r"\|\|\|kodqr$", installed_programs(session), re.MULTILINE)):
        fail(f"kodqr is not among the installed programs: {' '.join(installed_programs(session).splitlines())}")
    print("ok: installed, with its shortcut and icon and an entry among the installed programs")

    (documents / "kodqr.gif").unlink(missing_ok=True)
    # Wine's start /wait returns as soon as the shortcut has started the program, which runs on
    # as no process's child: the reaper it runs under waits for it.
    reaped = session.work / "reaped"
    program = Program(session, shortcut, close_window)
    program.process = session.spawn_reaped(reaped, "start", "/wait", "/unix", shortcut, log="shortcut.log")
    wait_for("the installed program's window", lambda: program.find_window(WINDOW_NAME) is not None)
    program.window = program.find_window(WINDOW_NAME)
    pid = int(session.run("xdotool", "getwindowpid", str(program.window)).stdout)
    text = "Zainstalowany: zapis w Dokumentach"
    program.paste(text)
    program.keys("Return")
    wait_for("the installed program's symbol", lambda: program.screen_reads_as(text))
    program.keys("Tab", "Tab", "space")
    wait_for("kodqr.gif in Documents", lambda: reads_as(documents / "kodqr.gif", text))
    if any(path.name.lower() == "kodqr.gif" for path in installed.rglob("*")):
        fail("kodqr.gif went into the program's folder")
    session.run(str(close_window), str(program.window))
    wait_for("the installed program to end", lambda: pid in statuses(reaped)[1],
             seen=lambda: f"{reaped.read_text() if reaped.exists() else ''} (the program is {pid})")
    started, ended = statuses(reaped)
    if ended.get(started) != 0:
        fail(f"wine start ended with status {ended.get(started)}: {(session.work / 'shortcut.log').read_text()}")
    if ended[pid] != 0:
        fail(f"the installed program ended with status {ended[pid]}: {(session.work / 'shortcut.log').read_text()}")
    print("ok: started from the shortcut, saved into Documents, ended with status 0")

    session.wine("msiexec", "/x", msi, "/qn", what="msiexec /x")
    if installed.exists():
        fail(f"left after uninstalling: {' '.join(map(str, installed.rglob('*')))}")
    if shortcut.exists():
        fail("the shortcut is left after uninstalling")
    if "|||kodqr" in installed_programs(session):
        fail("kodqr is still among the installed programs")
    if not (documents / "kodqr.gif").is_file():
        fail("uninstalling removed the user's kodqr.gif")
    print("windows: all checks passed")
