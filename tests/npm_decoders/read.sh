#!/usr/bin/env bash
# Reads the QR Code in each PNG file given with the npm decoders of decode.js, run by Debian's
# node. The decoders, of the versions package-lock.json pins, are installed with Debian's npm on
# first use into the cache (~/.cache/kodqr/npm, or under $XDG_CACHE_HOME), never into the clone;
# when they are not there and npm's registry cannot be reached, this fails.
#
# usage: read.sh PNG...
#        read.sh --serve    (one PNG path a line on stdin, one answer a line on stdout)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
node=/usr/bin/node npm=/usr/bin/npm
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$node" ] && [ -x "$npm" ] || fail "$node and $npm are needed: the Debian packages nodejs and npm (make test-deps)"

# One folder per set of pinned versions, made whole before it is named, one install at a time.
base=${XDG_CACHE_HOME:-$HOME/.cache}/kodqr/npm
key=$(cat "$here/package.json" "$here/package-lock.json" | sha256sum | cut -c1-16)
modules=$base/$key
mkdir -p "$base"
if [ ! -f "$modules/.complete" ]; then
    exec 9>"$base/.lock"
    flock 9
    if [ ! -f "$modules/.complete" ]; then
        work=$(mktemp -d "$base/install.XXXXXX")
        trap 'rm -rf "$work"' EXIT
        cp "$here/package.json" "$here/package-lock.json" "$work/"
        (cd "$work" && "$npm" ci --ignore-scripts --omit=optional --no-audit --no-fund --no-update-notifier \
             --cache "$base/download-cache" >&2) || fail "npm could not install the test decoders"
        touch "$work/.complete"
        rm -rf "$modules"
        mv "$work" "$modules"
        trap - EXIT
    fi
    exec 9>&-
fi
NODE_PATH=$modules/node_modules exec "$node" "$here/decode.js" "$@"
