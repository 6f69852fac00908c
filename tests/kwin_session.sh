# shellcheck shell=bash disable=SC2154 # $kwin_helper is the sourcing script's
# What the tests that drive the real program under KWin share; sourced, not run.
#
# A headless KWin (`kwin_wayland --virtual`) of the test's own, in a session bus of its own, with
# Breeze's title bars as Plasma has them; keys come through KWin's fake input, the window's frame
# from a KWin script and the screen from ScreenShot2 (kwin_helper), the clipboard from wl-copy.
# Set `program` and `kwin_helper` before sourcing this.

source "$(dirname "${BASH_SOURCE[0]}")/compositor_session.sh"
for tool in kwin_wayland wl-copy; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
install -m 755 "$kwin_helper" "$work/kwin_helper"

kwin_started() {
    wayland_started && as_user "$work/kwin_helper" window none >/dev/null
}

# KWin with one output of WIDTH x HEIGHT device pixels at SCALE (its own options name the size
# in logical pixels).
# usage: start_kwin WIDTH HEIGHT SCALE
screen_width=
start_kwin() {
    screen_width=$1
    mkdir -p "$work/home/.config" "$work/bin"
    # No key repeats: a key whose release a busy machine delays would type twice. No animations.
    cat >"$work/home/.config/kcminputrc" <<SETTINGS
[Keyboard]
KeyRepeat=nothing
KeyboardRepeating=2
SETTINGS
    cat >"$work/home/.config/kdeglobals" <<SETTINGS
[KDE]
AnimationDurationFactor=0
SETTINGS
    ((EUID != 0)) || chown -R nobody:nogroup "$work/home"
    # A copy without the binary's file capabilities, which a container may not grant; KWin takes
    # its platform plugin only under its own name.
    cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland"
    start_bus
    in_background KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
        "$work/bin/kwin_wayland" --virtual --width "$(awk -v n="$1" -v s="$3" 'BEGIN { print n / s }')" \
        --height "$(awk -v n="$2" -v s="$3" 'BEGIN { print n / s }')" --scale "$3" --socket wayland-kodqr \
        >"$work/kwin.log" 2>&1
    wait_for "KWin and its scripting" kwin_started
    # KWin 6 offers screenshots only where it composites with OpenGL, which its virtual output
    # does on a DRM render node alone: a container without /dev/dri has none, and nothing here
    # could see the window.
    if ! within 10 as_user "$work/kwin_helper" shot "$work/runtime/shot.png"; then
        as_user "$work/kwin_helper" shot "$work/runtime/shot.png" 2>"$work/shot.log" ||
            grep -q 'No such object path' "$work/shot.log" || fail "KWin took no screenshot: $(cat "$work/shot.log")"
        echo "SKIP: KWin $(kwin_wayland --version 2>/dev/null | cut -d' ' -f2) offers no screenshots here (ScreenShot2 needs its OpenGL compositing, which its virtual output has only on a DRM render node)"
        exit 77
    fi
}

window_info() {
    as_user "$work/kwin_helper" window 'Dozedevor EVEriv' | jq -er --argjson width "$screen_width" '
        ($width / .screen[2]) as $f | [.frame[], .screen[2:4][], .workArea[]] | map(. * $f | round) | join(" ")'
}
window_focused() { as_user "$work/kwin_helper" window 'Dozedevor EVEriv' | jq -e '.active'; }

keys() { as_user "$work/kwin_helper" keys "$@"; }
copy_text() {
    in_background wl-copy --foreground -- "$1"
    wait_for "the clipboard" clipboard_holds "$1"
}
clipboard_holds() { [ "$(as_user wl-paste --no-newline 2>/dev/null)" == "$1" ]; }

take_shot() { as_user "$work/kwin_helper" shot "$work/runtime/shot.png" && cp "$work/runtime/shot.png" "$shot"; }
take_window_shot() { as_user "$work/kwin_helper" window-shot "$work/runtime/window.png" && cp "$work/runtime/window.png" "$1"; }
close_window() { as_user "$work/kwin_helper" close 'Dozedevor EVEriv' >/dev/null; }
