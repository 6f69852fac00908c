# What the tests that drive the real program on a real display share, under X11 or Wayland;
# sourced by x11_session.sh and wayland_session.sh, not run. Every wait polls a condition within
# $bound seconds, never a fixed sleep. The sourcing file sets `bound` and defines take_shot, which
# puts a screenshot in $shot.

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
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
