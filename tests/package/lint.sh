#!/usr/bin/env bash
# Checks the Debian package as Debian's own tools see it: its contents and dependencies, lintian,
# the AppStream data, the menu entry and the manual page.
#
# usage: lint.sh contents|lintian|appstream|desktop|manual PACKAGE.deb
set -euo pipefail

check=$1
deb=$2
id=io.github.kodqr.kodqr
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no package $deb: make package builds it"

# The package's files, unpacked where dpkg-shlibdeps looks for a package's binaries.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tools' own temporary files go there too: lintian leaves its mldbm-elf-* files behind.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
root="$work/debian/kodqr"
mkdir -p "$root" && dpkg-deb -x "$deb" "$root"

case $check in
contents)
    expected="/usr/bin/kodqr
/usr/share/applications/$id.desktop
/usr/share/doc/kodqr/changelog.gz
/usr/share/doc/kodqr/copyright
/usr/share/icons/hicolor/128x128/apps/$id.png
/usr/share/icons/hicolor/256x256/apps/$id.png
/usr/share/icons/hicolor/48x48/apps/$id.png
/usr/share/icons/hicolor/64x64/apps/$id.png
/usr/share/icons/hicolor/scalable/apps/$id.svg
/usr/share/man/man1/kodqr.1.gz
/usr/share/metainfo/$id.metainfo.xml"
    files=$(cd "$root" && find . ! -type d -printf '%P\n' | sed 's|^|/|' | LC_ALL=C sort)
    [ "$files" == "$expected" ] || fail "the package holds:"$'\n'"$files"
    # Each PNG is the size its directory names, and renders something.
    for size in 48 64 128 256; do
        png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
        [ "$(identify -format '%wx%h' "$png")" == "${size}x${size}" ] || fail "$png is not ${size}x${size}"
        (($(convert "$png" -format '%k' info:) > 1)) || fail "$png is blank"
    done
    file "$root/usr/bin/kodqr" | grep -q ', stripped' || fail "kodqr is not stripped"
    # The dependencies are exactly the library packages that dpkg-shlibdeps finds for the binary.
    depends=$(dpkg-deb -f "$deb" Depends)
    touch "$work/debian/control"
    found=$(cd "$work" && dpkg-shlibdeps -O -e debian/kodqr/usr/bin/kodqr 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    [ "$depends" == "$found" ] || fail "Depends is '$depends', the libraries need '$found'"
    for lib in libqt6widgets6 libqrencode4 libgif7; do
        grep -Eq "(^|, )$lib \(>= [^)]+\)" <<<"$depends" || fail "Depends has no versioned $lib: $depends"
    done
    echo "contents: ok; Depends: $depends"
    ;;
lintian)
    # No error and no warning; informational tags are printed, not failed on.
    status=0
    report=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
    grep -v 'root privileges' <<<"$report" || true
    ((status == 0)) || fail "lintian found errors or warnings"
    echo "lintian: ok"
    ;;
appstream)
    metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
    # With the menu entry and icons it names, as a software centre reads the installed tree.
    appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
    launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
    [ -f "$root/usr/share/applications/$launchable" ] || fail "no menu entry '$launchable'"
    grep -q "<image[^>]*>https://[^<]*/docs/screenshot.png</image>" "$metainfo" || fail "no screenshot"
    echo "appstream: ok"
    ;;
desktop)
    entry="$root/usr/share/applications/$id.desktop"
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
    [ -z "$report" ] || fail "desktop-file-validate: $report"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon '$icon'"
    echo "desktop: ok"
    ;;
manual)
    page="$root/usr/share/man/man1/kodqr.1.gz"
    # gzip -9n: no file name and no time stamp in the header.
    [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' ')" == "0000000000" ] || fail "the manual is not gzipped with -n"
    # Rendered for a UTF-8 terminal and for a plain ASCII one.
    for locale in C C.UTF-8; do
        warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.txt") ||
            fail "man: $warnings"
        [ -z "$warnings" ] || fail "man warns in the $locale locale: $warnings"
    done
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES 'EXIT STATUS'; do
        grep -qx "$section" "$work/page.txt" || fail "the manual has no $section"
    done
    grep -q 'kodqr.gif' "$work/page.txt" || fail "the manual does not name kodqr.gif"
    echo "manual: ok"
    ;;
*) fail "unknown check $check" ;;
esac
