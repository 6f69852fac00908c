#!/usr/bin/env bash
# The window on a Wayland desktop, in a headless sway whose output is 1920x1080 at SCALE: natively
# (PLATFORM wayland) or through XWayland (xwayland). After 40 presses of "Generuj!" the whole
# window, title bar included, is still within the output; the picture on screen is exactly
# kodqr.gif's pixels (each one 2x2 through XWayland at scale 2, which sway scales up) and scans;
# the copied picture is an image/png of those pixels and no text. At a fractional scale the
# window is whole in device pixels, so that sway shows it unscaled.
#
# usage: e2e_wayland.sh PROGRAM PLATFORM SCALE
set -euo pipefail

program=$(realpath "$1")
platform=$2
scale=$3
source "$(dirname "$0")/wayland_session.sh"

start_sway "$scale" "$platform"
start_program "$platform"
shell=$(window_info | cut -d' ' -f7)
[ "$shell" == "$([ "$platform" == xwayland ] && echo xwayland || echo xdg_shell)" ] ||
    fail "the window is on $shell, not $platform"

# --- 40 presses, each with a text of its own, each seen on screen --------------------------------
for i in $(seq 1 40); do
    text="naciśnięcie $i"
    enter_text "$text"
    tap Tab
    tap space
    wait_for "the symbol of '$text' on screen" screen_reads_as "$text"
    chord shift Tab
    alive
done

# The whole window within the output, and whole in device pixels.
read -r x y width height client_width client_height _ <<<"$(window_info)"
read -r output_width output_height <<<"$(output_size)"
((x >= 0 && y >= 0 && x + width <= output_width && y + height <= output_height)) ||
    fail "after 40 presses the window spans ${width}x${height}+$x+$y on an output of ${output_width}x${output_height}"
for side in "$client_width" "$client_height"; do
    awk -v n="$side" -v s="$scale" 'BEGIN { d = n * s; exit !(d == int(d)) }' ||
        fail "the window's client area, ${client_width}x${client_height}, is not whole at scale $scale"
done
echo "ok: $platform at $scale: after 40 presses the window is ${width}x${height}+$x+$y (client ${client_width}x${client_height}) on ${output_width}x${output_height}"

# --- The newest "Zapisz" saves; the screen shows exactly that picture ----------------------------
tap Tab
tap Tab
tap space
wait_for "kodqr.gif holding 'naciśnięcie 40'" reads_as "$work/cwd/kodqr.gif" "naciśnięcie 40"
expected="$work/expected.png"
if [ "$platform" == xwayland ] && [ "$scale" != 1 ]; then
    convert "$work/cwd/kodqr.gif" -scale "$(awk -v s="$scale" 'BEGIN { print s * 100 }')%" "$expected"
else
    convert "$work/cwd/kodqr.gif" "$expected"
fi
shows_saved_picture() { take_shot && cut_picture "$work/shown.png" && same_pixels "$expected" "$work/shown.png"; }
wait_for "the picture of kodqr.gif whole on screen" shows_saved_picture
reads_as "$shot" "naciśnięcie 40" || fail "the screen does not scan"
echo "ok: the screen shows kodqr.gif's $(identify -format '%wx%h' "$work/cwd/kodqr.gif") pixels as $(identify -format '%wx%h' "$work/shown.png")"

# --- Ctrl+C on "Zapisz", where no text is selected: the picture, and no text --------------------
chord ctrl c
wait_for "the picture on the clipboard" clipboard_offers image/png
types=$(as_user wl-paste --list-types)
! grep -qiE '^text/|^(UTF8_)?STRING$|^TEXT$' <<<"$types" || fail "the clipboard offers text: $(tr '\n' ' ' <<<"$types")"
as_user wl-paste --type image/png >"$work/copied.png"
same_pixels "$work/copied.png" "$work/cwd/kodqr.gif" || fail "the copied image is not kodqr.gif's pixels"
echo "ok: the clipboard offers $(tr '\n' ' ' <<<"$types")"

close_program
echo "wayland ($platform at $scale): all passed"
