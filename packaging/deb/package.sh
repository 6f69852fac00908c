#!/usr/bin/env bash
# The Debian package, dist/kodqr_<version>_amd64.deb, from a build of its own, with Debian's own
# hardening flags as a package from Debian's archive has them; dist/SHA256SUMS then lists what
# dist/ holds, for a check of a download against a build of one's own.
#
# usage: package.sh SOURCE_DIR BUILD_DIR [JOBS]
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath -m "$2")
jobs=${3:-$(nproc)}
# dpkg-buildflags maps the folder it is run in out of the debug information (-ffile-prefix-map):
# the same flags, and bytes, from wherever this is called.
cd "$source_dir"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKODQR_DEB=ON \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build_dir" -j "$jobs"
(cd "$build_dir" && cpack -G DEB)
cd dist
# shellcheck disable=SC2046 # one word a file; the names have no spaces
sha256sum $(LC_ALL=C ls kodqr_*.deb kodqr-*.zip kodqr-*.msi 2>/dev/null) >.SHA256SUMS
mv .SHA256SUMS SHA256SUMS
