#!/usr/bin/env bash
# Makes the zip and the MSI from a Windows build: kodqr.exe with every DLL it loads, found by
# following the imports of each file, stripped, in a folder kodqr/. Both are the same bytes from
# the same build whatever the clone's path, the umask, time zone, locale and time: dated from the
# commit (SOURCE_DATE_EPOCH when the caller sets it), sorted, their codes derived from what they
# hold. dist/SHA256SUMS then lists what dist/ holds.
#
# usage: package.sh BUILD-DIR PREFIX DIST-DIR
#   PREFIX  where deps.sh put Qt, libqrencode and giflib
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$3"
build=$(realpath "$1") prefix=$2 dist=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }

# The commit's time (read also where the clone is another user's), else the changelog's; strip
# stamps it into each PE file.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    top=$(cd "$here/../.." && pwd)
    SOURCE_DATE_EPOCH=$(git -c safe.directory="$top" -C "$top" log -1 --format=%ct 2>/dev/null ||
                        dpkg-parsechangelog -l "$top/packaging/deb/changelog" -STimestamp)
fi
export SOURCE_DATE_EPOCH
# Lists sorted by byte, times written as UTC (the zip's and the cabinet's are local times).
export LC_ALL=C TZ=UTC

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
# Whatever the umask and the copies' times: the zip keeps modes and times, the cabinet times.
find "$app" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
find "$app" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# The zip: its entries in sorted order, not as the file system lists them, and without the
# extra fields of Unix times and owners (-X).
(cd "$stage" && find kodqr | sort | zip -q -X -@ "$name.zip")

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
cp "$build/windows/kodqr.ico" "$stage/" && touch -d "@$SOURCE_DATE_EPOCH" "$stage/kodqr.ico"
# The product code is one for each version, a name-based UUID of it in the upgrade code's space.
upgrade_code=$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p' "$here/kodqr.wxs")
[ -n "$upgrade_code" ] || fail "no UpgradeCode in $here/kodqr.wxs"
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
               "$upgrade_code" "$version")
(cd "$stage" && wixl -a x64 -I . -D Version="$version" -D ProductCode="$product_code" -D Icon=kodqr.ico \
                     -o "$name.msi" "$here/kodqr.wxs")
# wixl gives the package a random code and dates it now, whatever it is told: both set afterwards
# in the summary information, in place. The package code is a name-based UUID of the package's
# own SHA-256, taken with the code's place zeroed and the dates set, so that another content gets
# another code, as Windows Installer wants.
python3 - "$stage/$name.msi" "$SOURCE_DATE_EPOCH" "$upgrade_code" <<'EOF'
import hashlib, struct, sys, uuid

path, epoch, namespace = sys.argv[1], int(sys.argv[2]), uuid.UUID(sys.argv[3])
data = bytearray(open(path, 'rb').read())
if data[:8] != bytes.fromhex('d0cf11e0a1b11ae1'):
    sys.exit(f'{path} is not a compound file')
u16 = lambda at: struct.unpack_from('<H', data, at)[0]
u32 = lambda at: struct.unpack_from('<I', data, at)[0]
size, mini_size, mini_cutoff = 1 << u16(30), 1 << u16(32), u32(56)
sector = lambda s: (s + 1) * size
def chain(s, table):
    while s < 0xFFFFFFFA:
        yield s
        s = table[s]
def table(sectors):
    return [n for s in sectors for n in struct.unpack_from(f'<{size // 4}I', data, sector(s))]

# The FAT's sectors: 109 in the header, the rest in the DIFAT's chain.
fat_sectors, s = [u32(76 + 4 * i) for i in range(109)], u32(68)
while s < 0xFFFFFFFA:
    fat_sectors += [u32(sector(s) + 4 * i) for i in range(size // 4 - 1)]
    s = u32(sector(s) + size - 4)
fat = table(fat_sectors[:u32(44)])
entries = []
for s in chain(u32(48), fat):
    for at in range(sector(s), sector(s) + size, 128):
        name = data[at:at + u16(at + 64)].decode('utf-16-le').rstrip('\0')
        entries.append((name, u32(at + 116), struct.unpack_from('<Q', data, at + 120)[0]))
found = [e for e in entries if e[0] == '\x05SummaryInformation']
if len(found) != 1:
    sys.exit(f'{path} has no summary information')
_, start, length = found[0]
# Where each byte of the stream lies in the file: a small stream in the root's mini stream.
if length < mini_cutoff:
    mini_stream, places = list(chain(entries[0][1], fat)), []
    for m in chain(start, table(chain(u32(60), fat))):
        at = m * mini_size
        first = sector(mini_stream[at // size]) + at % size
        places += range(first, first + mini_size)
else:
    places = [at for s in chain(start, fat) for at in range(sector(s), sector(s) + size)]
places = places[:length]
stream = bytes(data[at] for at in places)

# The property set's one section: its properties' offsets by id.
section = struct.unpack_from('<I', stream, 44)[0]
count = struct.unpack_from('<I', stream, section + 4)[0]
offsets = dict(struct.unpack_from('<II', stream, section + 8 + 8 * i) for i in range(count))
def put(pid, kind, value):
    at = section + offsets[pid]
    assert struct.unpack_from('<I', stream, at)[0] == kind, f'property {pid} is not of type {kind}'
    if kind == 30:  # a string: its length, with the NUL, then its bytes
        assert struct.unpack_from('<I', stream, at + 4)[0] == len(value), f'property {pid} is not {len(value)} bytes'
        at += 4
    for i, b in enumerate(value):
        data[places[at + 4 + i]] = b
code = lambda u: ('{%s}' % str(u).upper()).encode() + b'\0'
filetime = struct.pack('<Q', (epoch + 11644473600) * 10000000)
put(12, 64, filetime)  # created
put(13, 64, filetime)  # last saved
put(9, 30, code(uuid.UUID(int=0)))  # the package code
put(9, 30, code(uuid.uuid5(namespace, hashlib.sha256(data).hexdigest())))
open(path, 'wb').write(data)
EOF

# Both replace older ones only when both are whole.
mv -f "$stage/$name.zip" "$stage/$name.msi" "$dist/"
# shellcheck disable=SC2046 # the downloads' names, one word each
(cd "$dist" && sha256sum $(ls kodqr_*.deb kodqr-*.zip kodqr-*.msi 2>/dev/null) >.SHA256SUMS && mv .SHA256SUMS SHA256SUMS)
echo "$dist/$name.zip"
echo "$dist/$name.msi"
