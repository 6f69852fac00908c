#!/usr/bin/env bash
# Builds the .deb, the zip and the MSI twice from HEAD, in two clones set up as differently as
# two users' machines may be, and compares them, and dist/SHA256SUMS, byte for byte:
#   a  on the disk, umask 022, TZ=UTC, no locale
#   b  on a tmpfs, at a deeper path, umask 002, TZ=Pacific/Kiritimati (UTC+14), LANG=pl_PL.UTF-8,
#      started when a is done, so minutes later
# Both take the machine's Windows Qt cache, which deps.sh builds once if it is missing.
# Run as root (the tmpfs), from anywhere; only committed work is built.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
started=$SECONDS

commit=$(git -C "$repo" rev-parse HEAD)
work=$(mktemp -d /var/tmp/kodqr-reproducible.XXXXXX)
cleanup() {
    mountpoint -q "$work/tmpfs" && umount "$work/tmpfs"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/tmpfs"
if ! mount -t tmpfs -o size=4g,mode=0755 kodqr-reproducible "$work/tmpfs" 2>"$work/mount.log"; then
    cat "$work/mount.log" >&2
    fail "no tmpfs could be mounted at $work/tmpfs (run as root)"
fi
a=$work/a/kodqr
b=$work/tmpfs/home/someone/src/kodqr
mkdir -p "$work/a" "$(dirname "$b")"

# A locale that sorts file names otherwise than C does ("libgcc" before "Qt6Core"), compiled
# here, so that the machine's own locales stay as they are.
mkdir "$work/locale"
localedef -i pl_PL -f UTF-8 "$work/locale/pl_PL.UTF-8" ||
    fail "localedef could not compile pl_PL.UTF-8"

# build NAME DIR UMASK TZ LANG: make package and make windows in a fresh clone of HEAD.
build() {
    local name=$1 dir=$2 mask=$3 zone=$4 lang=$5
    git clone -q --no-checkout "$repo" "$dir"
    git -C "$dir" checkout -q --detach "$commit"
    echo "building in $dir (umask $mask, TZ=$zone, LANG=${lang:-unset}) at $(date -u +%T)"
    (
        cd "$dir"
        umask "$mask"
        # The dates come from the commit, here as for any user who builds it.
        unset SOURCE_DATE_EPOCH LANGUAGE LC_ALL MAKEFLAGS MFLAGS MAKELEVEL
        # Each compiles its own: a compiler cache could hand b the objects of a.
        unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
        for var in $(compgen -e LC_); do unset "$var"; done
        export TZ=$zone
        if [ -n "$lang" ]; then export LANG=$lang LOCPATH=$work/locale; else unset LANG; fi
        make package windows
    ) >"$work/build-$name.log" 2>&1 || {
        tail -n 40 "$work/build-$name.log" >&2
        fail "the build in $dir failed (its log is above)"
    }
}
build a "$a" 022 UTC ''
build b "$b" 002 Pacific/Kiritimati pl_PL.UTF-8

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$a/build-deb/CMakeCache.txt")
files=("kodqr_${version}_amd64.deb" "kodqr-$version-windows-x64.zip" "kodqr-$version-windows-x64.msi" SHA256SUMS)

# What tells two archives apart: their members with sizes, modes and dates.
listing() {
    case $1 in
        *.deb) ar tv "$1"; dpkg-deb -I "$1"; dpkg-deb -c "$1" ;;
        *.zip) if command -v zipinfo >/dev/null; then zipinfo -l "$1"; else unzip -lv "$1"; fi ;;
        *.msi) if command -v msiinfo >/dev/null; then msiinfo suminfo "$1"; msiinfo export "$1" File; fi ;;
        *) cat "$1" ;;
    esac 2>&1
}
differ=()
for f in "${files[@]}"; do
    if [ ! -f "$a/dist/$f" ] || [ ! -f "$b/dist/$f" ]; then
        differ+=("$f")
        echo "--- $f: missing in $(for d in "$a" "$b"; do [ -f "$d/dist/$f" ] || printf '%s ' "$d/dist"; done)"
    elif ! cmp -s "$a/dist/$f" "$b/dist/$f"; then
        differ+=("$f")
        echo "--- $f differs: $(cmp -l "$a/dist/$f" "$b/dist/$f" 2>/dev/null | wc -l) bytes, the first (offset, octal a, b):"
        cmp -l "$a/dist/$f" "$b/dist/$f" 2>&1 | head -n 8 || true
        diff <(cd "$a/dist" && listing "$f") <(cd "$b/dist" && listing "$f") | head -n 30 || true
    fi
done

for d in "$a" "$b"; do
    (cd "$d/dist" && sha256sum "${files[@]:0:3}") || true
    ((${#differ[@]})) || break
done
echo "time: $((SECONDS - started)) s"
((${#differ[@]} == 0)) || fail "two builds of $commit differ in: ${differ[*]}"
# Alike, and dated from the commit, not from a constant: the date in the .deb's first ar header.
committed=$(git -C "$repo" log -1 --format=%ct "$commit")
dated=$(head -c 36 "$a/dist/${files[0]}" | tail -c 12 | tr -d ' ')
[ "$dated" == "$committed" ] || fail "the .deb is dated $dated, the commit $committed"
echo "OK: the two builds of $commit are byte for byte the same"
