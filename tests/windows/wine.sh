#!/usr/bin/env bash
# kodqr for Windows under Wine, in a fresh prefix set as Windows ships and in Xvfb: what the zip
# holds and imports; its program through the same end-to-end steps as on Linux at 96, 120 and
# 144 dpi, with its layout and its letters whole; its title bars asked to be dark, and a failed
# save's file named the Windows way; then the MSI installed silently, started from its
# Start-menu shortcut, saving into the user's Documents, and uninstalled.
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

# A registry value; Wine's processes then end, so that the next one reads it.
set_value() {
    timeout "$bound" "$wine" reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1 || fail "reg add $1 /v $2 failed"
    timeout "$bound" "$wineserver" -w || fail "Wine did not settle after setting $2"
}
# The prefix as Windows ships: Windows 10 22H2, build 19045 (a new prefix is Windows 7, and
# Wine's own Windows 10 is build 18362), and font smoothing with ClearType (a new prefix has
# grey smoothing, with which Tahoma loses strokes at 144 dpi).
timeout "$bound" "$wine" winecfg /v win10 >/dev/null 2>&1 || fail "winecfg /v win10 failed"
timeout "$bound" "$wine" reg delete 'HKCU\Software\Wine' /v Version /f >/dev/null 2>&1 || true # where it has one
# The build of Windows the prefix reports.
set_build() {
    local current='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
    set_value "$current" CurrentBuild REG_SZ "$1"
    set_value "$current" CurrentBuildNumber REG_SZ "$1"
}
set_build 19045
"$wine" cmd /c ver 2>/dev/null | grep -q 'Windows 10\.0\.19045' || fail "the prefix is not Windows 10 build 19045: $("$wine" cmd /c ver 2>&1)"
desktop='HKCU\Control Panel\Desktop'
set_value "$desktop" FontSmoothing REG_SZ 2
set_value "$desktop" FontSmoothingType REG_DWORD 2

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

# The ink of every row band of SHOT that holds anything but the window's colour, top to bottom,
# one line each: "top bottom left right". Widgets stand at least 10 pixels apart; the rows of one
# text, a few at most.
bands() {
    local shot=$1 width height
    read -r width height < <(identify -format '%w %h\n' "$shot")
    convert "$shot" -fill black -opaque 'rgb(43,43,43)' -fill white +opaque black -colorspace gray "$work/ink.png"
    convert "$work/ink.png" -scale "1x$height!" -compress none pgm:- | tail -n +4 | tr -s ' \n' '\n' | grep . |
        awk '$1 > 0 { if (!n || NR - 1 - bottom[n] > 4) top[++n] = NR - 1; bottom[n] = NR - 1 }
             END { for (k = 1; k <= n; k++) print top[k], bottom[k] }' |
        while read -r top bottom; do
            convert "$work/ink.png" -crop "${width}x$((bottom - top + 1))+0+$top" +repage -trim \
                -format "$top $bottom %[fx:page.x] %[fx:page.x+w-1]\n" info:
        done
}

