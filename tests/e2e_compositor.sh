#!/usr/bin/env bash
# The window natively under GNOME Shell or KWin, headless, on one screen of WIDTH x HEIGHT device
# pixels at SCALE. After one press of "Generuj!" with a link pasted into the entry, the window is
# as tall as its column: the label, the entry, "Generuj!", the whole picture and its "Zapisz" in
# view, no scroll bar (where the screen is at least 1000 logical pixels high; on a lower one, the
# same, or the window as tall as the screen's work area allows and the column scrolled); after 40
# presses the whole window, title bar included, is within the screen, as tall as its work area
# allows, with the column above the "Zapisz" buttons still in view where it was after one press.
# The picture on screen is exactly kodqr.gif's pixels and scans; closing ends the program with
# status 0.
#
# usage: e2e_compositor.sh PROGRAM KWIN_HELPER gnome|kwin WIDTH HEIGHT SCALE [PRELOAD]
# PRELOAD: a library preloaded into the program, such as one that answers its frames late.
set -euo pipefail

# shellcheck disable=SC2034 # both read by the session
program=$(realpath "$1")
# shellcheck disable=SC2034
kwin_helper=$(realpath "$2")
compositor=$3
width=$4
height=$5
scale=$6
preload=${7:+$(realpath "$7")}
# shellcheck source=kwin_session.sh # or gnome_session.sh, which defines the same
source "$(dirname "$0")/${compositor}_session.sh"

"start_$compositor" "$width" "$height" "$scale"
start_program ${preload:+LD_PRELOAD="$preload"}

# Device pixels per logical pixel of the window, and the screen's height in logical pixels.
logical_height=$(awk -v h="$height" -v s="$scale" 'BEGIN { print int(h / s) }')
# How far short of its work area's height a window that fills it may stay: what the program keeps
# for panels and a title bar that nobody reports to it.
slack=$(awk -v s="$scale" 'BEGIN { print int(64 * s) }')

within_screen() {
    local x y w h sw sh
    read -r x y w h sw sh _ <<<"$(window_info)"
    ((x >= 0 && y >= 0 && x + w <= sw && y + h <= sh)) ||
        fail "$1: the window spans ${w}x${h}+$x+$y on a screen of ${sw}x${sh}"
}
# The window grows after its new picture shows, and later still on a busy machine: waited for.
fills_work_area_now() {
    local h wa_h
    read -r _ _ _ h _ _ _ _ _ wa_h <<<"$(window_info)"
    ((h >= wa_h - slack))
}
fills_work_area() {
    local h wa_h
    within "$bound" fills_work_area_now && return 0
    read -r _ _ _ h _ _ _ _ _ wa_h <<<"$(window_info)"
    fail "$1: the window is $h px high, where its work area is $wa_h"
}
settled() { column_in_view "$@" || fills_work_area_now; }
# Waits for the column in view, or fails with what is out of place.
expect_in_view() {
    local what=$1; shift
    within "$bound" column_in_view "$@" || { column_in_view "$@" || true; fail "$what"; }
}
picture_is_saved_one() {
    shows_picture "$work/shown.png" && same_pixels "$work/cwd/kodqr.gif" "$work/shown.png"
}

# --- One press, with the link pasted -------------------------------------------------------------
link='https://example.pl/szukaj?q=źdźbło+trawy'
enter_text "$link"
keys Tab space
wait_for "the symbol of the link on screen" screen_reads_as "$link"
if ((logical_height >= 1000)); then
    expect_in_view "after one press the column is not all in view" "$scale" one_save
    in_view=1
elif within "$bound" settled "$scale" one_save && column_in_view "$scale" one_save >/dev/null 2>&1; then
    in_view=1
else
    in_view=0
    fills_work_area "after one press, with the column scrolled"
fi
within_screen "after one press"
echo "ok: $compositor ${width}x${height} at $scale: after 1 press the window is $(window_info | cut -d' ' -f1-4), column in view: $in_view"

# Its "Zapisz" saves what the screen shows.
keys Tab space
wait_for "kodqr.gif holding the link" reads_as "$work/cwd/kodqr.gif" "$link"
wait_for "the picture of kodqr.gif whole on screen" picture_is_saved_one
reads_as "$shot" "$link" || fail "the screen does not scan"
echo "ok: the screen shows kodqr.gif's $(identify -format '%wx%h' "$work/cwd/kodqr.gif") pixels as they are"

# --- 39 more, each with a text of its own, each seen on screen -----------------------------------
keys shift+Tab shift+Tab
for i in $(seq 2 40); do
    text="naciśnięcie $i"
    enter_text "$text"
    keys Tab space
    wait_for "the symbol of '$text' on screen" window_reads_as "$text"
    keys shift+Tab
    alive
done
within_screen "after 40 presses"
fills_work_area "after 40 presses"
if ((in_view)); then
    expect_in_view "after 40 presses the column above the Zapisz buttons has scrolled" "$scale"
fi
echo "ok: after 40 presses the window is $(window_info | cut -d' ' -f1-4) on $(window_info | cut -d' ' -f5-6), work area $(window_info | cut -d' ' -f7-10)"

# The newest "Zapisz" saves; the screen shows exactly that picture.
keys Tab Tab space
wait_for "kodqr.gif holding 'naciśnięcie 40'" reads_as "$work/cwd/kodqr.gif" "naciśnięcie 40"
wait_for "the picture of kodqr.gif whole on screen" picture_is_saved_one
reads_as "$shot" "naciśnięcie 40" || fail "the screen does not scan"

close_program
echo "$compositor ${width}x${height} at $scale: all passed"
