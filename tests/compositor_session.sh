# shellcheck shell=bash
# What the tests that drive the real program natively under GNOME Shell or KWin share; sourced by
# gnome_session.sh and kwin_session.sh, not run. The compositor, the program and every tool that
# talks to them run as a user without root's groups (nobody, when the test runs as root), in a
# runtime directory and a session bus of their own. Every wait polls a condition within $bound
# seconds, never a fixed sleep. Set `program` before sourcing this.
#
# The sourcing file defines: window_info, printing the program's window as the compositor has it
# in device pixels, "X Y WIDTH HEIGHT" of its frame (title bar included), then its screen's
# "WIDTH HEIGHT" and its work area's "X Y WIDTH HEIGHT" (empty until the window is there);
# window_focused; keys KEY... (Tab, space, Return, or chords ctrl+a, shift+Tab); copy_text TEXT,
# onto the clipboard as another program would; take_shot, the screen in device pixels into $shot;
# take_window_shot FILE, the focused window alone; and close_window, as the title bar's close
# button does.

bound=${bound:-60}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
for tool in dbus-daemon convert compare identify zbarimg setpriv jq; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
user_session
bus="unix:path=$work/runtime/bus"
wayland_display=
session_env() { words=(DBUS_SESSION_BUS_ADDRESS="$bus" ${wayland_display:+WAYLAND_DISPLAY="$wayland_display"}); }

# The session bus, where the compositor offers what the tests ask of it.
start_bus() {
    in_background dbus-daemon --session --nofork --nosyslog --address="$bus" >"$work/bus.log" 2>&1
    wait_for "the session bus" as_user dbus-send --session --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId
}
wayland_started() {
    wayland_display=$(cd "$work/runtime" && ls -d wayland-* 2>/dev/null | grep -v '\.lock$' | head -n1) && [ -n "$wayland_display" ]
}

# Starts the program natively in the working directory $work/cwd, with NAME=VALUE arguments added
# to its environment, and waits for its window to have the focus: $program_pid.
start_program() {
    (cd "$work/cwd" && exec "${user[@]}" env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
        PATH=/usr/bin:/bin WAYLAND_DISPLAY="$wayland_display" QT_QPA_PLATFORM=wayland \
        "${passed[@]}" "$@" "$work/kodqr") 2>"$work/stderr" &
    program_pid=$!
    pids+=("$program_pid")
    wait_for "the window" window_focused
}
alive() { kill -0 "$program_pid" 2>/dev/null || fail "the program has ended: $(cat "$work/stderr")"; }

# The text goes over whatever the entry holds, pasted as a person pastes a link.
enter_text() {
    copy_text "$1"
    keys ctrl+a ctrl+v
}

# Closing the window ends the program at once, with status 0.
close_program() {
    close_window
    wait_for "the program to end" bash -c "! kill -0 $program_pid"
    local status=0
    wait "$program_pid" || status=$?
    ((status == 0)) || fail "the program ended with status $status: $(cat "$work/stderr")"
}

# Whether the window alone shows the symbol of TEXT: quicker to take and read than the screen.
window_reads_as() { take_window_shot "$work/window-shot.png" && reads_as "$work/window-shot.png" "$1"; }

screen_shot() { [ -n "$wayland_display" ] && take_shot && cp "$shot" "$1"; }

# --- What the window shows, read from the screen ---------------------------------------------------

