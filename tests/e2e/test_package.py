"""The Debian package installed with apt into a clean Debian of the host's own release (or of
KODQR_DEBIAN_RELEASE): kodqr started there saves a symbol from its window and closes cleanly,
then the package is purged and nothing of it is left behind. KODQR_DEB is the package, as
CTest gives it (`make package` puts it in dist/); KODQR_CLOSE_WINDOW the helper that asks a
window to close. As root only: skipped otherwise.

The clean system is a minbase debootstrap from the host's own mirror, cached under ~/.cache/kodqr
and copied afresh for each run (tests/package/clean_root.sh). The X server runs on the host, its
socket bound in: an Xvfb inside would bring X libraries along and hide one the package forgot."""

import os
import shutil
import time

import pytest

from debian_root import DebianRoot
from kodqr_driver import Program, fail, reads_as, require, wait_for

TEXT = "Zażółć gęślą jaźń: kodqr z pakietu"
# The package and the libraries that apt must fetch for it.
INSTALLED = ("kodqr", "libqt6widgets6", "libqrencode4", "libgif7")


@pytest.fixture
def package(path_of):
    """The .deb under test; skips the test where it cannot be installed, as a plain user."""
    if os.geteuid() != 0:
        pytest.skip("installing into a clean chroot needs root (debootstrap, mount, chroot)")
    deb = path_of("KODQR_DEB")
    if not deb.is_file():
        fail(f"no package {deb}: make package builds it")
    return deb


@pytest.fixture
def clean_root(package):
    """A clean Debian of its own for the test, removed after it, also when it fails."""
    root = DebianRoot(f"/var/tmp/kodqr-chroot.{os.getpid()}")
    try:
        root.make(os.environ.get("KODQR_DEBIAN_RELEASE"))
        yield root
    finally:
        root.remove()


def test_package_install(package, clean_root, x, path_of):
    root = clean_root
    require("chroot", "unshare", path=x.env.get("PATH"))

    # apt fetches the package's libraries: none of them is there before.
    if root.installed("libqt6widgets6"):
        fail("the clean system already has Qt")
    shutil.copy(package, root.inside("/tmp"))
    installing = time.monotonic()
    root.apt("update")
    root.apt("install", "-y", "--no-install-recommends", f"/tmp/{package.name}")
    for name in INSTALLED:
        if not root.installed(name):
            fail(f"{name} is not installed")
    set_up = sum(line.startswith("Setting up") for line in root.apt_log().splitlines())
    print(f"installed with {set_up} packages in {time.monotonic() - installing:.0f} s")
    files = root.files_of("kodqr")
    if "/usr/bin/kodqr" not in files:
        fail("dpkg -L kodqr lists no /usr/bin/kodqr")

    # The X server on the host; its socket also where the chroot's programs look for it.
    x.start("1280x1024")
    root.bind(f"/tmp/.X11-unix/X{x.env['DISPLAY'].lstrip(':')}")

    # kodqr, installed in the chroot, started there in an empty working folder. In a network
    # namespace of its own, which the X server's abstract socket is not in: the bound socket is
    # its one way to the server (and it needs no network).
    root.inside("/tmp/runtime").mkdir(mode=0o700)
    command = ["unshare", "--net", "chroot", root.path, "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=/root",
               "LANG=C.UTF-8", f"DISPLAY={x.env['DISPLAY']}", "XDG_RUNTIME_DIR=/tmp/runtime",
               "sh", "-c", "cd /root/run && exec kodqr"]
    program = Program(x, root.inside("/usr/bin/kodqr"), path_of("KODQR_CLOSE_WINDOW"), command=command,
                      cwd=root.inside("/root/run"))
    program.start()

    # A text pasted into the entry; "Generuj!" and then "Zapisz" pressed from the keyboard.
    program.paste(TEXT)
    program.keys("Tab", "space")
    wait_for("the symbol on screen", lambda: program.screen_reads_as(TEXT))
    program.keys("Tab", "space")
    wait_for("kodqr.gif holding the text", lambda: reads_as(program.saved, TEXT))
    # Closing the window ends it at once with status 0; its folder then holds kodqr.gif alone.
    program.close()
    written = sorted(os.listdir(program.cwd))
    if written != ["kodqr.gif"]:
        fail(f"kodqr wrote: {' '.join(written)}")
    print("kodqr ran in the chroot, saved kodqr.gif and closed")
    if program.stderr():
        print(f"kodqr's standard error: {program.stderr()}")

    # Purged, the package leaves none of its files.
    root.apt("purge", "-y", "kodqr")
    status = root.status("kodqr")
    if status and status[1] != "n":
        fail(f"dpkg still has kodqr as '{status}'")
    left = root.left_of(files)
    if left:
        fail(f"left after the purge: {' '.join(left)}")
    print(f"purged: none of its {len(files)} files left")
