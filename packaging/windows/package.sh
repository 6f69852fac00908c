#!/usr/bin/env bash
# Makes the zip and the MSI from a Windows build: kodqr.exe with every DLL it loads, found by
# following the imports of each file, stripped, in a folder kodqr/.
#
# usage: package.sh BUILD-DIR PREFIX DIST-DIR
#   PREFIX  where deps.sh put Qt, libqrencode and giflib
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$3"
build=$(realpath "$1") prefix=$2 dist=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
name="kodqr-$version-windows-x64"
runtime_dirs=("$prefix/bin" "$prefix/lib" "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
              /usr/x86_64-w64-mingw32/lib)

stage=$(mktemp -d "$dist/.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
app="$stage/kodqr"
mkdir -p "$app/platforms"
cp "$build/kodqr.exe" "$app/"
cp "$prefix/plugins/platforms/qwindows.dll" "$app/platforms/"

imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }
# A DLL found among the build's own is copied beside the program; any other is the system's.
pending=("$app/kodqr.exe" "$app/platforms/qwindows.dll")
while ((${#pending[@]})); do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    for dll in $(imports "$file"); do
        [ -e "$app/$dll" ] && continue
        for dir in "${runtime_dirs[@]}"; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$app/"
                pending+=("$app/$dll")
                break
            fi
        done
    done
done
find "$app" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# The zip.
(cd "$stage" && zip -q -r -X "$name.zip" kodqr)

# The MSI: wixl's includes list the files of each folder.
list_files() {
    echo '<Include>'
    for f in "$1"/*.{exe,dll}; do
        [ -f "$f" ] || continue
        local base=${f##*/}
        echo "  <File Id=\"$2${base//[^A-Za-z0-9_]/_}\" Name=\"$base\" Source=\"${f#"$stage"/}\"/>"
    done
    echo '</Include>'
}
list_files "$app" file_ >"$stage/files.wxi"
list_files "$app/platforms" plugin_ >"$stage/platforms.wxi"
# wixl takes sources by paths relative to where it runs.
cp "$build/windows/kodqr.ico" "$stage/"
(cd "$stage" && wixl -a x64 -I . -D Version="$version" -D Icon=kodqr.ico -o "$name.msi" "$here/kodqr.wxs")

# Both replace older ones only when both are whole.
mv -f "$stage/$name.zip" "$stage/$name.msi" "$dist/"
echo "$dist/$name.zip"
echo "$dist/$name.msi"
