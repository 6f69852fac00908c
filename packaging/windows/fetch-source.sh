#!/usr/bin/env bash
# Fetches a Debian source package into a directory, through an apt configuration of its own
# whose deb-src entries mirror the machine's Debian entries; the machine's apt set-up is not touched.
#
# usage: fetch-source.sh APT-DIR PACKAGE[=VERSION] [DEST]
#   APT-DIR  where the private sources, lists and cache live
#   DEST     the unpacked tree; when the Debian part is missing, the upstream tarball unpacked.
#            Without it, prints the newest version of the source package instead.
set -euo pipefail

apt_dir=$1 package=$2 dest=${3:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/../debian_sources.sh"

mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root)

# The machine's Debian entries for its own release, as deb-src entries of the same URIs and suites.
: >"$apt_dir/sources.list"
rm -f "$apt_dir/sources.list.d/"*
debian_sources "$debian_host" | sed 's/^Types: deb$/Types: deb-src/' >"$apt_dir/sources.list.d/debian.sources"
grep -qs . "$apt_dir/sources.list.d/debian.sources" || fail "no apt sources of $debian_host on this machine to derive deb-src entries from"

# The lists are refreshed at most once a day; an update that fails keeps the old ones.
stamp="$apt_dir/lists/.updated"
if [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
    apt-get -q "${apt_opts[@]}" update >&2 || [ -f "$stamp" ] || fail "apt-get update of the source lists failed"
    touch "$stamp"
fi

if [ -z "$dest" ]; then
    apt-cache "${apt_opts[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -V | tail -n1 | grep . ||
        fail "no source package $package in the lists"
    exit 0
fi

work=$(mktemp -d "$apt_dir/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Some archives lack a package's Debian part while holding its .orig tarball: take what comes.
(cd "$work" && apt-get -q "${apt_opts[@]}" source --download-only "$package" >&2) ||
    echo "note: not every file of $package could be fetched" >&2
dsc=$(find "$work" -maxdepth 1 -name '*.dsc' | head -n1)
if [ -n "$dsc" ] && (cd "$work" && dpkg-source --no-check -x "$dsc" tree >&2); then
    :
else
    orig=$(find "$work" -maxdepth 1 -name '*.orig.tar.*' | head -n1)
    [ -n "$orig" ] || fail "neither $package's Debian source nor its upstream tarball could be fetched"
    rm -rf "$work/tree" && mkdir "$work/tree"
    tar -xf "$orig" -C "$work/tree" --strip-components=1
fi
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$work/tree" "$dest"
