"""Killed while "Zapisz" is held down, the program leaves nothing in its working folder but a whole
kodqr.gif, but for a kill in the instant between naming the new file and renaming it, which leaves
that whole new picture under a hidden name until the next save there removes it. Round after
round, Return held on the button repeats the save until SIGKILL ends the program, at a moment of
its own within the saves; the folder then holds kodqr.gif, which giflib reads to its end and
zbarimg decodes, and at most such a hidden picture, gone after the next save. KODQR_KILLS sets
the number of rounds, 40 unless given."""

import os
import random
import re
import time

from kodqr_driver import WINDOW_NAME, fail, reads_as, require, wait_for

# A long text makes a large picture, which takes longer to write.
TEXT = "".join(f"Zapis przerwany w pół słowa {i:03d}. " for i in range(1, 81))
HIDDEN = re.compile(r"\.kodqr\.gif\.[0-9a-f]{8}\.tmp")


def test_kill_during_save(x, program):
    require("giftext", path=x.env.get("PATH"))
    kills = int(os.environ.get("KODQR_KILLS") or 40)
    # A held key repeats after 100 ms, every 5 ms: the saves follow one another without a pause.
    x.start("1280x1024", "r", "-ardelay", "100", "-arinterval", "5")
    x.on_close.append(lambda: x.run("xdotool", "keyup", "Return", check=False))
    # The same folder each round, so that every save replaces the kodqr.gif of the last.
    program.cwd.mkdir()

    def inode():
        try:
            return program.saved.stat().st_ino
        except FileNotFoundError:
            return None

    def giflib_reads(path):
        return x.run("giftext", str(path), check=False).returncode == 0

    strays = 0
    left_by_kill = []  # the hidden new files that the last kill left
    for number in range(1, kills + 1):
        program.run()
        program.paste(TEXT)
        program.keys("Tab", "space")
        wait_for("the symbol", lambda: program.screen_reads_as(TEXT))
        program.keys("Tab")
        before = inode()
        x.run("xdotool", "keydown", "Return")
        wait_for("a save", lambda: inode() != before)
        for stray in left_by_kill:
            wait_for(f"the save to remove {stray}, which kill {number - 1} left",
                     lambda: not (program.cwd / stray).exists())
        now = inode()
        wait_for("the key to repeat the save", lambda: inode() != now)
        # The kill comes at a moment of its own among the saves: no wait for a condition.
        time.sleep(random.randrange(10, 90) / 1000)
        program.kill()
        x.run("xdotool", "keyup", "Return")
        wait_for("the window to go", lambda: program.find_window(WINDOW_NAME) is None)

        # A kill in the instant between naming the new file and renaming it over kodqr.gif leaves
        # that name, a whole picture: about one kill in 150 on a fast disk, more where the naming
        # waits for the disk's journal.
        names = sorted(os.listdir(program.cwd))
        left_by_kill = [name for name in names if HIDDEN.fullmatch(name)]
        for stray in left_by_kill:
            if not giflib_reads(program.cwd / stray):
                fail(f"kill {number} left a file that is not whole: {stray}")
            print(f"note: kill {number} came between naming and renaming: {stray}")
            strays += 1
        left = [name for name in names if name not in left_by_kill]
        if left != ["kodqr.gif"]:
            fail(f"kill {number} left in the folder: {' '.join(left)}")
        if not giflib_reads(program.saved):
            fail(f"kill {number}: giflib cannot read kodqr.gif")
        if not reads_as(program.saved, TEXT):
            fail(f"kill {number}: kodqr.gif does not scan as the text")
    print(f"ok: {kills} kills during a held-down Zapisz left a whole kodqr.gif, and {strays} a whole hidden new "
          "picture, each gone after the next round's save")
