"""What a screen reader finds in the window over AT-SPI, on a session bus of the test's own: the
entry named by its label, and the picture named and described with the text it holds."""

import subprocess
from pathlib import Path

from kodqr_driver import BOUND, fail, require, wait_for

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# Debian's own Python, whose pyatspi reads the accessibility bus; each reading in a new process,
# which learns the window afresh.
PYTHON = "/usr/bin/python3"
READER = Path(__file__).resolve().parent.parent / "atspi_read.py"


def test_screen_reader(x, program):
    require("dbus-daemon", "dbus-send", LAUNCHER, PYTHON, path=x.env.get("PATH"))
    if subprocess.run([PYTHON, "-c", "import pyatspi"], capture_output=True, check=False).returncode != 0:
        fail("python3-pyatspi is not installed")

    x.start("1280x1024")
    # A runtime folder of the test's own, where the accessibility bus puts its socket rather than
    # in one of root's that another run may hold.
    runtime = x.work / "runtime"
    runtime.mkdir(mode=0o700)
    x.env["XDG_RUNTIME_DIR"] = str(runtime)
    # Its socket in the test's folder with its other files, not in /tmp, where a killed run would
    # leave it.
    bus = x.work / "bus"
    with open(bus, "wb") as address:
        x.spawn(["dbus-daemon", "--session", "--nofork", f"--address=unix:dir={x.work}",
                 f"--print-address={address.fileno()}"], log="dbus.log", pass_fds=(address.fileno(),))
    wait_for("the session bus", lambda: bus.stat().st_size > 0)
    x.env["DBUS_SESSION_BUS_ADDRESS"] = bus.read_text().splitlines()[0]
    x.spawn([LAUNCHER, "--launch-immediately"], log="atspi.log")

    def get_address():
        return x.run("dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                     "org.a11y.Bus.GetAddress", check=False)

    wait_for("the accessibility bus", lambda: get_address().returncode == 0)
    # The registry answering on it, as on a desktop where a screen reader runs, before the program
    # asks it to take the window: started on that first call, on a busy machine it may not answer
    # within the 25 s that Qt waits before the window is shown.
    a11y_bus = get_address().stdout.decode().replace(" ", "").strip()
    wait_for("the accessibility registry",
             lambda: x.run("dbus-send", f"--bus={a11y_bus}", "--print-reply", "--dest=org.a11y.atspi.Registry",
                           "/org/a11y/atspi/registry", "org.freedesktop.DBus.Peer.Ping",
                           check=False).returncode == 0)

    program.start({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
    heard = []

    def said(line):
        """Whether the reader, run now, prints `line`; what it printed is kept in `heard`."""
        try:
            done = subprocess.run([PYTHON, str(READER)], env=x.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=BOUND, check=False)
        except subprocess.TimeoutExpired:
            return False
        heard[:] = done.stdout.decode(errors="replace").splitlines()
        return done.returncode == 0 and line in heard

    def reader_said():
        return "the reader said " + " / ".join(heard)

    wait_for("the entry's name", lambda: said("entry name: Wklej link w pole poniżej:"), seen=reader_said)
    if not said("entry labelled by: Wklej link w pole poniżej:"):
        fail(f"the entry has no label: {reader_said()}")

    text = "https://example.com/dostępny"
    program.paste(text)
    program.keys("Tab", "space")
    wait_for("the symbol on screen", lambda: program.screen_reads_as(text))
    wait_for("the picture's description", lambda: said(f"image description: Zawiera tekst: {text}"),
             seen=reader_said)
    if not said("image name: Kod QR"):
        fail(f"the picture has no name: {reader_said()}")
    print(f"ok: {';'.join(heard)}")
    program.close()
    print("accessibility: all passed")
