#!/usr/bin/env bash
# Runs the README's `make test` in a clean Debian 13 (trixie), from a clean clone of the commit
# checked out here, as root with the supplementary groups a container's root has.
#
# The system is a minbase debootstrap from the host's own mirror with build-essential, git and the
# packages that `make test` installs for that commit, cached under ~/.cache/kodqr/debian13 (keyed
# by the mirror, the sources and those package lists) and copied afresh for each run. It has its
# own /dev (a tmpfs with a few nodes, FUSE's among them, and a private devpts), /proc and
# read-only /sys, and nothing of the host's bound in but apt's download cache and a cache folder
# of its own for the project's cache inside, which keeps the package test's own clean system
# from one run to the next.
#
# usage: tests/debian13/run.sh
set -euo pipefail

release=trixie
groups=0,1,2,3,4,6,10,11,20,26,27
fail() { echo "FAIL: $*" >&2; exit 1; }
((EUID == 0)) || fail "a clean Debian needs root (debootstrap, mount, chroot)"
for tool in debootstrap chroot mknod flock git setpriv; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
source "$repo/tests/clean_debian.sh"
cache=$clean_debian_cache/debian13
mkdir -p "$cache/apt-archives/partial" "$cache/home-cache"

root=
clone=
cleanup() {
    remove_root "$root"
    [ -z "$clone" ] || rm -rf "$clone"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
remove_stale_roots /var/tmp/kodqr-debian13
remove_stale_roots /var/tmp/kodqr-debian13-clone

# The packages that the commit's Makefile installs for `make test`, read from a clone of it.
clone=/var/tmp/kodqr-debian13-clone.$$
mkdir "$clone"
git clone -q --no-hardlinks "$repo" "$clone/kodqr"
git -C "$clone/kodqr" checkout -q --detach "$commit"
packages=$(make -s -C "$clone/kodqr" -f Makefile -f - kodqr-print-packages <<'MAKE'
kodqr-print-packages:
	@echo $(sort $(BUILD_PACKAGES) $(TEST_PACKAGES) $(DEB_PACKAGES))
MAKE
)
[ -n "$packages" ] || fail "the Makefile names no packages"

# A new base: the compiler and git, as a newcomer has them, then what the Makefile installs.
prepare() {
    local root=$1
    mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
    in_root_of "$root" apt-get update -q >"$root/prepare.log" 2>&1 &&
        in_root_of "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            build-essential git ca-certificates >>"$root/prepare.log" 2>&1 || {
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
cache_base "$cache" "$release" "$packages" prepare

# A fresh copy, the clone of the commit in it, and `make test` as a container's root runs it.
root=/var/tmp/kodqr-debian13.$$
copy_base "$root"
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
mount --bind "$cache/home-cache" "$root/root/.cache/kodqr"
mv "$clone/kodqr" "$root/root/kodqr"
echo "Debian $(cat "$root/etc/debian_version") ready in $((SECONDS - started)) s; make test of $commit as root with groups $groups"
testing=$SECONDS
status=0
setpriv --groups "$groups" chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 sh -c 'echo "as $(id)"; cd /root/kodqr && exec make test' || status=$?
echo "make test in Debian $release ended with status $status after $((SECONDS - testing)) s ($((SECONDS - started)) s in all)"
exit "$status"
