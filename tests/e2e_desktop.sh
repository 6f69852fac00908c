#!/usr/bin/env bash
# The window on desktops unlike the test's plain one: a small screen under a window manager with
# many presses, screens too small for the picture and a "Zapisz", displays of fractional scale
# with and without a window manager, two monitors of different scales and two of different
# sizes with the window moved between them. A picture counts as shown when the screen holds exactly the pixels
# of kodqr.gif, which are the picture's own: whole, unscaled, only black and white.
#
# usage: e2e_desktop.sh PROGRAM CLOSE_WINDOW SPLIT_SCREEN
set -euo pipefail

program=$(realpath "$1")
close_window=$(realpath "$2")
split_screen=$(realpath "$3")
source "$(dirname "$0")/x11_session.sh"

# Generates `text` with the focus on "Generuj!", saves it with the newest "Zapisz" just below,
# and waits for the screen to show exactly the saved picture.
generate_shown() {
    local text=$1
    keys shift+Tab
    paste_text "$text"
    keys Tab space
    wait_for "the symbol of '${text:0:40}' on screen" screen_reads_as "$text"
    keys Tab space
    wait_for "kodqr.gif holding '${text:0:40}'" reads_as "$work/cwd/kodqr.gif" "$text"
    keys shift+Tab
    wait_for "the picture of '${text:0:40}' whole" shows_saved_picture
}
long_text=$(printf 'x%.0s' $(seq 1 2900))   # version 40

# The window's frame on screen, "LEFT TOP RIGHT BOTTOM" (right and bottom exclusive): the
# client's own place (xdotool's adds the frame to it) and the frame around it.
frame_box() {
    local frame x y width height fl fr ft fb
    frame=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | sed 's/,//g')
    [ -n "$frame" ] || frame="0 0 0 0"
    read -r fl fr ft fb <<<"$frame"
    x=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
    width=$(xwininfo -id "$window" | sed -n 's/.*Width: *//p')
    height=$(xwininfo -id "$window" | sed -n 's/.*Height: *//p')
    echo "$((x - fl)) $((y - ft)) $((x + width + fr)) $((y + height + fb))"
}
# Whether the whole frame lies within TOP..BOTTOM (exclusive) of the screen.
frame_within() {
    local box
    read -r -a box <<<"$(frame_box)"
    ((box[1] >= $1 && box[3] <= $2))
}

# --- 1024x768 under openbox: 15 presses, and the window still fits the screen -------------------
WM=openbox start_x 1024x768
start_program
keys Tab
for i in $(seq 1 15); do
    generate_shown "naciśnięcie $i"
done
read -r -a box <<<"$(frame_box)"
frame_within 0 768 || fail "the window's frame spans ${box[1]}..${box[3]} on a screen 768 high"
# The oldest "Zapisz", the lowest, is one Shift+Tab from the entry and saves the picture shown.
rm "$work/cwd/kodqr.gif"
keys shift+Tab shift+Tab space
wait_for "kodqr.gif from the oldest Zapisz" reads_as "$work/cwd/kodqr.gif" "naciśnięcie 15"
echo "ok: 15 presses, the frame spans ${box[1]}..${box[3]} of 768"
close_program

