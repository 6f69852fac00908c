#!/usr/bin/env bash
# Closed on a Wayland desktop at any moment, the program ends, with status 0, even where Qt's
# Wayland reading thread is slow to go on when woken, as on a busy machine (LATE_READER, a
# library preloaded into the program, makes it so each time): Qt's own tear-down of the
# connection would then wait for that thread for ever (Qt 6.4 to 6.8).
#
# usage: e2e_wayland_close.sh PROGRAM LATE_READER
set -euo pipefail

program=$(realpath "$1")
late_reader=$(realpath "$2")
source "$(dirname "$0")/wayland_session.sh"

install -m 755 "$late_reader" "$work/late_wayland_reader.so"
passed+=("LD_PRELOAD=$work/late_wayland_reader.so")

start_sway 1
start_program wayland
grep -q late_wayland_reader "/proc/$program_pid/maps" || fail "the program runs without the late reader"

close_program
echo "wayland: closed with a late reader, the program ended with status 0"
