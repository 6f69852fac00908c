#!/usr/bin/env bash
# What a screen reader finds in the window over AT-SPI, on a session bus of the test's own: the
# entry named by its label, and the picture named and described with the text it holds.
#
# usage: e2e_a11y.sh PROGRAM CLOSE_WINDOW
set -euo pipefail

program=$(realpath "$1")
close_window=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source "$here/x11_session.sh"
launcher=/usr/libexec/at-spi-bus-launcher
for tool in dbus-daemon dbus-send "$launcher" /usr/bin/python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is not installed"

start_x 1280x1024
# A runtime folder of the test's own, where the accessibility bus puts its socket rather than in
# one of root's that another run may hold.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Its socket in $work with the test's other files, not in /tmp, where a killed run would leave it.
dbus-daemon --session --nofork --address="unix:dir=$work" --print-address=3 3>"$work/bus" 2>"$work/dbus.log" &
pids+=($!)
wait_for "the session bus" test -s "$work/bus"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
"$launcher" --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
wait_for "the accessibility bus" dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
# The registry answering on it, as on a desktop where a screen reader runs, before the program
# asks it to take the window: started on that first call, on a busy machine it may not answer
# within the 25 s that Qt waits before the window is shown.
a11y_bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | tr -d ' ')
wait_for "the accessibility registry" dbus-send --bus="$a11y_bus" --print-reply --dest=org.a11y.atspi.Registry \
    /org/a11y/atspi/registry org.freedesktop.DBus.Peer.Ping

start_program QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
said() { /usr/bin/python3 "$here/atspi_read.py" >"$work/said" 2>&1 && grep -q -x -F "$1" "$work/said"; }
wait_for "the entry's name" said "entry name: Wklej link w pole poniżej:"
said "entry labelled by: Wklej link w pole poniżej:" || fail "the entry has no label: $(cat "$work/said")"

text="https://example.com/dostępny"
paste_text "$text"
keys Tab space
wait_for "the symbol on screen" screen_reads_as "$text"
wait_for "the picture's description" said "image description: Zawiera tekst: $text"
said "image name: Kod QR" || fail "the picture has no name: $(cat "$work/said")"
echo "ok: $(tr '\n' ';' <"$work/said")"
close_program
echo "accessibility: all passed"
