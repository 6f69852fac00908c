#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a desktop finds there: the program, a
# valid menu entry that starts it, and an icon that renders.
#
# usage: install.sh BUILD_DIR
set -euo pipefail

build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/kodqr" ] || fail "no executable bin/kodqr"
entry="$prefix/share/applications/io.github.kodqr.kodqr.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/io.github.kodqr.kodqr.svg"
[ -f "$entry" ] || fail "no menu entry"
[ -f "$icon" ] || fail "no icon"

report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" == "kodqr" ] || fail "Exec is '$exec_line'"
[ "$(sed -n 's/^Icon=//p' "$entry")" == "io.github.kodqr.kodqr" ] || fail "Icon does not name the installed icon"
grep -qx 'Categories=Utility;' "$entry" || fail "Categories"

# The icon renders, as the desktop's own SVG renderer draws it, to a square picture of more than
# one colour.
rsvg-convert -o "$prefix/icon.png" "$icon"
[ "$(identify -format '%w %h' "$prefix/icon.png")" == "64 64" ] || fail "icon is not 64x64"
(( $(convert "$prefix/icon.png" -format '%k' info:) > 1 )) || fail "icon renders blank"
echo "install: ok"
