#!/usr/bin/env bash
# Killed while "Zapisz" is held down, the program leaves nothing in its working directory but a
# whole kodqr.gif, but for a kill in the instant between naming the new file and renaming it,
# which leaves that whole new picture under a hidden name until the next save there removes it.
# Round after round, Return held on the button repeats the save until SIGKILL ends the program,
# at a moment of its own within the saves; the folder then holds kodqr.gif, which giflib reads
# to its end and zbarimg decodes, and at most such a hidden picture, gone after the next save.
#
# usage: e2e_kill.sh PROGRAM CLOSE_WINDOW [KILLS]
set -euo pipefail

program=$(realpath "$1")
close_window=$(realpath "$2")
kills=${3:-40}
source "$(dirname "$0")/x11_session.sh"
command -v giftext >/dev/null || fail "giftext is not installed"

# A long text makes a large picture, which takes longer to write.
text=$(printf 'Zapis przerwany w pół słowa %03d. ' $(seq 1 80))
# A held key repeats after 100 ms, every 5 ms: the saves follow one another without a pause.
start_x 1280x1024 r -ardelay 100 -arinterval 5
on_cleanup() { xdotool keyup Return 2>/dev/null || true; }
# The same folder each round, so that every save replaces the kodqr.gif of the last.
rm -rf "$work/cwd" && mkdir "$work/cwd"

inode() { stat -c %i "$work/cwd/kodqr.gif" 2>/dev/null || echo none; }
saved_since() { [ "$(inode)" != "$1" ]; }
window_gone() { ! xdotool search --onlyvisible --name '^Dozedevor EVEriv$'; }

gone() { [ ! -e "$work/cwd/$1" ]; }

strays=0
left_by_kill=() # the hidden new files that the last kill left
for round in $(seq 1 "$kills"); do
    run_program
    paste_text "$text"
    keys Tab space
    wait_for "the symbol" screen_reads_as "$text"
    keys Tab
    before=$(inode)
    xdotool keydown Return
    wait_for "a save" saved_since "$before"
    for stray in "${left_by_kill[@]}"; do
        wait_for "the save to remove $stray, which kill $((round - 1)) left" gone "$stray"
    done
    now=$(inode)
    wait_for "the key to repeat the save" saved_since "$now"
    # The kill comes at a moment of its own among the saves: no wait for a condition.
    sleep "0.0$((RANDOM % 80 + 10))"
    kill -KILL "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    xdotool keyup Return
    wait_for "the window to go" window_gone

    # A kill in the instant between naming the new file and renaming it over kodqr.gif leaves
    # that name, a whole picture: about one kill in 150 on a fast disk, more where the naming
    # waits for the disk's journal.
    left_by_kill=()
    for stray in "$work/cwd"/.kodqr.gif.*.tmp; do
        [ -e "$stray" ] || continue
        giftext "$stray" >/dev/null 2>&1 || fail "kill $round left a file that is not whole: ${stray##*/}"
        echo "note: kill $round came between naming and renaming: ${stray##*/}"
        left_by_kill+=("${stray##*/}")
        ((++strays))
    done
    left=$(ls -A "$work/cwd" | grep -v '^\.kodqr\.gif\.[0-9a-f]\{8\}\.tmp$' || true)
    [ "$left" == "kodqr.gif" ] || fail "kill $round left in the folder: $(tr '\n' ' ' <<<"$left")"
    giftext "$work/cwd/kodqr.gif" >/dev/null 2>&1 || fail "kill $round: giflib cannot read kodqr.gif"
    reads_as "$work/cwd/kodqr.gif" "$text" || fail "kill $round: kodqr.gif does not scan as the text"
done
echo "ok: $kills kills during a held-down Zapisz left a whole kodqr.gif, and $strays a whole hidden new picture, each gone after the next round's save"
