#!/usr/bin/env bash
# Drives the real program in a real X server the way a person does: paste a text with Ctrl+V,
# press "Generuj!" and "Zapisz" from the keyboard, copy the picture, then read the screen,
# kodqr.gif and the clipboard back with zbarimg and ImageMagick. With WM=openbox in the
# environment, under a window manager.
#
# usage: e2e.sh PROGRAM CLOSE_WINDOW [SCREENSHOT]
#   CLOSE_WINDOW  the helper that asks a window to close
#   SCREENSHOT    where to keep a picture of the window after the first text
set -euo pipefail

program=$(realpath "$1")
close_window=$(realpath "$2")
screenshot=${3:-}
source "$(dirname "$0")/x11_session.sh"

start_x 1280x1024
# shellcheck disable=SC2119 # no variables added to its environment
start_program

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

    # Waited for: a window manager may still be giving the window its new size, and a shot taken
    # then holds parts not yet painted.
    wait_for "the screen to show exactly kodqr.gif's pixels for '$text'" shows_saved_picture
    local size
    size=$(identify -format '%wx%h' "$work/shown.png")

    # A dark window: the margin's corner.
    local light
    light=$(convert "$shot" -crop 30x30+0+0 -colorspace gray -format '%[fx:int(255*mean)]' info:)
    ((light < 70)) || fail "the window is not dark (brightness $light)"
    echo "ok: '$text' ($size)"
}

generate_and_save "Zażółć gęślą jaźń, ŻÓŁW"
[ -z "$screenshot" ] || cp "$shot" "$screenshot"

# Copied, the picture is on the clipboard as an image of the shown pixels, with no text type
# that a chat program would paste instead.
clipboard_targets() { xclip -selection clipboard -t TARGETS -o 2>/dev/null; }
copied_picture_of() {
    local targets
    targets=$(clipboard_targets)
    grep -q -x image/png <<<"$targets" || return 1
    ! grep -E -x 'UTF8_STRING|STRING|TEXT|COMPOUND_TEXT|text/.*' <<<"$targets" ||
        fail "the clipboard offers text beside the picture: $(tr '\n' ' ' <<<"$targets")"
    xclip -selection clipboard -t image/png -o >"$work/copied.png" 2>/dev/null
    reads_as "$work/copied.png" "$1" && same_pixels "$work/copied.png" "$work/cwd/kodqr.gif"
}
# Back in the entry with Shift+Tab all its text is selected: End leaves nothing selected.
keys End ctrl+c
wait_for "the picture copied with Ctrl+C" copied_picture_of "Zażółć gęślą jaźń, ŻÓŁW"
# And from the picture's own menu, opened with the right button.
wait_for "the clipboard" clipboard_holds "inny tekst"
centre=$(convert "$shot" -fill black +opaque white -trim -format '%[fx:int(page.x+w/2)] %[fx:int(page.y+h/2)]' info:)
menus_before=$(xdotool search --onlyvisible --class kodqr | wc -l)
xdotool mousemove --window "$window" "${centre% *}" "${centre#* }" click 3
wait_for "the picture's menu" bash -c "(( \$(xdotool search --onlyvisible --class kodqr | wc -l) > $menus_before ))"
xdotool key Down Return
wait_for "the picture copied from the menu" copied_picture_of "Zażółć gęślą jaźń, ŻÓŁW"
# The click gave the picture the focus; Tab goes round to the entry.
keys Tab
echo "ok: copied as an image only"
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
close_program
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
close_program

# Started with standard error closed, or all three standard descriptors, the program keeps their
# numbers from the X connection: a failed save (kodqr.gif is a folder) shows the warning, a new
# text is shown after it, and closing the window ends the program with status 0. Without
# XDG_RUNTIME_DIR Qt warns about it, which must go to the null device, not the X connection.
start_closed() {
    local closed=$1; shift
    rm -rf "$work/cwd" && mkdir -p "$work/cwd/kodqr.gif"
    : >"$work/stderr"
    if [ "$closed" == all ]; then
        (cd "$work/cwd" && exec env "$@" "$program" 0<&- 1>&- 2>&-) &
    else
        (cd "$work/cwd" && exec env "$@" "$program" 2>&-) &
    fi
    program_pid=$!
    pids+=("$program_pid")
    wait_for "the window with $closed closed" find_window '^Dozedevor EVEriv$'
    window=$(find_window '^Dozedevor EVEriv$')
}
mkdir -m 0700 "$work/runtime"
starts=("stderr -u XDG_RUNTIME_DIR" "stderr XDG_RUNTIME_DIR=$work/runtime")
# Under Wine (wine.sh hands over a script that starts kodqr.exe) the closed descriptors are
# Wine's, not the program's: Wine's own start-up puts a folder, its server's socket and a pipe on
# 0, 1 and 2, and the warning of the failed save never comes. A Windows program has no such
# descriptors to guard.
if [[ $(head -c 4 "$program") == $'\x7fELF' ]]; then
    starts+=("all -u XDG_RUNTIME_DIR")
else
    echo "skipped: all standard descriptors closed, which only a Linux program can guard"
fi
for start in "${starts[@]}"; do
    # shellcheck disable=SC2086 # the words are the descriptors and the environment
    start_closed $start
    paste_text "zapis do folderu"
    keys Tab space
    wait_for "the symbol with $start" screen_reads_as "zapis do folderu"
    keys Tab space
    wait_for "the warning of the failed save with $start" find_window '^Błąd$'
    dialog=$(find_window '^Błąd$')
    xdotool windowfocus --sync "$dialog"
    xdotool key --clearmodifiers Escape
    wait_for "the warning to close" bash -c "! xdotool search --onlyvisible --name '^Błąd$'"
    keys shift+Tab shift+Tab
    paste_text "po nieudanym zapisie"
    keys Tab space
    wait_for "a new text after the failed save with $start" screen_reads_as "po nieudanym zapisie"
    close_program
    echo "ok: started with $start"
done
echo "end-to-end${WM:+ under $WM}: all passed"
