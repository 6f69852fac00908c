#!/usr/bin/env bash
# Runs the README's `make test` as a desktop user does: from a plain account in group sudo, in a
# clean clone in its home, with no locale and nothing of root's environment. Run it as root in a
# clean Debian (a chroot, or a machine of one's own).
#
# It installs sudo when it is missing (the Makefile installs packages through it), makes the user
# kodqr-user in group sudo if there is none, with passwordless sudo from a sudoers.d file of its
# own (a stand-in for the password a desktop user types; removed again at the end), clones COMMIT
# (HEAD by default) of REPO afresh into ~kodqr-user/kodqr, and runs there, as that user,
#     env -i PATH=... HOME=... USER=... LOGNAME=... SHELL=/bin/bash make test
# printing its status and time. After a passing run the same user runs `make install` into a
# prefix only root may write (through sudo) and into one of its own (without), and the run fails
# on what the user's commands left: a file of root's in the home, anything `git status` shows in
# the clone, also beside a saved kodqr.gif, the user's files in /tmp, or a process still running.
#
# usage: tests/plain_user.sh REPO [COMMIT]
#   REPO    a git clone, read only
#   COMMIT  what to clone, HEAD of REPO by default
# Exits with make test's status when that fails, 1 when a later check does, 0 when all pass.
set -euo pipefail

user=kodqr-user
fail() { echo "FAIL: $*" >&2; exit 1; }
((EUID == 0)) || fail "making a user and its sudo rule needs root"
(($# >= 1 && $# <= 2)) || fail "usage: $0 REPO [COMMIT]"
repo=$(realpath "$1")
git=(git -c safe.directory='*')
commit=$("${git[@]}" -C "$repo" rev-parse --verify "${2:-HEAD}^{commit}") || fail "no commit ${2:-HEAD} in $repo"

if ! command -v sudo >/dev/null; then
    echo "installing sudo"
    apt-get update -q -o DPkg::Lock::Timeout=600 >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends sudo >/dev/null
fi
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash --groups sudo "$user"
id -nG "$user" | grep -qw sudo || usermod -a -G sudo "$user"
home=$(getent passwd "$user" | cut -d: -f6)
rule=/etc/sudoers.d/kodqr-plain-user
prefix=
cleanup() {
    rm -f "$rule"
    [ -z "$prefix" ] || rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
printf '%s ALL=(ALL:ALL) NOPASSWD: ALL\n' "$user" >"$rule.new"
chmod 0440 "$rule.new"
visudo -c -q -f "$rule.new" || fail "sudo does not take the rule $(cat "$rule.new")"
mv "$rule.new" "$rule"

# A copy of its own, not hard links to REPO's objects, so that it all becomes the user's.
clone=$home/kodqr
rm -rf "$clone"
"${git[@]}" clone --quiet --no-hardlinks --no-checkout "$repo" "$clone"
git -C "$clone" checkout --quiet --detach "$commit"
chown -R "$user:" "$clone"

# As the user, with a desktop user's PATH (Debian's for accounts other than root) and nothing else
# but a compiler cache that the caller uses (CCACHE_DIR and CMake's launchers, as CI sets them).
cache=()
if [ -n "${CCACHE_DIR:-}" ] && [ -n "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
    for name in $(compgen -e | grep -E '^(CCACHE_|CMAKE_[A-Z]+_COMPILER_LAUNCHER$)'); do
        [ "$name" == CCACHE_BASEDIR ] || cache+=("$name=${!name}")
    done
    cache+=(CCACHE_BASEDIR="$clone")
fi
as_user() {
    # shellcheck disable=SC2016 # expanded by the user's shell
    runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games \
        HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash ${cache[@]:+"${cache[@]}"} \
        bash -c 'cd "$0" && exec "$@"' "$clone" "$@"
}
users_tmp() { find /tmp -xdev -user "$user" 2>/dev/null | LC_ALL=C sort; }
tmp_before=$(users_tmp)

echo "make test as $user in $clone at ${commit:0:12}, no locale"
started=$SECONDS
status=0
as_user make test || status=$?
echo "make test as $user: status $status in $((SECONDS - started)) s"
((status == 0)) || exit "$status"

problems=0
problem() { echo "FAIL: $*" >&2; problems=$((problems + 1)); }

# The README's `make install`: through sudo where the user may not write, as the user where it may.
prefix=$(mktemp -d /var/tmp/kodqr-prefix.XXXXXX)   # root's, 0700
started=$SECONDS
if as_user make install PREFIX="$prefix/usr" >"$prefix.log" 2>&1; then
    owner=$(stat -c %U "$prefix/usr/bin/kodqr" 2>/dev/null || echo none)
    [ "$owner" == root ] || problem "make install into root's $prefix/usr: bin/kodqr is of $owner"
    echo "make install into a prefix of root's, through sudo: done in $((SECONDS - started)) s"
else
    problem "make install into root's $prefix/usr: $(tail -n 5 "$prefix.log")"
fi
rm -f "$prefix.log"
own=$home/kodqr-prefix
rm -rf "$own"
if as_user make install PREFIX="$own" >/dev/null 2>&1; then
    [ -x "$own/bin/kodqr" ] || problem "make install into $own made no bin/kodqr"
    echo "make install into a prefix of the user's: done"
else
    problem "make install into the user's $own failed"
fi
not_users=$(find "$own" ! -user "$user" 2>/dev/null | head -n 5)
[ -z "$not_users" ] || problem "make install into the user's own prefix made files of another: $not_users"
rm -rf "$own"

# What the user's commands left where it should not be.
roots=$(find "$home" -xdev -user 0 2>/dev/null | head -n 20)
[ -z "$roots" ] || problem "files of root's in $home: $roots"
untracked=$(as_user git status --porcelain --ignored=no)
[ -z "$untracked" ] || problem "git status in the clone shows: $untracked"
# A save in the clone, as after `make run` and "Zapisz": kodqr.gif in the working directory.
as_user touch kodqr.gif
untracked=$(as_user git status --porcelain --ignored=no)
as_user rm -f kodqr.gif
[ -z "$untracked" ] || problem "after a save git status shows: $untracked"
left=$(comm -13 <(echo "$tmp_before") <(users_tmp))
[ -z "$left" ] || problem "left in /tmp: $(tr '\n' ' ' <<<"$left")"
# A process that is ending (XWayland after its compositor) gets a moment; a zombie has ended.
running_as_user() { ps -u "$user" -o pid=,stat=,args= | awk '$2 !~ /^Z/' || true; }
deadline=$((SECONDS + 10))
until [ -z "$(running_as_user)" ] || ((SECONDS >= deadline)); do sleep 0.1; done
running=$(running_as_user)
if [ -n "$running" ]; then
    problem "still running as $user: $running"
    # Ended by their ids, as the runs above started them.
    mapfile -t left_pids < <(awk '{ print $1 }' <<<"$running")
    kill "${left_pids[@]}" 2>/dev/null || true
fi

((problems == 0)) || exit 1
echo "plain user: make test, make install and the clean-up checks passed"
