# shellcheck shell=bash
# What the tests that drive the real program under a Wayland compositor share; sourced, not run.
#
# A headless sway of the test's own with one output of about 1920x1080, floating windows as
# GNOME and Plasma have them, run as a user without root's groups (nobody, when the test runs as
# root) in a runtime directory of its own; the program and every tool that talks to sway run as
# that user too. Keys come from wtype (from xdotool for a program on XWayland), the clipboard is
# wl-clipboard's, the screen grim's, in device pixels. Every wait polls a condition within $bound
# seconds, never a fixed sleep. Set `program` before sourcing this.

bound=${bound:-60}

source "$(dirname "${BASH_SOURCE[0]}")/session.sh"
for tool in sway swaymsg wtype wl-copy wl-paste grim jq xdotool convert compare identify zbarimg setpriv; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
# The user, its folders and the program's copy; XWayland's sockets go where X servers keep
# theirs, a folder of root's on a fresh system.
user_session
((EUID != 0)) || [ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix

wayland_display=
sway_socket=
session_env() { words=(${wayland_display:+WAYLAND_DISPLAY="$wayland_display"} ${sway_socket:+SWAYSOCK="$sway_socket"}); }

sway_started() {
    wayland_display=$(cd "$work/runtime" && ls wayland-? 2>/dev/null | head -n1) && [ -n "$wayland_display" ] &&
        sway_socket=$(ls "$work/runtime"/sway-ipc.*.sock 2>/dev/null | head -n1) && [ -n "$sway_socket" ] &&
        as_user swaymsg -t get_outputs | jq -e '.[] | select(.name == "HEADLESS-1" and .active)'
}
has_keyboard() { as_user swaymsg -t get_seats | jq -e '[.[].devices[] | select(.type == "keyboard")] | length > 0'; }

# Sway with its output HEADLESS-1 at SCALE, XWayland only for PLATFORM xwayland, and a keyboard
# that stays for the whole session: each wtype adds one of its own for as long as it runs, and a
# client that saw none until then would lose the first keys while it makes itself ready for them.
# usage: start_sway SCALE [PLATFORM]
start_sway() {
    local scale=$1 xwayland=disable size
    # XWayland only for a program on it: it takes an X display number, as the X tests' servers do.
    [ "${2:-}" != xwayland ] || xwayland=enable
    # 1920x1080, or just under it where the output would be a fraction of a logical pixel wide or
    # high (1918x1078 at 1.75), which grim would read back resampled.
    size=$(awk -v s="$scale" 'function fit(n,  l) { for (l = int(n / s); l * s != int(l * s); l--); return l * s }
                               BEGIN { printf "%dx%d", fit(1920), fit(1080) }')
    cat >"$work/home/sway.config" <<CONFIG
output HEADLESS-1 resolution $size position 0 0 scale $scale
for_window [app_id=".*"] floating enable
for_window [class=".*"] floating enable
xwayland $xwayland
# No key repeats: a key whose release a busy machine delays would type twice.
input type:keyboard repeat_rate 0
# Title text short of pure white, which is the symbol's alone on screen.
client.focused #4c7899 #285577 #eeeeee #2e9ef4 #285577
CONFIG
    in_background WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$work/home/sway.config" >"$work/sway.log" 2>&1
    wait_for "sway and its output" sway_started
    in_background wtype -s 3600000
    wait_for "the session's keyboard" has_keyboard
}

# The program's window as sway has it: "X Y WIDTH HEIGHT" of its whole extent, title bar and
# borders included, in logical pixels, then its client area's "WIDTH HEIGHT" and its shell.
window_info() {
    as_user swaymsg -t get_tree | jq -er 'first(.. | objects | select(.type? == "floating_con" and .name? == "Dozedevor EVEriv"))
        | "\(.rect.x) \(.rect.y - .deco_rect.height) \(.rect.width) \(.rect.height + .deco_rect.height) \(.window_rect.width) \(.window_rect.height) \(.shell)"'
}
window_focused() {
    as_user swaymsg -t get_tree | jq -e 'first(.. | objects | select(.type? == "floating_con" and .name? == "Dozedevor EVEriv" and .focused))'
}
# The output's "WIDTH HEIGHT" in logical pixels.
output_size() { as_user swaymsg -t get_outputs | jq -r '.[] | select(.name == "HEADLESS-1") | "\(.rect.width) \(.rect.height)"'; }

# Starts the program, natively (PLATFORM wayland) or on XWayland (xwayland), in the working
# directory $work/cwd, and waits for its window to have the focus: $program_pid.
x_display=
start_program() {
    platform=$1
    local env=(QT_QPA_PLATFORM=wayland)
    if [ "$platform" == xwayland ]; then
        rm -f "$work/home/display"
        as_user swaymsg -q exec "echo \$DISPLAY > $work/home/display"
        wait_for "XWayland's display" test -s "$work/home/display"
        x_display=$(cat "$work/home/display")
        env=(QT_QPA_PLATFORM=xcb "DISPLAY=$x_display")
    fi
    (cd "$work/cwd" && exec "${user[@]}" env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
        PATH=/usr/bin:/bin WAYLAND_DISPLAY="$wayland_display" "${env[@]}" "${passed[@]}" "$work/kodqr") \
        2>"$work/stderr" &
    program_pid=$!
    pids+=("$program_pid")
    wait_for "the window" window_focused
}

alive() { kill -0 "$program_pid" 2>/dev/null || fail "the program has ended: $(cat "$work/stderr")"; }

# Keys to the focused window: `tap KEY` (Tab, space, Return...), `chord MODIFIER KEY` (ctrl v,
# shift Tab).
tap() {
    if [ "$platform" == xwayland ]; then
        as_user DISPLAY="$x_display" xdotool key --clearmodifiers "$1"
    else
        as_user wtype -k "$1"
    fi
}
chord() {
    if [ "$platform" == xwayland ]; then
        as_user DISPLAY="$x_display" xdotool key --clearmodifiers "$1+$2"
    else
        as_user wtype -M "$1" -k "$2" -m "$1"
    fi
}

# Closing the window, as sway's kill does, ends the program at once, with status 0.
close_program() {
    as_user swaymsg -q '[title="^Dozedevor EVEriv$"] kill'
    wait_for "the program to end" bash -c "! kill -0 $program_pid"
    local status=0
    wait "$program_pid" || status=$?
    ((status == 0)) || fail "the program ended with status $status: $(cat "$work/stderr")"
}

# The clipboard: `text` put on it (by a wl-copy that runs until another owner takes it), and
# whether it holds that text or offers a type.
put_on_clipboard() {
    in_background wl-copy --foreground -- "$1"
}
clipboard_holds() { [ "$(as_user wl-paste --no-newline 2>/dev/null)" == "$1" ]; }
clipboard_offers() { as_user wl-paste --list-types 2>/dev/null | grep -qx "$1"; }

# The text goes over whatever the entry holds, after Ctrl+A: typed by wtype natively, where a
# paste may still take the selection the program last heard of, since its owner has gone; pasted
# with Ctrl+V through XWayland, whose clipboard asks the compositor's at each paste.
enter_text() {
    chord ctrl a
    if [ "$platform" == xwayland ]; then
        put_on_clipboard "$1"
        wait_for "the clipboard" clipboard_holds "$1"
        chord ctrl v
    else
        as_user wtype -- "$1"
    fi
}

take_shot() { as_user grim - >"$shot"; }
screen_shot() { [ -n "$wayland_display" ] && as_user grim - >"$1"; }

