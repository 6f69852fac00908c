#!/usr/bin/env bash
# kodqr for Windows under Wine, in a fresh prefix and in Xvfb: what the zip holds and imports,
# its program through the same end-to-end steps as on Linux, then the MSI installed silently,
# started from its Start-menu shortcut, saving into the user's Documents, and uninstalled.
#
# usage: wine.sh ZIP MSI CLOSE_WINDOW
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
zip=$(realpath "$1") msi=$(realpath "$2") close_window=$(realpath "$3")
wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
bound=60   # seconds that any one condition may take; a new prefix starts slowly
source "$here/../x11_session.sh"

for tool in unzip wrestool icotool x86_64-w64-mingw32-objdump; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done
[ -x "$wine" ] || fail "wine64 is not installed"
fonts=(/usr/share/wine/fonts/*.ttf)
[ -f "${fonts[0]}" ] || fail "Wine's fonts are not installed"

# Ends every Wine process of the prefix, so that the next one starts on the current X server.
stop_wine() { "$wineserver" -k 2>/dev/null || true; }
on_cleanup() { stop_wine; }

# A prefix of the test's own, whose Documents and Desktop lead into a scratch home; Wine's server
# socket goes under TMPDIR, so into the scratch directory too. No Mono, Gecko or menu entries.
export HOME="$work/home" TMPDIR="$work/tmp" WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME" "$TMPDIR"
start_x 1280x1024
timeout "$bound" "$wine" wineboot --init 2>"$work/wineboot.log" || fail "wineboot: $(cat "$work/wineboot.log")"
timeout "$bound" "$wineserver" -w || fail "Wine did not settle after wineboot"
cp "${fonts[@]}" "$WINEPREFIX/drive_c/windows/Fonts/"
system32="$WINEPREFIX/drive_c/windows/system32"

# The zip: a folder kodqr/ with the program, the platform plugin and each DLL they import, or
# else a Windows DLL (in system32, or an API set the loader maps); the program a GUI one, with
# its version and icon.
unzip -q "$zip" -d "$work/zip"
app="$work/zip/kodqr"
[ -f "$app/kodqr.exe" ] && [ -f "$app/platforms/qwindows.dll" ] || fail "the zip lacks kodqr/kodqr.exe or its platform plugin"
has() { [ -n "$(find "$1" -maxdepth 1 -iname "$2" -print -quit)" ]; }
while IFS= read -r -d '' pe; do
    while read -r dll; do
        [[ ${dll,,} == api-ms-win-* ]] || has "$app" "$dll" || has "$system32" "$dll" || fail "${pe#"$app"/} imports $dll, neither in the zip nor Windows's"
    done < <(x86_64-w64-mingw32-objdump -p "$pe" | sed -n 's/^[[:space:]]*DLL Name: //p')
    ! x86_64-w64-mingw32-objdump -h "$pe" | grep '\.debug' >/dev/null || fail "${pe#"$app"/} is not stripped"
done < <(find "$app" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
x86_64-w64-mingw32-objdump -p "$app/kodqr.exe" | grep '^Subsystem.*Windows GUI' >/dev/null || fail "kodqr.exe is not a GUI program"
strings_of() { wrestool -x --raw --type=16 "$1" | iconv -c -f UTF-16LE -t UTF-8 | tr -s '\000-\037' '\n'; }
version=$(basename "$zip" | sed -n 's/^kodqr-\(.*\)-windows-x64\.zip$/\1/p')
for pair in "ProductName kodqr" "FileDescription Generator kodów QR" "ProductVersion $version"; do
    strings_of "$app/kodqr.exe" | grep -A1 -x "${pair%% *}" | tail -n1 | grep -qx "${pair#* }" ||
        fail "kodqr.exe's version resource lacks ${pair%% *} = ${pair#* }"
done
wrestool -x --type=14 "$app/kodqr.exe" >"$work/icon.ico"
for size in 16 32 48 256; do
    icotool -l "$work/icon.ico" | grep -- "--width=$size " >/dev/null || fail "kodqr.exe's icon has no ${size}x$size picture"
done
echo "ok: the zip's files, imports, subsystem, version and icon"

# The zip's program, unpacked, through the Linux end-to-end steps, Wine's processes restarted so
# that they take the new X server.
stop_wine
printf '#!/bin/sh\nexec %q %q\n' "$wine" "$app/kodqr.exe" >"$work/kodqr"
chmod +x "$work/kodqr"
"$here/../e2e.sh" "$work/kodqr" "$close_window" "$work/e2e.png"
stop_wine

# The label in a sans-serif font, as Wine draws Tahoma: its l's and i's single strokes a pixel
# wide; a serif font gives them feet. Counted on the label's ink, column by column.
strokes=$(convert "$work/e2e.png" -crop x68+0+0 +repage -colorspace gray -threshold 50% -trim +repage \
              -negate -compress none pbm:- | awk '
    NR == 2 { w = $1; h = $2; next }
    NR > 2 { for (i = 1; i <= NF; i++) { x = n % w; y = int(n / w); n++
                 if ($i == 1) { if (!(x in top)) top[x] = y; bottom[x] = y } } }
    END { run = 0
          for (x = 0; x <= w; x++) {
              if (x in top) { if (!run) { start = x; hi = top[x]; lo = bottom[x] } run = 1
                              if (top[x] < hi) hi = top[x]; if (bottom[x] > lo) lo = bottom[x] }
              else if (run) { run = 0; if (x - start == 1 && lo - hi + 1 >= 0.7 * h) count++ } }
          print count + 0 }')
((strokes >= 3)) || fail "the label is not in a sans-serif font (only $strokes one-pixel strokes)"
echo "ok: the label is in a sans-serif font ($strokes one-pixel strokes)"

# The installer, silently, as the user: the program's files under the user's own programs, a
# Start-menu shortcut, an entry among the installed programs.
winvar() { "$wine" cmd /c echo "%$1%" | tr -d '\r'; }
unix() { "$wine" winepath -u "$1" | tr -d '\r'; }
installed=$(unix "$(winvar LOCALAPPDATA)\\Programs\\kodqr")
shortcut=$(unix "$(winvar APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\kodqr.lnk")
documents=$(unix "$(winvar USERPROFILE)\\Documents")
msi_path=$("$wine" winepath -w "$msi" | tr -d '\r')
timeout "$bound" "$wine" msiexec /i "$msi_path" /qn || fail "msiexec /i ended with status $?"
(cd "$app" && find . -type f | sort) >"$work/zip.files"
(cd "$installed" && find . -type f | sort) >"$work/installed.files" || fail "nothing installed in $installed"
diff "$work/zip.files" "$work/installed.files" >&2 || fail "the installed files differ from the zip's"
while read -r f; do cmp -s "$app/$f" "$installed/$f" || fail "the installed $f differs from the zip's"; done <"$work/zip.files"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
icon=$(strings -el "$shortcut" | sed -n 's/.*\([A-Za-z]:\\.*\\kodqr\.ico\)$/\1/p' | grep .) || fail "the shortcut has no icon of its own"
icotool -l "$(unix "$icon")" | grep -- '--width=256 ' >/dev/null || fail "the shortcut's icon $icon is not the program's"
"$wine" uninstaller --list | tr -d '\r' | grep '|||kodqr$' >/dev/null || fail "kodqr is not among the installed programs"
echo "ok: installed, with its shortcut and icon and an entry among the installed programs"

# Started from the shortcut, it saves into the user's Documents, and ends with status 0.
stop_wine
rm -f "$documents/kodqr.gif"
"$wine" start /wait /unix "$shortcut" 2>"$work/shortcut.log" &
started=$!
wait_for "the installed program's window" find_window '^Dozedevor EVEriv$'
window=$(find_window '^Dozedevor EVEriv$')
text="Zainstalowany: zapis w Dokumentach"
paste_text "$text"
keys Return
shows() { import -window "$window" "$work/installed.png" && [ "$(zbarimg --quiet --raw -Sbinary "$work/installed.png")" == "$text" ]; }
wait_for "the installed program's symbol" shows
keys Tab Tab space
saved() { [ "$(zbarimg --quiet --raw -Sbinary "$documents/kodqr.gif")" == "$text" ]; }
wait_for "kodqr.gif in Documents" saved
[ -z "$(find "$installed" -iname kodqr.gif)" ] || fail "kodqr.gif went into the program's folder"
"$close_window" "$window"
status=0
timeout "$bound" tail --pid="$started" -f /dev/null || fail "the installed program did not end"
wait "$started" || status=$?
((status == 0)) || fail "the installed program ended with status $status: $(cat "$work/shortcut.log")"
echo "ok: started from the shortcut, saved into Documents"

# Uninstalled silently: the program, its shortcut and its entry go; the user's picture stays.
stop_wine
timeout "$bound" "$wine" msiexec /x "$msi_path" /qn || fail "msiexec /x ended with status $?"
[ ! -e "$installed" ] || fail "left after uninstalling: $(find "$installed")"
[ ! -e "$shortcut" ] || fail "the shortcut is left after uninstalling"
! "$wine" uninstaller --list | grep '|||kodqr' >/dev/null || fail "kodqr is still among the installed programs"
[ -f "$documents/kodqr.gif" ] || fail "uninstalling removed the user's kodqr.gif"
echo "windows: all checks passed"