# --- Small screens under openbox, a netbook's and one too small for the picture and a "Zapisz":
# the whole column scrolls inside the window, which fits the screen, and the picture scrolls into
# view whole -------------------------------------------------------------------------------------
# The mouse wheel turned over the window's left margin, where only the whole column is under the
# pointer: up to the column's top, which shows its plain margin, or one notch down, waiting for the
# window to show it.
wheel() { xdotool mousemove --window "$window" 10 200 click --repeat "$2" --delay 30 "$1"; }
at_top() { take_shot && [ "$(convert "$shot" -crop 400x40+0+0 -format '%k' info:)" == 1 ]; }
shot_differs() { take_shot && [ "$(md5sum <"$shot")" != "$1" ]; }
wheel_down() {
    take_shot
    local before
    before=$(md5sum <"$shot")
    wheel 5 1
    wait_for "the column to scroll" shot_differs "$before"
}
for size in 800x480 1024x600; do
    height=${size#*x}
    WM=openbox start_x "$size"
    start_program
    keys Tab
    for text in "mały ekran" "$long_text"; do   # versions 1 and 40
        keys shift+Tab
        paste_text "$text"
        keys Tab space
        wait_for "the symbol of '${text:0:40}' in view" screen_reads_as "$text"
        keys Tab space   # the newest "Zapisz", scrolled into view
        wait_for "kodqr.gif holding '${text:0:40}'" reads_as "$work/cwd/kodqr.gif" "$text"
        wheel 4 20
        wait_for "the top of the column" at_top
        for notch in $(seq 0 12); do
            shows_saved_picture && break
            ((notch < 12)) || fail "the picture of '${text:0:40}' never came into view whole"
            wheel_down
        done
        reads_as "$shot" "$text" || fail "the picture of '${text:0:40}' on screen does not scan"
        frame_within 0 "$height" || fail "the window's frame $(frame_box) is not within the screen"
        read -r -a box <<<"$(frame_box)"
        echo "ok: $size, '${text:0:12}': $(identify -format '%wx%h' "$work/shown.png") whole after $notch notches from the top, window $(geometry), frame ${box[*]}"
        keys shift+Tab
    done
    close_program
    stop_x
done

# --- Fractional scales: every device pixel of the picture on screen, with and without a window
# manager (openbox rounds a window's device pixels down to the size increment Qt asks for, 2 at
# these scales), for a link of 10 px modules, version 40 and version 1 -------------------------
link="https://example.org/kod?dla=ekranu"
for wm in "" openbox; do
    stop_x
    WM=$wm start_x 3000x2000
    for factor in 1.25 1.5 1.75 2.25; do
        start_program QT_SCALE_FACTOR=$factor
        keys Tab
        generate_shown "$link"
        sizes="$(identify -format '%wx%h' "$work/shown.png") in $(geometry)"
        generate_shown "$long_text"
        sizes+=", $(identify -format '%wx%h' "$work/shown.png") in $(geometry)"
        generate_shown "skala $factor"
        sizes+=", $(identify -format '%wx%h' "$work/shown.png") in $(geometry)"
        echo "ok: ${wm:-no window manager}, scale $factor: link, version 40, version 1: $sizes"
        close_program
    done
done

# --- Two monitors, at 1.5 and at 1: the picture follows the window ------------------------------
stop_x
start_x 2560x1024
start_program QT_SCREEN_SCALE_FACTORS="A=1.5;B=1"
"$split_screen"
keys Tab
generate_shown "dwa monitory"
for x in 1500 100 1500; do
    xdotool windowmove --sync "$window" "$x" 50
    wait_for "the picture whole after a move to x=$x" shows_saved_picture
    reads_as "$shot" "dwa monitory" || fail "the screen at x=$x does not read back"
done
echo "ok: moved between monitors of scale 1.5 and 1"
close_program
stop_x

# --- Two monitors of scale 1, 1024x768 and 1920x1080: 80 presses on the larger one, then a move
# onto the smaller one fits the window to it at once, without another Generate ------------------
WM=openbox start_x 2944x1080
start_program
"$split_screen" 1024x768+0+0 1920x1080+1024+0
xdotool windowmove --sync "$window" 1200 50
keys Tab
generate_shown "duży monitor"
keys --repeat 78 space
generate_shown "duży monitor 80"
read -r -a box <<<"$(frame_box)"
frame_within 0 1080 || fail "after 80 presses the frame spans ${box[1]}..${box[3]} on a monitor 1080 high"
echo "ok: 80 presses on 1920x1080, the frame at ${box[*]}"
xdotool windowmove --sync "$window" 100 50
wait_for "the window within the 768 px monitor" frame_within 0 768
wait_for "the picture whole on the smaller monitor" shows_saved_picture
read -r -a box <<<"$(frame_box)"
echo "ok: moved onto 1024x768, the frame at ${box[*]}"
close_program
echo "desktops: all passed"
