#!/usr/bin/env bash
# Drives the real program in a real X server the way a person does: paste a text with Ctrl+V,
# press "Generuj!" and "Zapisz" from the keyboard, then read the screen and kodqr.gif back with
# zbarimg and ImageMagick. Waits are on conditions, each within a bound, never fixed sleeps.
#
# usage: e2e.sh PROGRAM CLOSE_WINDOW [SCREENSHOT]
#   CLOSE_WINDOW  the helper that asks a window to close
#   SCREENSHOT    where to keep a picture of the window after the first text
set -euo pipefail

program=$(realpath "$1")
close_window=$(realpath "$2")
screenshot=${3:-}
bound=30   # seconds that any one condition may take

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in Xvfb xdotool xclip import convert compare identify zbarimg; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Polls a command until it succeeds, for at most $bound seconds.
wait_for() {
    local what=$1; shift
    local deadline=$((SECONDS + bound))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "timed out waiting for $what"
        sleep 0.05
    done
}

# X server on a free display, with the program in a working directory of its own.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for "the X server" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
mkdir "$work/cwd"
(cd "$work/cwd" && exec "$program") 2>"$work/stderr" &
program_pid=$!
pids+=("$program_pid")
alive() { kill -0 "$program_pid" 2>/dev/null || fail "the program has ended: $(cat "$work/stderr")"; }

find_window() { xdotool search --onlyvisible --name "$1" | head -n1 | grep .; }
wait_for "the window" find_window '^Dozedevor EVEriv$'
window=$(find_window '^Dozedevor EVEriv$')
xdotool windowfocus --sync "$window"
keys() { xdotool windowfocus --sync "$window"; xdotool key --clearmodifiers "$@"; }

shot="$work/shot.png"
take_shot() { import -window "$window" "$shot"; }
# zbarimg's reading of a picture, as raw bytes.
reads_as() { [ "$(zbarimg --quiet --raw -Sbinary "$1" 2>/dev/null)" == "$2" ]; }
screen_reads_as() { take_shot && reads_as "$shot" "$1"; }
geometry() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'; }

# The picture on screen, cut out of the last shot: the only pure white on the dark window is the
# symbol's own.
cut_picture() {
    local box
    box=$(convert "$shot" -fill black +opaque white -trim -format '%wx%h+%X+%Y' info:)
    convert "$shot" -crop "$box" +repage "$1"
}
same_pixels() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" == "0" ]; }

# The text goes on the clipboard and, with Ctrl+A Ctrl+V, over whatever the entry holds.
paste_text() {
    printf '%s' "$1" | xclip -selection clipboard -i 2>/dev/null
    wait_for "the clipboard" test "$(xclip -selection clipboard -o)" == "$1"
    keys ctrl+a ctrl+v
}

# Focus moves entry -> "Generuj!" -> the first "Zapisz" with Tab, and back with Shift+Tab.
generate_and_save() {
    local text=$1
    paste_text "$text"
    keys Tab space
    wait_for "the symbol of '$text' on screen" screen_reads_as "$text"
    keys Tab space
    wait_for "kodqr.gif holding '$text'" reads_as "$work/cwd/kodqr.gif" "$text"
    keys shift+Tab shift+Tab
    alive

    cut_picture "$work/shown.png"
    local size
    size=$(identify -format '%wx%h' "$work/shown.png")
    [ "$(identify -format '%wx%h' "$work/cwd/kodqr.gif")" == "$size" ] ||
        fail "kodqr.gif is $(identify -format '%wx%h' "$work/cwd/kodqr.gif"), the screen shows $size"
    same_pixels "$work/cwd/kodqr.gif" "$work/shown.png" || fail "kodqr.gif differs from the screen for '$text'"

    # A dark window: the margin's corner.
    local light
    light=$(convert "$shot" -crop 30x30+0+0 -colorspace gray -format '%[fx:int(255*mean)]' info:)
    ((light < 70)) || fail "the window is not dark (brightness $light)"
    echo "ok: '$text' ($size)"
}

generate_and_save "Zażółć gęślą jaźń, ŻÓŁW"
[ -z "$screenshot" ] || cp "$shot" "$screenshot"
generate_and_save "kod 😀 🇵🇱"
generate_and_save "  spacje na obu końcach  "
generate_and_save "https://www.example.com/sklep/produkty/kategoria?$(printf 'parametr%02d=wartosc&' $(seq 1 14))koniec=1"

# A text no symbol holds: a warning, the window's size and picture as they were, and the next
# text is generated and saved as usual.
too_long=$(printf 'x%.0s' $(seq 1 3000))
before=$(geometry)
cp "$work/cwd/kodqr.gif" "$work/before.gif"
take_shot && cut_picture "$work/before.png"
paste_text "$too_long"
keys Tab space
wait_for "the warning" find_window '^Błąd$'
alive
grep -q "3000 bajtów" "$work/stderr" || fail "no report on standard error: $(cat "$work/stderr")"
dialog=$(find_window '^Błąd$')
xdotool windowfocus --sync "$dialog"
xdotool key --clearmodifiers Escape
wait_for "the warning to close" bash -c "! xdotool search --onlyvisible --name '^Błąd$'"
[ "$(geometry)" == "$before" ] || fail "the window changed its size from $before to $(geometry)"
take_shot && cut_picture "$work/after.png"
same_pixels "$work/before.png" "$work/after.png" || fail "the picture changed"
cmp -s "$work/before.gif" "$work/cwd/kodqr.gif" || fail "kodqr.gif changed"
keys shift+Tab
generate_and_save "po zbyt długim tekście"

# Closing the window ends the program at once, cleanly, leaving nothing but the saved picture.
"$close_window" "$window"
wait_for "the program to end" bash -c "! kill -0 $program_pid"
status=0
wait "$program_pid" || status=$?
((status == 0)) || fail "the program ended with status $status: $(cat "$work/stderr")"
[ "$(ls -A "$work/cwd")" == "kodqr.gif" ] || fail "left behind: $(ls -A "$work/cwd")"

# Standard error on a pipe whose reader has gone, as after `kodqr 2>&1 | head -c1`: the report
# of a refusal cannot be written there, and the program lives on to show the warning.
mkfifo "$work/pipe"
(cd "$work/cwd" && exec "$program" 2>"$work/pipe") &
program_pid=$!
pids+=("$program_pid")
exec 5<"$work/pipe"
exec 5<&-
wait_for "the window" find_window '^Dozedevor EVEriv$'
window=$(find_window '^Dozedevor EVEriv$')
paste_text "$too_long"
keys Tab space
wait_for "the warning with standard error closed" find_window '^Błąd$'
kill -0 "$program_pid" 2>/dev/null || fail "the program ended when its standard error had no reader"
"$close_window" "$window"
wait_for "the program to end" bash -c "! kill -0 $program_pid"
status=0
wait "$program_pid" || status=$?
((status == 0)) || fail "with standard error closed the program ended with status $status"
echo "end-to-end: all texts passed"
