"""A clean Debian to install the package into, made, used and removed through
tests/package/clean_root.sh: a minbase debootstrap of the host's release (or another), cached and
copied afresh for each run, whose apt shares the host's download cache under that cache's lock.
Everything here needs root."""

import os
import subprocess
from pathlib import Path

from kodqr_driver import BOUND, fail

SCRIPT = Path(__file__).resolve().parent.parent / "package" / "clean_root.sh"
# Seconds for making the root, which a first debootstrap takes long for, and for one apt-get,
# which may first wait up to 600 s for another run's apt to let go of the download cache.
MAKING = 1500
APT = 1200


class DebianRoot:
    """The root at `path`, named PREFIX.PID for this process, so that the next run removes what
    this one leaves when killed outright."""

    def __init__(self, path):
        self.path = Path(path)

    def _script(self, step, *args, timeout=BOUND, check=True):
        command = [str(SCRIPT), step, str(self.path), *map(str, args)]
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=timeout, check=False)
        except subprocess.TimeoutExpired:
            fail(f"{' '.join(command[3:] or [step])} in {self.path} did not end within {timeout} s")
        if check and done.returncode != 0:
            fail(done.stderr.decode(errors="replace").strip() or f"{step} failed with status {done.returncode}")
        return done

    def make(self, release=None):
        said = self._script("make", *([release] if release else []), timeout=MAKING).stdout
        print(said.decode(errors="replace"), end="")

    def remove(self):
        self._script("remove", timeout=MAKING)

    def run(self, *command):
        """Runs a command in the root with a clean environment, as root; its result, whatever it is."""
        return self._script("run", *command, check=False)

    def apt(self, *args):
        """apt-get with `args` in the root; fails with the end of its output where it fails."""
        self._script("apt", *args, timeout=APT)

    def apt_log(self):
        path = self.path / "apt.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def bind(self, file):
        """The host's `file` bound in at the same path."""
        self._script("bind", file)

    def status(self, package):
        """dpkg's abbreviated status of `package` ("ii ", "un "...), empty where dpkg knows none."""
        done = self.run("dpkg-query", "-W", "-f=${db:Status-Abbrev}", package)
        return done.stdout.decode() if done.returncode == 0 else ""

    def installed(self, package):
        return self.status(package).startswith("ii")

    def files_of(self, package):
        """What dpkg -L lists of an installed package but its directories: its files and links."""
        done = self.run("dpkg", "-L", package)
        if done.returncode != 0:
            fail(f"dpkg -L {package}: {done.stderr.decode(errors='replace').strip()}")
        # A link is the package's own, wherever it points: not followed (outside the root, an
        # absolute one points into the host).
        return [line for line in done.stdout.decode().splitlines()
                if line and not (self.inside(line).is_dir() and not self.inside(line).is_symlink())]

    def left_of(self, paths):
        """Those of `paths` that are still in the root, a dangling link too."""
        return [path for path in paths if os.path.lexists(self.inside(path))]

    def inside(self, path):
        return self.path / path.lstrip("/")
