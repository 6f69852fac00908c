# shellcheck shell=bash
# Sourced by the scripts that run something in a clean Debian of their own
# (tests/package/clean_root.sh, tests/debian/run.sh): apt sources for a release made from the
# host's, a cached minbase debootstrap, a root's own /dev, /proc and /sys, and its removal once
# nothing is mounted below it. Each script defines fail() and runs as root.

# shellcheck disable=SC2034 # read by the scripts that source this
clean_debian_cache=${XDG_CACHE_HOME:-$HOME/.cache}/kodqr
clean_debian_arch=$(dpkg --print-architecture)
source "$(dirname "${BASH_SOURCE[0]}")/../packaging/debian_sources.sh"

# The host's snippets that change how apt fetches (dates of snapshots, a proxy).
apt_snippets() { grep -lE 'Check-Valid-Until|Check-Date|Proxy' /etc/apt/apt.conf.d/* 2>/dev/null || true; }

# Unmounts everything below a directory, innermost first.
unmount_below() {
    local dir mnt
    dir=$(realpath "$1")
    awk -v d="$dir" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r |
        while read -r mnt; do umount "$mnt" 2>/dev/null || umount -l "$mnt"; done
}
mounted_below() { awk -v d="$(realpath "$1")" 'index($5, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; }

# Ends the processes whose root is DIR or below it (what ran in that chroot), by their ids.
end_processes_in() {
    local dir pid root
    dir=$(realpath "$1")
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        local left=()
        for pid in /proc/[0-9]*; do
            root=$(readlink "$pid/root" 2>/dev/null) || continue
            [ "$root" == "$dir" ] || [ "${root#"$dir"/}" != "$root" ] && left+=("${pid#/proc/}")
        done
        ((${#left[@]})) || return 0
        kill -TERM "${left[@]}" 2>/dev/null || true
        sleep 0.5
    done
    kill -KILL "${left[@]}" 2>/dev/null || true
}

# Removes a root: its processes ended, everything below it unmounted, then its files, never
# those of a file system mounted into it.
remove_root() {
    local dir=$1
    [ -n "$dir" ] && [ -d "$dir" ] || return 0
    end_processes_in "$dir"
    unmount_below "$dir"
    if mounted_below "$dir"; then
        echo "left $dir in place: something is still mounted below it" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

# Removes the roots PREFIX.PID of runs that were killed outright.
remove_stale_roots() {
    local old
    for old in "$1".*; do
        [ -d "$old" ] && ! kill -0 "${old##*.}" 2>/dev/null || continue
        remove_root "$old" || true
    done
}

# Gives ROOT a /dev of its own (a tmpfs with the few nodes programs need and a private devpts),
# /proc, a read-only /sys, a tmpfs /dev/shm, and the host's name resolution.
mount_root() {
    local root=$1 name major minor
    cp /etc/resolv.conf /etc/hosts "$root/etc/"
    mount -t tmpfs -o mode=755,nosuid kodqr-dev "$root/dev"
    while read -r name major minor; do mknod -m 666 "$root/dev/$name" c "$major" "$minor"; done <<'NODES'
null 1 3
zero 1 5
full 1 7
random 1 8
urandom 1 9
tty 5 0
NODES
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 kodqr-devpts "$root/dev/pts"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev kodqr-shm "$root/dev/shm"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
}

# Runs a command in ROOT with a clean environment, as root.
in_root_of() {
    local root=$1; shift
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 "$@"
}

# Sets cached_base to a minbase debootstrap of RELEASE kept under DIR, with the apt sources of
# debian_sources and the host's snippets, after `PREPARE ROOT` (a function, with ROOT mounted as
# by mount_root) when one is named. It is keyed by what went into it (PREPARE's text too) and by
# KEY_TEXT; a base of
# another key, or older than a month, is built anew, atomically and under DIR.lock, and the old
# bases of RELEASE are removed. The lock is then held shared, so that no rebuild removes the base
# before copy_base has copied it.
# usage: cache_base DIR RELEASE KEY_TEXT [PREPARE]
cache_base() {
    local dir=$1 release=$2 key_text=$3 prepare=${4:-} sources snippets mirror key build started keyring f
    sources=$(debian_sources "$release")
    snippets=$(apt_snippets)
    mirror=$(awk -v r="$release" '/^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == r) { print uri; exit } }' <<<"$sources")
    [ -n "$mirror" ] || fail "no apt source on this host serves $debian_host, to find $release on"
    # shellcheck disable=SC2086 # the snippet files, one word each
    key=$( { echo "$release $clean_debian_arch $mirror 2"; echo "$key_text"; dpkg-query -W debootstrap; echo "$sources"; cat $snippets
             [ -z "$prepare" ] || declare -f "$prepare"; } |
        sha256sum | cut -c1-16)
    cached_base="$dir/$release-$clean_debian_arch-$key"
    mkdir -p "$dir"
    exec {lock}>"$dir.lock"
    flock -w 3600 "$lock" || fail "another run holds $dir.lock"
    if [ -f "$cached_base/ready" ] && [ -x "$cached_base/usr/bin/apt-get" ] && [ -z "$(find "$cached_base/ready" -mtime +30)" ]; then
        echo "$release from the cache ($cached_base)"
        flock -s "$lock"
        return 0
    fi
    started=$SECONDS
    echo "building a clean $release ($clean_debian_arch) with debootstrap from $mirror"
    # The old bases of this release, those of any other that are past their month, and what a
    # killed build left.
    for f in "$dir/$release-$clean_debian_arch-"* $(find "$dir" -mindepth 2 -maxdepth 2 -name ready -mtime +30 -printf '%h\n') \
        "$dir/build-"*; do
        [ -e "$f" ] && remove_root "$f"
    done
    build="$dir/build-$BASHPID"
    mkdir -p "$build"
    debootstrap --variant=minbase --arch="$clean_debian_arch" "$release" "$build/root" "$mirror" >"$build/log" 2>&1 || {
        tail -n 5 "$build/log" >&2; remove_root "$build"; fail "debootstrap of $release failed"
    }
    unmount_below "$build/root"
    rm -f "$build/root/etc/apt/sources.list"
    printf '%s\n' "$sources" >"$build/root/etc/apt/sources.list.d/debian.sources"
    for f in $snippets; do cp "$f" "$build/root$f"; done
    # Keys the sources name that the base does not hold.
    # shellcheck disable=SC2013 # keyring paths, one word each
    for keyring in $(sed -n 's/^Signed-By: *//p' <<<"$sources" | sort -u); do
        [ -e "$build/root$keyring" ] || install -D -m 644 "$keyring" "$build/root$keyring"
    done
    if [ -n "$prepare" ]; then
        mount_root "$build/root"
        "$prepare" "$build/root" || { remove_root "$build"; fail "preparing $release failed"; }
        end_processes_in "$build/root"
        unmount_below "$build/root"
    fi
    mounted_below "$build" && fail "$build still has mounts"
    mv "$build/root" "$cached_base"
    rm -rf --one-file-system "$build"
    touch "$cached_base/ready"
    echo "$release built in $((SECONDS - started)) s"
    flock -s "$lock"
}

# Shows the base that cache_base chose at DEST/root, through an overlay whose upper layer is
# DEST/upper: nothing of the base is copied, and nothing written reaches it. The base's lock stays
# held (shared) until the script ends, so that no rebuild removes the base below the overlay.
# DEST must not exist; remove_root DEST removes it all.
overlay_base() {
    local dest=$1
    mkdir "$dest"
    mkdir "$dest/upper" "$dest/work" "$dest/root"
    mount -t overlay -o "lowerdir=$cached_base,upperdir=$dest/upper,workdir=$dest/work" kodqr-overlay "$dest/root" ||
        fail "the overlay of $cached_base could not be mounted"
}

# Copies the base that cache_base chose to DEST, which must not exist, and lets a rebuild go on.
copy_base() {
    local dest=$1
    mkdir "$dest"
    cp -a "$cached_base/." "$dest/"
    exec {lock}>&-
}
