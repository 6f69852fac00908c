#!/usr/bin/env bash
# Runs the README's `make test` in a clean Debian of RELEASE, from a clean clone of the commit
# checked out here: as root with the supplementary groups a container's root has (`root`), and as
# a desktop user in group sudo with no locale (`user`, tests/plain_user.sh), in that order, on the
# one system.
#
# The system is a minbase debootstrap from the host's own mirror with build-essential, git, sudo
# (and ccache, for a caller's compiler cache) and the packages that `make test` installs for that commit, cached under
# ~/.cache/kodqr/system (keyed by the mirror, the sources and those package lists). Each run
# sees it through an overlay whose upper layer is its own, so the base is neither copied nor
# removed; /tmp and /var/tmp are fresh folders of the host's disk (ext4 here, as on most
# desktops). It has its own /dev (a tmpfs with a few nodes, FUSE's among them, and a private
# devpts), /proc and read-only /sys, and nothing of the host's bound in but apt's download cache
# and a cache folder of its own for the project's cache inside, which keeps the package test's
# own clean system from one run to the next.
#
# usage: tests/debian/run.sh RELEASE [root|user...]
#   with no run named, only makes sure the base is cached
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
(($# >= 1)) || fail "usage: $0 RELEASE [root|user...]"
release=$1; shift
for run in "$@"; do [[ $run == root || $run == user ]] || fail "no run '$run': root or user"; done
groups=0,1,2,3,4,6,10,11,20,26,27
((EUID == 0)) || fail "a clean Debian needs root (debootstrap, mount, chroot)"
for tool in debootstrap chroot mknod flock git setpriv; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
source "$repo/tests/clean_debian.sh"
cache=$clean_debian_cache/system
mkdir -p "$cache/apt-archives/partial" "$cache/home-cache-$release"

run_dir=
clone=
cleanup() {
    [ -z "$run_dir" ] || remove_root "$run_dir"
    [ -z "$clone" ] || rm -rf "$clone"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
remove_stale_roots /var/tmp/kodqr-system
remove_stale_roots /var/tmp/kodqr-system-clone

# The packages that the commit's Makefile installs for `make test`, read from a clone of it.
clone=/var/tmp/kodqr-system-clone.$$
mkdir "$clone"
git clone -q --no-hardlinks "$repo" "$clone/kodqr"
git -C "$clone/kodqr" checkout -q --detach "$commit"
packages=$(make -s -C "$clone/kodqr" -f Makefile -f - kodqr-print-packages <<'MAKE'
kodqr-print-packages:
	@echo $(sort $(BUILD_PACKAGES) $(TEST_PACKAGES) $(DEB_PACKAGES))
MAKE
)
[ -n "$packages" ] || fail "the Makefile names no packages"

# A new base: the compiler, git and sudo, as a newcomer has them, then what the Makefile installs.
prepare() {
    local root=$1
    mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
    in_root_of "$root" apt-get update -q >"$root/prepare.log" 2>&1 &&
        in_root_of "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            build-essential git ca-certificates sudo ccache >>"$root/prepare.log" 2>&1 || {
        tail -n 20 "$root/prepare.log" >&2; return 1
    }
    cp -a "$clone/kodqr" "$root/root/deps"
    in_root_of "$root" sh -c 'cd /root/deps && make test-deps package-deps' >>"$root/prepare.log" 2>&1 || {
        tail -n 20 "$root/prepare.log" >&2; return 1
    }
    rm -rf "$root/root/deps" "$root/prepare.log"
    # The downloads stay in the cache for the next base; apt's binary caches go.
    umount "$root/var/cache/apt/archives"
    in_root_of "$root" apt-get clean
}
started=$SECONDS
{
    # One apt at a time in the shared download cache.
    flock -w 3600 8 || fail "apt's download cache is busy"
    cache_base "$cache" "$release" "$packages" prepare
} 8>"$cache/apt-archives.lock"
(($#)) || exit 0

# The base under an overlay of this run's own, the clone of the commit in it.
run_dir=/var/tmp/kodqr-system.$$
overlay_base "$run_dir"
root=$run_dir/root
for dir in tmp var/tmp; do
    mkdir -p "$run_dir/$dir"
    chmod 1777 "$run_dir/$dir"
    mount --bind "$run_dir/$dir" "$root/$dir"
done
# The X servers' socket folder, which a booted desktop has from its start (systemd-tmpfiles).
install -d -m 1777 "$root/tmp/.X11-unix"
mount_root "$root"
# The writer's tests mount a FUSE file system, one that refuses unnamed files.
[ ! -c /dev/fuse ] || mknod -m 666 "$root/dev/fuse" c 10 229
# The host's own certificate authorities (a proxy's, say), through which it reaches npm's registry.
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    in_root_of "$root" update-ca-certificates >/dev/null 2>&1 || fail "update-ca-certificates failed"
fi
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
mkdir -p "$root/root/.cache/kodqr"
mount --bind "$cache/home-cache-$release" "$root/root/.cache/kodqr"
mv "$clone/kodqr" "$root/root/kodqr"
# A compiler cache that the caller uses (CCACHE_DIR and the CMake launchers set, as CI does) is
# shared with the runs here, in a folder of this release's, open to the plain user as well.
passed=()
if [ -n "${CCACHE_DIR:-}" ] && [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    mkdir -p "$CCACHE_DIR-$release"
    chmod 1777 "$CCACHE_DIR-$release"
    mkdir -p "$root/var/cache/kodqr-ccache"
    mount --bind "$CCACHE_DIR-$release" "$root/var/cache/kodqr-ccache"
    for name in $(compgen -e | grep -E '^(CCACHE_|CMAKE_[A-Z]+_COMPILER_LAUNCHER$)'); do
        [[ $name == CCACHE_DIR || $name == CCACHE_BASEDIR ]] || passed+=("$name=${!name}")
    done
    passed+=(CCACHE_DIR=/var/cache/kodqr-ccache CCACHE_UMASK=000)
fi
echo "Debian $(cat "$root/etc/debian_version") ready in $((SECONDS - started)) s"

status=0
for run in "$@"; do
    testing=$SECONDS
    case $run in
    root)
        echo "make test of $commit as root with groups $groups"
        setpriv --groups "$groups" chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 ${passed[@]:+"${passed[@]}" CCACHE_BASEDIR=/root/kodqr} \
            sh -c 'echo "as $(id)"; cd /root/kodqr && exec make test' || status=$?
        ;;
    user)
        in_root_of "$root" ${passed[@]:+"${passed[@]}"} /root/kodqr/tests/plain_user.sh /root/kodqr "$commit" || status=$?
        ;;
    esac
    echo "the $run run in Debian $release ended with status $status after $((SECONDS - testing)) s"
    ((status == 0)) || break
done
echo "Debian $release: $((SECONDS - started)) s in all"
exit "$status"
