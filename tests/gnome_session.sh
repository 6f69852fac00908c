# shellcheck shell=bash
# What the tests that drive the real program under GNOME Shell share; sourced, not run.
#
# A headless GNOME Shell (`--headless --virtual-monitor`) of the test's own, in a session bus of
# its own, with a test extension (gnome/) that puts it in unsafe mode, so that org.gnome.Shell.Eval
# reads the window's frame, types keys through a virtual keyboard of Clutter's and sets the
# clipboard, and org.gnome.Shell.Screenshot takes the screen, in device pixels. Set `program`
# before sourcing this.

source "$(dirname "${BASH_SOURCE[0]}")/compositor_session.sh"
for tool in gnome-shell gdbus; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
gnome_version=$(gnome-shell --version | grep -o '[0-9]*' | head -n1)

# Runs JavaScript CODE in the shell and prints what it returns, as JSON; fails where it throws.
shell_eval() {
    local reply
    reply=$(as_user gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$(jq -Rn --arg code "$1" '$code')") || return 1
    [[ "$reply" == "(true, '"* ]] || { echo "$reply" >&2; return 1; }
    reply=${reply#"(true, '"}
    printf '%s\n' "${reply%"')"}"
}
# JSON for a JavaScript string or number.
js() { jq -Rn --arg value "$1" '$value'; }

helpers_ready() { [ "$(shell_eval 'global.kodqrTest !== undefined')" == true ]; }
overview_hidden() { [ "$(shell_eval 'global.kodqrTest.overview()')" == false ]; }
monitor_scale_is() { [ "$(shell_eval 'global.display.get_monitor_scale(0)')" == "$1" ]; }

# GNOME Shell with one monitor of WIDTH x HEIGHT device pixels at SCALE (1 or 2), its overview
# hidden, as after a login once a window has been opened.
# usage: start_gnome WIDTH HEIGHT SCALE
screen_width=
start_gnome() {
    screen_width=$1
    local settings="$work/home/.config/glib-2.0/settings" extension="$work/data/gnome-shell/extensions/kodqr-test@kodqr.github.io"
    mkdir -p "$settings" "$extension"
    # No key repeats: a key whose release a busy machine delays would type twice. No banners,
    # which would show over the window, and no animations to wait for.
    cat >"$settings/keyfile" <<SETTINGS
[org/gnome/shell]
enabled-extensions=['kodqr-test@kodqr.github.io']
disable-extension-version-validation=true
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/peripherals/keyboard]
repeat=false

[org/gnome/desktop/interface]
enable-animations=false

[org/gnome/desktop/notifications]
show-banners=false
SETTINGS
    local here
    here=$(dirname "${BASH_SOURCE[0]}")
    cp "$here/gnome/metadata.json" "$extension/"
    if ((gnome_version < 45)); then
        { echo 'const { Clutter, Gio, GLib, St } = imports.gi;'
          echo 'const Main = imports.ui.main;'
          cat "$here/gnome/helpers.js"
          echo 'function init() { return { enable: enableHelpers, disable: disableHelpers }; }'
        } >"$extension/extension.js"
    else
        { echo "import Clutter from 'gi://Clutter';"
          echo "import Gio from 'gi://Gio';"
          echo "import GLib from 'gi://GLib';"
          echo "import St from 'gi://St';"
          echo "import * as Main from 'resource:///org/gnome/shell/ui/main.js';"
          echo "import { Extension } from 'resource:///org/gnome/shell/extensions/extension.js';"
          cat "$here/gnome/helpers.js"
          echo 'export default class KodqrTest extends Extension { enable() { enableHelpers(); } disable() { disableHelpers(); } }'
        } >"$extension/extension.js"
    fi
    ((EUID != 0)) || chown -R nobody:nogroup "$work/home" "$work/data"
    start_bus
    # A bus of its own stands in for the system's, where the shell finds no login manager
    # (without one it runs as it does in a container), not the machine's.
    in_background dbus-daemon --session --nofork --nosyslog --address="unix:path=$work/runtime/system_bus" >"$work/system-bus.log" 2>&1
    in_background GSETTINGS_BACKEND=keyfile XDG_DATA_DIRS="$work/data:/usr/local/share:/usr/share" \
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/runtime/system_bus" \
        gnome-shell --headless --wayland --no-x11 --virtual-monitor "$1x$2" >"$work/gnome-shell.log" 2>&1
    wait_for "GNOME Shell and its test helpers" helpers_ready
    wayland_started || fail "GNOME Shell has no Wayland socket"
    wait_for "the overview to hide" overview_hidden
    if [ "$3" != 1 ]; then
        shell_eval "global.kodqrTest.scale($3)" >/dev/null
        wait_for "the monitor at scale $3" monitor_scale_is "$3"
    fi
}

window_info() {
    shell_eval "global.kodqrTest.window('Dozedevor EVEriv')" | jq -er --argjson width "$screen_width" '
        ($width / .monitor[2]) as $f | [.frame[], .monitor[2:4][], .workArea[]] | map(. * $f | round) | join(" ")'
}
window_focused() { [ "$(shell_eval "global.kodqrTest.window('Dozedevor EVEriv')?.focused")" == true ]; }

# Keys to the focused window, each a key or a chord: keys Tab space ctrl+v shift+Tab.
keys() {
    local chords=() k
    for k in "$@"; do
        k=${k//ctrl+/Control_L+}
        k=${k//shift+/Shift_L+}
        k=${k//alt+/Alt_L+}
        chords+=("$(js "$k")")
    done
    shell_eval "global.kodqrTest.keys($(IFS=,; echo "${chords[*]}"))" >/dev/null
}
copy_text() { shell_eval "global.kodqrTest.copy($(js "$1"))" >/dev/null; }

take_shot() {
    local file="$work/runtime/shot.png"
    rm -f "$file"
    as_user gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
        --method org.gnome.Shell.Screenshot.Screenshot false false "$file" >/dev/null && [ -s "$file" ] && cp "$file" "$shot"
}
# The focused window with the title bar Qt draws, in device pixels.
take_window_shot() {
    local file="$work/runtime/window.png"
    rm -f "$file"
    as_user gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
        --method org.gnome.Shell.Screenshot.ScreenshotWindow true false false "$file" >/dev/null && [ -s "$file" ] && cp "$file" "$1"
}
close_window() { shell_eval "global.kodqrTest.close('Dozedevor EVEriv')" >/dev/null; }
