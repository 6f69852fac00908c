# shellcheck shell=bash disable=SC2154 # $close_window is the sourcing script's
# What the tests that drive the real program in a real X server share; sourced, not run.
#
# They act as a person does: paste with Ctrl+V, press buttons from the keyboard, and read the
# screen and kodqr.gif back with zbarimg and ImageMagick. Every wait polls a condition within
# $bound seconds, never a fixed sleep. Set `program` and `close_window` before calling these.

bound=${bound:-60}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
for tool in Xvfb xdotool xclip import convert compare identify zbarimg; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

# An X server of SIZE (WIDTHxHEIGHT) on a free display, with any further arguments for Xvfb, and
# with WM=openbox a window manager. Keys do not repeat (a key whose release a busy machine delays
# would type twice) unless the arguments turn repeating on again with `r`.
start_x() {
    local size=$1
    shift
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -r "$@" 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_for "the X server" test -s "$work/display"
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    if [ "${WM:-}" == "openbox" ]; then
        command -v openbox >/dev/null || fail "openbox is not installed"
        # On a busy machine openbox may not take the display within 30 s, for a cause unknown:
        # what it said is shown and it is started again, at most three times.
        local attempt wm
        for attempt in 1 2 3; do
            openbox --sm-disable >"$work/openbox.log" 2>&1 &
            wm=$!
            pids+=("$wm")
            within 10 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" && return 0
            echo "note: openbox had not taken $DISPLAY after 10 s (start $attempt, $(kill -0 "$wm" 2>/dev/null &&
                echo running || echo ended)): $(tail -n 5 "$work/openbox.log" | tr '\n' ' ')" >&2
            kill "$wm" 2>/dev/null || true
        done
        fail "openbox never took the display $DISPLAY"
    fi
}

# Starts the program in a fresh working directory $work/cwd, with the environment given as
# arguments (NAME=VALUE ...), and waits for its window: $program_pid, $window. run_program
# starts it in $work/cwd as it is, adding to what its standard error holds.
start_program() {
    rm -rf "$work/cwd" && mkdir "$work/cwd"
    : >"$work/stderr"
    run_program "$@"
}
run_program() {
    (cd "$work/cwd" && exec env "$@" "$program") 2>>"$work/stderr" &
    program_pid=$!
    pids+=("$program_pid")
    wait_for "the window" find_window '^Dozedevor EVEriv$'
    window=$(find_window '^Dozedevor EVEriv$')
    xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# Ends the X server and everything started in it, for a fresh one.
stop_x() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}

alive() { kill -0 "$program_pid" 2>/dev/null || fail "the program has ended: $(cat "$work/stderr")"; }

# Closing the window ends the program at once, with status 0.
close_program() {
    "$close_window" "$window"
    wait_for "the program to end" bash -c "! kill -0 $program_pid"
    local status=0
    wait "$program_pid" || status=$?
    ((status == 0)) || fail "the program ended with status $status: $(cat "$work/stderr")"
}

find_window() { xdotool search --onlyvisible --name "$1" | head -n1 | grep .; }
keys() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key --clearmodifiers "$@"; }

take_shot() { import -window "$window" "$shot"; }
screen_shot() { import -window root "$1"; }
geometry() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'; }

# Whether the screen shows exactly the picture of kodqr.gif: whole, at its own size in device
# pixels, unscaled and unblurred.
shows_saved_picture() {
    take_shot && cut_picture "$work/shown.png" && same_pixels "$work/cwd/kodqr.gif" "$work/shown.png"
}

# Puts `text` on the clipboard, and says whether it is there; put again at each try, since an
# owner that was busy may have kept the clipboard.
clipboard_holds() {
    printf '%s' "$1" | xclip -selection clipboard -i 2>/dev/null
    [ "$(xclip -selection clipboard -o 2>/dev/null)" == "$1" ]
}

# The text goes on the clipboard and, with Ctrl+A Ctrl+V, over whatever the entry holds.
paste_text() {
    wait_for "the clipboard" clipboard_holds "$1"
    keys ctrl+a ctrl+v
}
