#!/usr/bin/env bash
# Installs the package with apt into a clean Debian of the host's own release (or of RELEASE),
# starts kodqr there and saves a symbol from its window, then purges the package and looks for
# anything left behind.
#
# The clean system is a minbase debootstrap from the host's own mirror, cached under ~/.cache/kodqr
# and copied afresh for each run. The X server runs on the host, its socket bound in: an Xvfb
# inside would bring X libraries along and hide one the package forgot.
#
# usage: chroot.sh PACKAGE.deb [RELEASE]
set -euo pipefail

bound=60   # seconds that any one condition may take
fail() { echo "FAIL: $*" >&2; exit 1; }
if ((EUID != 0)); then
    echo "SKIPPED: installing into a clean chroot needs root (debootstrap, mount, chroot)"
    exit 77
fi
deb=$(realpath "$1")
[ -f "$deb" ] || fail "no package $deb: make package builds it"
for tool in debootstrap chroot mknod flock Xvfb xdotool xclip import zbarimg; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

source "$(dirname "$0")/../clean_debian.sh"
release=${2:-$clean_debian_host}
cache=$clean_debian_cache
mkdir -p "$cache/apt-archives/partial"

pids=()
root=
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    remove_root "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# What a run killed outright left behind: its copy, and the mounts in it.
remove_stale_roots /var/tmp/kodqr-chroot

started=$SECONDS
cache_base "$cache/chroot" "$release" ""

# A fresh copy of the base, with a /dev of its own, /proc, apt's download cache and the X socket.
root=/var/tmp/kodqr-chroot.$$
copy_base "$root"
mount_root "$root"
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
in_root() { in_root_of "$root" "$@"; }
installed() { in_root dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'; }

# apt fetches the package's libraries: none of them is there before.
! installed libqt6widgets6 || fail "the clean system already has Qt"
cp "$deb" "$root/tmp/"
installing=$SECONDS
{
    flock -w 600 8 || fail "apt's download cache is busy"
    in_root apt-get update -q >"$root/apt.log" 2>&1 || fail "apt-get update: $(tail -n 5 "$root/apt.log")"
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "/tmp/$(basename "$deb")" >>"$root/apt.log" 2>&1 || fail "apt-get install: $(tail -n 20 "$root/apt.log")"
} 8>"$cache/apt-archives.lock"
for pkg in kodqr libqt6widgets6 libqrencode4 libgif7; do installed "$pkg" || fail "$pkg is not installed"; done
echo "installed with $(grep -c '^Setting up' "$root/apt.log") packages in $((SECONDS - installing)) s"
# The package's own files, directories left out.
in_root dpkg -L kodqr | while read -r path; do [ -d "$root$path" ] || echo "$path"; done >"$root/files"
grep -qx /usr/bin/kodqr "$root/files" || fail "dpkg -L kodqr lists no /usr/bin/kodqr"

# Polls a command until it succeeds, for at most $bound seconds.
wait_for() {
    local what=$1; shift
    local deadline=$((SECONDS + bound))
    until "$@" >/dev/null 2>&1; do
        [ -z "${program_pid:-}" ] || kill -0 "$program_pid" 2>/dev/null || fail "kodqr has ended: $(cat "$root/stderr")"
        ((SECONDS < deadline)) || fail "timed out waiting for $what"
        sleep 0.1
    done
}

# The X server on the host; its socket also where the chroot's programs look for it.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -r 3>"$root/display" 2>"$root/xvfb.log" &
pids+=($!)
wait_for "the X server" test -s "$root/display"
display=$(head -n1 "$root/display")
export DISPLAY=":$display"
mkdir -p "$root/tmp/.X11-unix"
touch "$root/tmp/.X11-unix/X$display"
mount --bind "/tmp/.X11-unix/X$display" "$root/tmp/.X11-unix/X$display"

# kodqr, installed in the chroot, started there in an empty working directory.
mkdir "$root/root/run"
mkdir -m 700 "$root/tmp/runtime"
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$DISPLAY" XDG_RUNTIME_DIR=/tmp/runtime \
    sh -c 'cd /root/run && exec kodqr' 2>"$root/stderr" &
program_pid=$!
pids+=("$program_pid")
find_window() { xdotool search --onlyvisible --name '^Dozedevor EVEriv$' | head -n1 | grep .; }
wait_for "kodqr's window" find_window
window=$(find_window)
keys() { xdotool windowfocus --sync "$window"; xdotool key --clearmodifiers "$@"; }
reads_as() { [ "$(zbarimg --quiet --raw -Sbinary "$1" 2>/dev/null)" == "$2" ]; }
screen_reads_as() { import -window "$window" "$root/shot.png" && reads_as "$root/shot.png" "$1"; }

# A text pasted into the entry; "Generuj!" and then "Zapisz" pressed from the keyboard.
text="Zażółć gęślą jaźń: kodqr z pakietu"
printf '%s' "$text" | xclip -selection clipboard -i 2>/dev/null
wait_for "the clipboard" test "$(xclip -selection clipboard -o)" == "$text"
keys ctrl+a ctrl+v Tab space
wait_for "the symbol on screen" screen_reads_as "$text"
keys Tab space
wait_for "kodqr.gif holding the text" reads_as "$root/root/run/kodqr.gif" "$text"
[ "$(ls -A "$root/root/run")" == "kodqr.gif" ] || fail "kodqr wrote: $(ls -A "$root/root/run")"
echo "kodqr ran in the chroot and saved kodqr.gif"
[ ! -s "$root/stderr" ] || echo "kodqr's standard error: $(cat "$root/stderr")"
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true

# Purged, the package leaves none of its files. apt's download cache is shared: under its lock.
{
    flock -w 600 8 || fail "apt's download cache is busy"
    in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kodqr >>"$root/apt.log" 2>&1 ||
        fail "apt-get purge: $(tail -n 20 "$root/apt.log")"
} 8>"$cache/apt-archives.lock"
status=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' kodqr 2>/dev/null || true)
[ -z "$status" ] || [ "${status:1:1}" == n ] || fail "dpkg still has kodqr as '$status'"
remaining=$(while read -r path; do [ ! -e "$root$path" ] || echo "$path"; done <"$root/files")
[ -z "$remaining" ] || fail "left after the purge: $remaining"
echo "purged: none of its $(wc -l <"$root/files") files left"
echo "package_install: ok in $((SECONDS - started)) s"