# The window cut out of a new shot, into $work/window.png, by the frame that window_info reports:
# $frame_x $frame_y $frame_width $frame_height, in device pixels.
shoot_window() {
    read -r frame_x frame_y frame_width frame_height _ <<<"$(window_info)" && take_shot &&
        convert "$shot" -crop "${frame_width}x${frame_height}+${frame_x}+${frame_y}" +repage "$work/window.png"
}
# The symbol's box in $work/window.png, "WIDTH HEIGHT X Y": the only pure white in the window.
picture_box() {
    convert "$work/window.png" -fill black +opaque white -trim -format '%w %h %X %Y' info: | tr -d '+'
}
shows_picture() {
    local box
    shoot_window && box=$(picture_box) && read -r w h x y <<<"$box" &&
        convert "$work/window.png" -crop "${w}x${h}+${x}+${y}" +repage "$1"
}
# Which rows (or with `columns`, which columns) of $work/window.png, cropped to GEOMETRY, hold
# anything but the window's own grey: one 0 or 1 a line.
ink() {
    local geometry=$1 transpose=()
    [ "${2:-}" != columns ] || transpose=(-transpose)
    convert "$work/window.png" -crop "$geometry" +repage "${transpose[@]}" -fill black -opaque 'rgb(43,43,43)' \
        -fill white +opaque black -colorspace gray -scale '1x!' -depth 16 txt:- |
        awk -F'[(), ]+' 'NR > 1 { print ($3 > 0) ? 1 : 0 }'
}
# The runs of 1 in such a list, "FIRST LAST" a line, counted from 0.
bands() { awk '$1 && !on { first = NR - 1; on = 1 } !$1 && on { print first, NR - 2; on = 0 } END { if (on) print first, NR - 1 }'; }

# Whether the window shows, unscrolled, the label, the entry and "Generuj!" above the picture and
# (with `one_save`) a single "Zapisz" below it, each with the room the layout gives it, and no
# scroll bar beside the picture (nor beside that "Zapisz"): what it does when its screen holds the
# column. SCALE is device pixels per logical one. Says why not on standard error.
# usage: column_in_view SCALE [one_save]
column_in_view() {
    local scale=$1 w h x y above below margin
    shoot_window && read -r w h x y <<<"$(picture_box)" || return 1
    margin=$(awk -v s="$scale" 'BEGIN { print int(40 * s) }')
    # Beside the picture, where a scroll bar of the column would be: nothing.
    local right=$((x + w + 2))
    [ -z "$(ink "$((frame_width - right - 4 * ${scale%.*}))x${h}+${right}+${y}" columns | bands)" ] ||
        { echo "something beside the picture: a scroll bar" >&2; return 1; }
    # Above the picture, upwards, as wide as it: "Generuj!", the entry, the label, then the margin
    # of the column (and the title bar, where the frame has one).
    above=$(ink "${w}x${y}+${x}+0" | bands | sort -rn -k1 | head -n 4)
    local count=0 label=$y first last
    while read -r first last; do
        [ -n "$first" ] || continue
        ((++count))
        if ((count <= 3)); then
            label=$first
        else
            ((label - last > margin)) || { echo "above the label: $((label - last - 1)) px, not $margin" >&2; return 1; }
        fi
    done <<<"$above"
    ((count >= 3)) || { echo "$count rows of things above the picture, not the label, entry and button" >&2; return 1; }
    ((count >= 4 || label > margin)) || { echo "the label $label px from the frame's top" >&2; return 1; }
    [ "${2:-}" == one_save ] || return 0
    # Below it: one "Zapisz", centred under the picture, then the margin of the column.
    below=$(ink "${w}x$((frame_height - y - h))+${x}+$((y + h))" | bands)
    read -r first last <<<"$(head -n1 <<<"$below")"
    [ -n "$first" ] || { echo "nothing below the picture" >&2; return 1; }
    local next
    next=$(sed -n 2p <<<"$below" | cut -d' ' -f1)
    [ -n "$next" ] || next=$((frame_height - y - h))
    ((next - last > margin)) || { echo "below the Zapisz: $((next - last - 1)) px, not $margin" >&2; return 1; }
    local cols left_end right_end
    cols=$(ink "${frame_width}x$((last - first + 1))+0+$((y + h + first))" columns | bands)
    left_end=$(head -n1 <<<"$cols" | cut -d' ' -f1)
    right_end=$(tail -n1 <<<"$cols" | cut -d' ' -f2)
    local centre=$((2 * x + w - 1)) span=$((left_end + right_end))
    ((span - centre <= 2 && centre - span <= 2)) ||
        { echo "the Zapisz row spans $left_end..$right_end, not centred under the picture at $x..$((x + w - 1))" >&2; return 1; }
}