# The window after its first text, at DPI: the label, the entry, "Generuj!", the picture and one
# "Zapisz" top to bottom, each centred; the entry 80 pixels wide, the spaces between them and
# the margins as on Linux, all scaled by DPI/96, within a pixel of rounding.
check_layout() {
    local shot=$1 dpi=$2 width height
    read -r width height < <(identify -format '%w %h\n' "$shot")
    local -a top bottom left right
    while read -r t b l r; do top+=("$t") bottom+=("$b") left+=("$l") right+=("$r"); done < <(bands "$shot")
    ((${#top[@]} == 5)) || fail "at $dpi dpi the window shows ${#top[@]} bands of widgets, not 5: $(bands "$shot" | tr '\n' ',')"
    near() { awk -v got="$2" -v want="$3" -v s="$((dpi))" 'BEGIN { d = got - want * s / 96; exit !(d >= -1 && d <= 1) }' ||
                 fail "at $dpi dpi $1 is $2 pixels, not $3 scaled by $dpi/96"; }
    # Twice the distance from the window's centre; the label's ink stands in from its box by the
    # letters' bearings, a pixel or two.
    local names=(label entry "Generuj!" picture Zapisz) slack=(6 2 2 2 2) k
    for k in 0 1 2 3 4; do
        local off=$((left[k] + right[k] + 1 - width))
        ((off >= -slack[k] && off <= slack[k])) ||
            fail "at $dpi dpi the ${names[k]} is not centred (columns ${left[k]}..${right[k]} of $width)"
    done
    near "the entry's width" $((right[1] - left[1] + 1)) 80
    near "the space from the label to the entry" $((top[1] - bottom[0] - 1)) 10
    near "the space from the entry to Generuj!" $((top[2] - bottom[1] - 1)) 10
    near "the space from Generuj! to the picture" $((top[3] - bottom[2] - 1)) 20
    near "the space from the picture to Zapisz" $((top[4] - bottom[3] - 1)) 20
    near "the space below Zapisz" $((height - 1 - bottom[4])) 50
    near "the left margin" "$(printf '%s\n' "${left[@]}" | sort -n | head -n1)" 40
    echo "ok: the layout at $dpi dpi"
}

# The ink columns of a picture, thresholded and trimmed, one line each, left to right.
ink_columns() {
    convert "$1" -colorspace gray -threshold 50% -trim +repage -negate -compress none pbm:- |
        awk 'NR == 2 { w = $1; h = $2; next }
             NR > 2 { for (i = 1; i <= NF; i++) p[n++] = $i }
             END { for (x = 0; x < w; x++) { c = ""; s = 0
                       for (y = 0; y < h; y++) { c = c p[y * w + x]; s += p[y * w + x] }
                       if (s) print c } }'
}
# Whether the text shown in CROP of SHOT at DPI has every stroke of TEXT: of the columns of ink
# of a reference drawing (FreeType's, of the prefix's Tahoma at the size of Wine's message font,
# 8 pt, which Qt takes for its widgets) at least 95% stand in the same order on screen. Letters
# the program sets a pixel further apart or touching add or merge a few columns; a lost stroke
# changes every column it crossed.
check_text() {
    local shot=$1 crop=$2 dpi=$3 text=$4 size share
    size=$(((8 * dpi + 36) / 72))
    convert "$shot" -crop "$crop" +repage "$work/text.png"
    convert -background black -fill white -font "$WINEPREFIX/drive_c/windows/Fonts/tahoma.ttf" +antialias \
        -pointsize "$size" -density 72 label:"$text" "$work/reference.png"
    share=$(awk 'FNR == 1 { f++ } f == 1 { a[++na] = $0 } f == 2 { b[++nb] = $0 }
                 END { for (i = 0; i <= na; i++) prev[i] = 0
                       for (j = 1; j <= nb; j++) { cur[0] = 0
                           for (i = 1; i <= na; i++)
                               cur[i] = a[i] == b[j] ? prev[i - 1] + 1 : (prev[i] > cur[i - 1] ? prev[i] : cur[i - 1])
                           for (i = 0; i <= na; i++) prev[i] = cur[i] }
                       print nb ? int(100 * prev[na] / nb) : 0 }' <(ink_columns "$work/text.png") <(ink_columns "$work/reference.png"))
    ((share >= 95)) || fail "at $dpi dpi '$text' has lost strokes: $share% of its columns as drawn at ${size}px"
    echo "ok: '$text' whole at $dpi dpi ($share% of its columns)"
}

# The zip's program, unpacked, through the Linux end-to-end steps at 96, 120 and 144 dpi, Wine's
# processes restarted so that they take the new X server and the new setting; then its layout
# and its texts from a screenshot taken after the first text.
# Each start first makes sure of a Wine server that outlives the program by 30 s, so that the
# test's next start finds one running: a start with standard error closed that had to bring up
# a new server, as the last one ended, failed with status 1 now and then on a busy machine. The
# server is this script's own (its TMPDIR, not the end-to-end test's), which stop_wine ends.
printf '#!/bin/sh\nexport TMPDIR=%q\n%q -p30 2>/dev/null\nexec %q %q\n' "$TMPDIR" "$wineserver" "$wine" "$app/kodqr.exe" \
    >"$work/kodqr"
chmod +x "$work/kodqr"
for dpi in 96 120 144; do
    set_value "$desktop" LogPixels REG_DWORD "$dpi"
    stop_wine
    KODQR_PROGRAM="$work/kodqr" KODQR_CLOSE_WINDOW="$close_window" KODQR_SCREENSHOT="$work/e2e-$dpi.png" \
        /usr/bin/python3 -B -m pytest -q -p no:cacheprovider -rP --tb=short \
        "$here/../e2e/test_end_to_end.py::test_end_to_end"
    stop_wine
    shot="$work/e2e-$dpi.png"
    check_layout "$shot" "$dpi"
    read -r t b l r < <(bands "$shot" | sed -n 1p)
    check_text "$shot" "$((r - l + 1))x$((b - t + 1))+$l+$t" "$dpi" "Wklej link w pole poniżej:"
    read -r t b l r < <(bands "$shot" | sed -n 3p)
    check_text "$shot" "$((r - l - 5))x$((b - t - 5))+$((l + 3))+$((t + 3))" "$dpi" "Generuj!"
done
set_value "$desktop" LogPixels REG_DWORD 96

# The label in a sans-serif font, as Wine draws Tahoma: its l's and i's single strokes a pixel
# wide; a serif font gives them feet. Counted on the label's ink, column by column.
strokes=$(convert "$work/e2e-96.png" -crop x68+0+0 +repage -colorspace gray -threshold 50% -trim +repage \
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

winvar() { "$wine" cmd /c echo "%$1%" | tr -d '\r'; }
unix() { "$wine" winepath -u "$1" | tr -d '\r'; }

# The title bar, dark whatever Windows' apps are set to, and a failed save's file named the
# Windows way. A copy of the program gets a stand-in dwmapi.dll of the test's own beside it, which
# logs each window, attribute and value asked of DWM; the stand-in answers every call that the
# copy's files import from dwmapi.dll.
cp -r "$app" "$work/logged"
x86_64-w64-mingw32-gcc-posix -std=c11 -O2 -Wall -Wextra -shared -o "$work/logged/dwmapi.dll" "$here/dwmapi_log.c"
x86_64-w64-mingw32-gcc-posix -std=c11 -O2 -Wall -Wextra -o "$work/settings_changed.exe" "$here/settings_changed.c"
exports=$(x86_64-w64-mingw32-objdump -p "$work/logged/dwmapi.dll" | sed -n '/Ordinal\/Name Pointer/,/^$/s/^.*\] //p')
while IFS= read -r -d '' pe; do
    [[ $pe == */dwmapi.dll ]] && continue
    for name in $(x86_64-w64-mingw32-objdump -p "$pe" | awk '/DLL Name:/ { dwm = tolower($3) == "dwmapi.dll"; next }
                                                              dwm && /^$/ { dwm = 0 } dwm && NF == 3 && $2 ~ /^[0-9]+$/ { print $3 }'); do
        grep -qx "$name" <<<"$exports" || fail "${pe#"$work/logged"/} imports $name, which the stand-in dwmapi.dll lacks"
    done
done < <(find "$work/logged" -iname '*.dll' -print0 -o -iname '*.exe' -print0)
log="$work/dwm.log"
export DWM_LOG
DWM_LOG=$("$wine" winepath -w "$log" | tr -d '\r')

# Whether every window the log names with TITLE was last asked for a dark title bar (TRUE for
# ATTRIBUTE, 20 unless given), and there is one.
dark() {
    awk -F'\t' -v title="$1" -v attribute="${2:-20}" '{ name[$1] = $4 } $2 == attribute { last[$1] = $3 }
        END { n = 0; for (w in name) if (name[w] == title) { n++; if (last[w] != 1) exit 1 } exit !n }' "$log"
}
both_dark() { dark 'Dozedevor EVEriv' && dark 'Błąd'; }
# Whether, after line MARK of the log, some window was asked for a light title bar.
asked_light_since() { tail -n +$(($1 + 1)) "$log" | awk -F'\t' '$2 == 20 && $3 == 0 { n++ } END { exit !n }'; }
# A folder with spaces and Polish letters, where kodqr.gif is a folder, so that Zapisz fails.
folder_name="Kody QR źdźbło żółć"
folder="$(unix "$(winvar USERPROFILE)")/$folder_name"
expected="„$(winvar USERPROFILE)\\$folder_name\\kodqr.gif”"
mkdir -p "$folder/kodqr.gif"
# The copy started there with the stand-in, and its window: $program_pid, $window.
start_logged() {
    stop_wine
    : >"$log"
    (cd "$folder" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;dwmapi=n,b" exec "$wine" "$work/logged/kodqr.exe") 2>"$work/stderr" &
    program_pid=$!
    pids+=("$program_pid")
    wait_for "the window" find_window '^Dozedevor EVEriv$'
    window=$(find_window '^Dozedevor EVEriv$')
}
personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
for light in 1 0; do
    set_value "$personalize" AppsUseLightTheme REG_DWORD "$light"
    start_logged
    dark 'Dozedevor EVEriv' || fail "shown with AppsUseLightTheme $light: the title bar is not dark: $(cat "$log")"
    paste_text "ciemny pasek tytułu"
    keys Tab space
    wait_for "the symbol" screen_reads_as "ciemny pasek tytułu"
    dark 'Dozedevor EVEriv' || fail "after Generuj! with AppsUseLightTheme $light: the title bar is not dark: $(cat "$log")"
    keys Tab space
    wait_for "the warning of the failed save" find_window '^Błąd$'
    both_dark || fail "after the warning with AppsUseLightTheme $light: a title bar is not dark: $(cat "$log")"
    # The warning's text, as Ctrl+C copies it from a message box, and standard error.
    dialog=$(find_window '^Błąd$')
    xdotool windowfocus --sync "$dialog"
    xdotool key --clearmodifiers ctrl+c
    wait_for "the warning's text naming $expected" bash -c "xclip -selection clipboard -o 2>/dev/null | grep -qF '$expected'"
    grep -qF "$expected" "$work/stderr" || fail "standard error does not name $expected: $(cat "$work/stderr")"
    if ((light == 0)); then
        # Switched to light while it runs: Qt answers Windows' message with light title bars.
        timeout "$bound" "$wine" reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d 1 /f >/dev/null 2>&1 ||
            fail "AppsUseLightTheme could not be set while the program runs"
        mark=$(wc -l <"$log")
        timeout "$bound" "$wine" "$work/settings_changed.exe" || fail "the settings change could not be sent"
        wait_for "Qt's light title bar after the change" asked_light_since "$mark"
        wait_for "dark title bars again after the switch to light" both_dark
    fi
    light_asks=$(awk -F'\t' '$2 == 20 && $3 == 0' "$log" | wc -l)
    close_program
    echo "ok: dark title bars with AppsUseLightTheme $light (Qt asked for light ones $light_asks times), the warning names $expected"
done
# On Windows 10 1903 (build 18362), which knows the attribute as 19, with apps light.
set_build 18362
start_logged
paste_text "kompilacja 18362"
keys Tab space
wait_for "the symbol on build 18362" screen_reads_as "kompilacja 18362"
dark 'Dozedevor EVEriv' 19 || fail "on build 18362 the title bar is not dark: $(cat "$log")"
close_program
set_build 19045
echo "ok: a dark title bar on build 18362, by attribute 19"

# The installer, silently, as the user: the program's files under the user's own programs, a
# Start-menu shortcut, an entry among the installed programs.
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
# The uninstaller may list the program only some time after msiexec has ended: waited for, and
# what it lists shown if it never comes.
installed_programs() { "$wine" uninstaller --list 2>&1 | tr -d '\r'; }
listed() { installed_programs | grep '|||kodqr$' >/dev/null; }
within "$bound" listed || fail "kodqr is not among the installed programs: $(installed_programs | tr '\n' ' ')"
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
! installed_programs | grep '|||kodqr' >/dev/null || fail "kodqr is still among the installed programs"
[ -f "$documents/kodqr.gif" ] || fail "uninstalling removed the user's kodqr.gif"
echo "windows: all checks passed"
