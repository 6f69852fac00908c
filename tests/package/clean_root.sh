#!/usr/bin/env bash
# The clean Debian that tests/e2e/test_package.py installs the package into: a minbase debootstrap
# from the host's own mirror, cached under ~/.cache/kodqr and copied afresh for each run, with a
# /dev of its own, /proc and apt's download cache mounted (tests/clean_debian.sh does the work).
#
# usage: clean_root.sh make ROOT [RELEASE]   a fresh copy at ROOT, named PREFIX.PID for the
#                                             process that uses it (of the host's release unless given)
#        clean_root.sh run ROOT COMMAND...    runs COMMAND in ROOT with a clean environment
#        clean_root.sh apt ROOT ARGUMENT...   apt-get in ROOT, under the download cache's lock,
#                                             its output added to ROOT/apt.log
#        clean_root.sh bind ROOT FILE         the host's FILE bound in at the same path
#        clean_root.sh remove ROOT            ROOT's processes ended, all below it unmounted, removed
set -euo pipefail

fail() { echo "$*" >&2; exit 1; }
(($# >= 2)) || fail "usage: $0 make|run|apt|bind|remove ROOT ..."
((EUID == 0)) || fail "a clean root needs root (debootstrap, mount, chroot)"
step=$1 root=$2
shift 2
source "$(dirname "$0")/../clean_debian.sh"
cache=$clean_debian_cache

case $step in
make)
    for tool in debootstrap chroot mknod flock mount; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
    # What a run killed outright left behind: its copy, and the mounts in it.
    remove_stale_roots "${root%.*}"
    mkdir -p "$cache/apt-archives/partial"
    cache_base "$cache/chroot" "${1:-$debian_host}" ""
    copy_base "$root"
    mount_root "$root"
    mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
    ;;
run)
    in_root_of "$root" "$@"
    ;;
apt)
    # apt's download cache is shared with the other runs: one apt at a time in it.
    {
        flock -w 600 8 || fail "apt's download cache is busy"
        status=0
        in_root_of "$root" env DEBIAN_FRONTEND=noninteractive apt-get -q "$@" >"$root/apt-step.log" 2>&1 || status=$?
        cat "$root/apt-step.log" >>"$root/apt.log"
        ((status == 0)) || fail "apt-get $1: $(tail -n 20 "$root/apt-step.log")"
    } 8>"$cache/apt-archives.lock"
    ;;
bind)
    file=$1
    mkdir -p "$(dirname "$root$file")"
    touch "$root$file"
    mount --bind "$file" "$root$file"
    ;;
remove)
    remove_root "$root"
    ;;
*)
    fail "no step '$step': make, run, apt, bind or remove"
    ;;
esac
