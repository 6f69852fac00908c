#!/usr/bin/env bash
# Cross-builds, from Debian's own source packages, what kodqr.exe links with: Qt's Core, Gui and
# Widgets with the Windows platform plugin, libqrencode and giflib. The result is cached under a
# directory named by the versions and options that made it; a missing or stale one is rebuilt.
# Prints the prefix.
#
# usage: deps.sh CACHE-DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=$1
jobs=$(nproc 2>/dev/null || echo 2)
fail() { echo "FAIL: $*" >&2; exit 1; }
log() { echo "windows: $*" >&2; }

# The Qt built for Windows is the machine's Qt, so that Debian's moc, rcc and uic fit it.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) || fail "qt6-base-dev is not installed"
qt_version=${qt_version%+b[0-9]*}
qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
    -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_vulkan=OFF
    # Debian's source has no wintab; DirectWrite 3 needs Direct2D.
    -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
    # Qt's bundled copies, never a stray MinGW library of the machine.
    -DFEATURE_pkg_config=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF -DFEATURE_zstd=OFF
    -DFEATURE_icu=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
    # Widgets draw into a raster backing store; without OpenGL there is no Qt6OpenGL.dll and
    # no OpenGLWidgets to build.
    -DINPUT_opengl=no
)
# Only what the program loads is built and installed: not the minimal and offscreen platforms, the
# Vista style (not shipped: Qt falls back to its built-in styles), nor the framebuffer and
# device-discovery libraries, which no Windows plugin uses.
qt_targets=(Core Gui Widgets QWindowsIntegrationPlugin EntryPointImplementation)
qt_left_out=(src/plugins/platforms/minimal src/plugins/platforms/offscreen src/plugins/styles/windowsvista
             src/platformsupport)
compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion) || fail "the MinGW-w64 compiler is missing"

# One build at a time; the key names everything the result depends on.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
qrencode_version=$("$here/fetch-source.sh" "$cache/apt" qrencode)
giflib_version=$("$here/fetch-source.sh" "$cache/apt" giflib)
recipe=$(cat "$0" "$here/toolchain.cmake" | sha256sum)
key=$(printf '%s\n' "$qt_version" "$qrencode_version" "$giflib_version" "$compiler" "${qt_options[*]}" "$recipe" |
      sha256sum | cut -c1-12)
prefix="$cache/qt-${qt_version%%+*}-$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# Built in a scratch directory, installed into a staging copy, moved into place only when whole;
# the builds' output goes to a log, shown when a step fails.
find "$cache" -maxdepth 1 -name 'build.*' -exec rm -rf {} +
work=$(mktemp -d "$cache/build.XXXXXX")
output="$cache/build.log"
: >"$output"
trap 'status=$?; ((status == 0)) || tail -n 40 "$output" >&2; rm -rf "$work"' EXIT
stage="$work/stage$prefix"
fetch() { "$here/fetch-source.sh" "$cache/apt" "$1" "$work/src/$2" >>"$output" 2>&1; }
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" -DKODQR_WINDOWS_PREFIX="$prefix"
       -DCMAKE_INSTALL_PREFIX="$prefix")

log "fetching qt6-base $qt_version, qrencode $qrencode_version and giflib $giflib_version (output in $output)"
fetch "qt6-base=$qt_version" qt
fetch "qrencode=$qrencode_version" qrencode
fetch "giflib=$giflib_version" giflib

# The same sources give the same DLLs, whatever the folder and the time of the build: rcc and the
# MIME database's gzip header take their times from the Qt source's own date, not the caller's,
# which the cache does not depend on; the scratch folder's name never reaches __FILE__; ld's time
# stamps are left out by the toolchain file.
if [ -f "$work/src/qt/debian/changelog" ]; then
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$work/src/qt/debian/changelog" -STimestamp)
else
    SOURCE_DATE_EPOCH=$(stat -c %Y "$work/src/qt/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH
prefix_map=-ffile-prefix-map="$work"=/build
cross+=(-DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map")

# giflib's Makefile makes no DLL: one from its library objects, with an import library.
log "building giflib"
gif_sources=$(sed -n '/^SOURCES *=/,/[^\\]$/p' "$work/src/giflib/Makefile" | sed 's/^SOURCES *=//; s/\\//g')
gif_major=$(sed -n 's/^LIBMAJOR *= *//p' "$work/src/giflib/Makefile")
mkdir -p "$stage/bin" "$stage/lib" "$stage/include"
# Linked under its bare name: ld derives a DLL's preferred base address from the output name as
# given, which would otherwise hold the scratch folder's.
# shellcheck disable=SC2086 # $gif_sources: giflib's sources, one word each
(cd "$work/src/giflib" &&
    x86_64-w64-mingw32-gcc-posix -std=gnu99 -O2 -Wall "$prefix_map" -shared -Wl,--no-insert-timestamp \
        -o "libgif-$gif_major.dll" $gif_sources -Wl,--out-implib,libgif.dll.a &&
    mv "libgif-$gif_major.dll" "$stage/bin/" && mv libgif.dll.a "$stage/lib/") >>"$output" 2>&1
cp "$work/src/giflib/gif_lib.h" "$stage/include/"

log "building libqrencode"
cmake -S "$work/src/qrencode" -B "$work/qrencode" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_SHARED_LIBS=ON -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DWITHOUT_PNG=ON >>"$output" 2>&1
cmake --build "$work/qrencode" -j "$jobs" >>"$output" 2>&1
DESTDIR="$work/stage" cmake --install "$work/qrencode" >>"$output" 2>&1

log "building Qt (a few minutes)"
cmake -S "$work/src/qt" -B "$work/qt" "${cross[@]}" -DQT_HOST_PATH=/usr \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${qt_options[@]}" >>"$output" 2>&1
cmake --build "$work/qt" -j "$jobs" --target "${qt_targets[@]}" >>"$output" 2>&1
# The left-out parts' install steps would look for files never built.
for dir in "${qt_left_out[@]}"; do
    [ -f "$work/qt/$dir/cmake_install.cmake" ] || fail "no install step for $dir in Qt's build"
    : >"$work/qt/$dir/cmake_install.cmake"
done
DESTDIR="$work/stage" cmake --install "$work/qt" >>"$output" 2>&1

touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
# Older builds are stale now.
find "$cache" -maxdepth 1 -name 'qt-*' ! -path "$prefix" -exec rm -rf {} +
echo "$prefix"
