# shellcheck shell=bash disable=SC2154 # $bound and $program are the sourcing script's
# What the tests that drive the real program on a real display share, under X11 or Wayland;
# sourced by x11_session.sh and compositor_session.sh, not run. Every wait polls a condition within
# $bound seconds, never a fixed sleep. The sourcing file sets `bound` and defines take_shot, which
# puts a screenshot in $shot.

fail() {
    echo "FAIL: $*" >&2
    show_what_was_seen >&2
    exit 1
}

# What a failing test saw, for whoever reads its output alone (as CI's): whether the program still
# ran or how it had ended, the tail of each log of its session, and the screen as it was then, as a PNG in base64 (`base64 -d`), also kept in
# failed/ beside the test. The sourcing file may define screen_shot FILE for the whole screen.
show_what_was_seen() {
    local f kept status=0
    if [ -n "${program_pid:-}" ]; then
        if kill -0 "$program_pid" 2>/dev/null; then
            echo "--- the program was still running"
        else
            wait "$program_pid" 2>/dev/null || status=$?
            echo "--- the program had ended, with status $status"
        fi
    fi
    for f in "$work"/*.log "$work/stderr"; do
        [ -s "$f" ] || continue
        echo "--- last lines of $(basename "$f"):"
        tail -n 30 "$f"
    done
    if declare -F screen_shot >/dev/null && screen_shot "$work/failed.png" 2>/dev/null && [ -s "$work/failed.png" ]; then
        :
    elif [ -s "$shot" ]; then
        cp "$shot" "$work/failed.png"
    else
        return 0
    fi
    kept="failed/$(basename "$0" .sh)-$$.png"
    mkdir -p failed && cp "$work/failed.png" "$kept" 2>/dev/null && echo "--- the screen kept in $PWD/$kept"
    # The window as the last check cut it out of its own shot, which may differ from the screen now.
    [ ! -s "$work/window.png" ] || { cp "$work/window.png" "${kept%.png}-window.png" &&
        echo "--- the window as last checked kept in $PWD/${kept%.png}-window.png"; }
    # Sixteen colours keep the text legible and the output short.
    echo "--- the screen, PNG in base64:"
    convert "$work/failed.png" -colors 16 png8:- 2>/dev/null | base64 -w 120
}

work=$(mktemp -d)
# What the tests start keeps its temporary files in $work, Qt's runtime folder among them where
# XDG_RUNTIME_DIR is unset (else /tmp/runtime-$USER, left behind). And it gets a UTF-8 locale
# whatever the user's: with none, Qt 6.4 gives the warning's WM_NAME as a STRING of UTF-8 bytes,
# in which xdotool does not find "Błąd".
export TMPDIR="$work/tmp" LC_ALL=C.UTF-8
mkdir "$TMPDIR"
pids=()
# A script that starts more than processes sets `on_cleanup` to end that too.
cleanup() {
    ! declare -F on_cleanup >/dev/null || on_cleanup
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Polls a command until it succeeds, for at most LIMIT seconds; says no, rather than fail, then.
within() {
    local limit=$1; shift
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# Polls a command until it succeeds, for at most $bound seconds.
wait_for() {
    local what=$1; shift
    within "$bound" "$@" || fail "timed out waiting for $what"
}

shot="$work/shot.png"
# zbarimg's reading of a picture, as raw bytes.
reads_as() { [ "$(zbarimg --quiet --raw -Sbinary "$1" 2>/dev/null)" == "$2" ]; }
screen_reads_as() { take_shot && reads_as "$shot" "$1"; }

# The picture on screen, cut out of the last shot: the only pure white on screen is the symbol's
# own.
cut_picture() {
    local box
    box=$(convert "$shot" -fill black +opaque white -trim -format '%wx%h+%X+%Y' info:)
    convert "$shot" -crop "$box" +repage "$1"
}
# Same size and not one pixel different (compare alone would look for the smaller inside the larger).
same_pixels() {
    [ "$(identify -format '%wx%h' "$1")" == "$(identify -format '%wx%h' "$2")" ] &&
        [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" == "0" ]
}

# For a test whose compositor, program and tools run as one user without root's groups (nobody,
# when the test runs as root): that user's runtime directory (0700), home and working directory
# in $work, a copy of $program it can run wherever the build is, and in $passed what the program
# gets of this environment: a sanitized program keeps its options but leak detection, for on
# Wayland it ends without Qt's tear-down of the connection, and all it held goes with it.
# session_command then sets `session` to the command line that runs a command as that user, with
# the NAME=VALUE words that the sourcing file's session_env puts in `words` added to its
# environment; as_user runs one, and in_background runs one in the background, as the process $!
# names.
user_session() {
    chmod 755 "$work"
    if ((EUID == 0)); then
        user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    else
        user=()
    fi
    mkdir -m 700 "$work/runtime"
    mkdir "$work/home" "$work/cwd"
    ((EUID != 0)) || chown nobody:nogroup "$work/runtime" "$work/home" "$work/cwd"
    install -m 755 "$program" "$work/kodqr"
    passed=(LANG=C.UTF-8)
    # ASan, which must come first, then allows a library that a test preloads after it.
    [ -z "${ASAN_OPTIONS:-}" ] || passed+=("ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0:verify_asan_link_order=0")
    [ -z "${UBSAN_OPTIONS:-}" ] || passed+=("UBSAN_OPTIONS=$UBSAN_OPTIONS")
}
session_command() {
    local words=()
    session_env
    session=("${user[@]}" env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/local/bin:/usr/bin:/bin
             LANG=C.UTF-8 ${words[@]:+"${words[@]}"})
}
as_user() {
    local session
    session_command
    "${session[@]}" "$@"
}
in_background() {
    local session
    session_command
    (exec "${session[@]}" "$@") &
    pids+=($!)
}
