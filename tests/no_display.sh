#!/usr/bin/env bash
# Started where there is no display, the program says why in one Polish line on standard error
# and ends with status 1: no abort, no core.
#
# usage: no_display.sh PROGRAM
set -euo pipefail

program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A display number that no server answers on, far above those the other tests' servers take.
unused=4999
while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do unused=$((unused + 1)); done

check() {
    local what=$1 reason=$2; shift 2
    local status=0
    (cd "$work" && ulimit -c unlimited && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "$@" "$program") \
        >"$work/stdout" 2>"$work/stderr" || status=$?
    ((status == 1)) || fail "$what: status $status, not 1: $(cat "$work/stderr")"
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "$what: not one line: $(cat "$work/stderr")"
    grep -q "^kodqr: nie można otworzyć okna: $reason" "$work/stderr" || fail "$what: $(cat "$work/stderr")"
    [ ! -s "$work/stdout" ] || fail "$what: wrote to standard output"
    ! ls "$work" | grep -q -v -x -e stdout -e stderr || fail "$what: left $(ls "$work")"
    echo "ok: $what: $(cat "$work/stderr")"
}
check "DISPLAY unset" "nie wskazano ekranu" -u DISPLAY
check "DISPLAY with no server" "nie można połączyć się z ekranem „:$unused”" DISPLAY=":$unused"
