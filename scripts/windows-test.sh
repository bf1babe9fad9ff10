#!/usr/bin/env bash
# Tests the Windows build of Kelvor under wine64 in a fresh wine prefix, on an
# Xvfb display of its own with wine's X11 driver:
#   - the byte buffer, the file layer and the serial link alone: the protocol
#     in memory, COM1 against a fault-free register and one with faults;
#   - the window test programs (main window walk, stored settings in the
#     registry, native file dialogs, viewer, progress window) on Qt's windows
#     platform, and Qt's own file dialogs on the offscreen platform;
#   - the three jobs through Kelvor's serial exchange against the Linux
#     register emulator on a pseudo-terminal mapped to COM1;
#   - a USB adapter on COM23 (a SERIALCOMM value the test sets, the emulator
#     behind it): listed by kelvor-cli.exe ports and the settings window,
#     chosen, used for a read and stored as CommN REG_DWORD 23;
#   - the registry after Exit with OK, read from wine's user.reg;
#   - kelvor-cli.exe convert against the Linux kelvor-cli, byte for byte, on
#     sample dumps;
#   - the package: version resource (with the copyright), icon and manifest
#     of both programs (windres), the licences and README.txt in the zip, kelvor-cli.exe's Russian in a
#     pipe and in a console at code page 866, kelvor-cli.exe --version;
#   - no HKEY_CURRENT_USER\Software\QtProject after the file dialogs;
#   - the installer: a silent install for this user, the installed Kelvor.exe
#     started, the uninstaller, which keeps the journal;
#   - kelvor-cli.exe read (with its exchange log), write, journal and convert
#     with Cyrillic folders and names, in a profile whose name is Cyrillic.
# Builds first with scripts/windows.sh --tests (the first run builds the cached
# qtbase for Windows).
#
# Usage: scripts/windows-test.sh [--linux-build DIR]
#   --linux-build  the Linux build holding kelvor-emulator, kelvor-cli,
#                  kelvor-sampledump and kelvor-golden (default: build)
# Exit status 0 when every check passed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="$root/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --linux-build) linux="$(cd "$2" && pwd)"; shift 2 ;;
        *) echo "windows-test.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
for program in kelvor-emulator kelvor-cli kelvor-sampledump kelvor-golden; do
    [ -x "$linux/$program" ] || { echo "windows-test.sh: no $linux/$program (build Linux first)" >&2; exit 2; }
done

. "$root/scripts/lib.sh"
bash "$root/scripts/windows.sh" --tests
qt=$(bash "$root/scripts/windows-qt.sh" | tail -1)
out="$root/build-windows"
tests="$out/build/tests"
pkg="$out/Kelvor-win64"

work=$(mktemp -d "$out/wine-run.XXXXXX")
link="$work/com1"
link23="$work/com23"
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    stop_emulator
    stop_wine
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT # a timeout still clears up

# Qt's windows need a display, wine's X11 driver on an Xvfb display of this
# run's own (with wine's null driver Qt finds no usable platform).
start_xvfb "$work"
echo "== fresh wine prefix, COM1 -> $link, COM23 -> $link23"
wine_prefix "$work/prefix" "COM1=$link" "COM23=$link23"

# The test programs run from a copy of the package, as Kelvor.exe does: Qt
# finds its platform plugins next to the program (a QT_PLUGIN_PATH of Z:
# paths found none, and Qt then waits on its error message box for ever).
# Qt6Test and the offscreen platform come from the cached Qt. The platform is
# named with -platform: QT_QPA_PLATFORM set here does not reach the program.
bin="$work/bin"
cp -r "$pkg" "$bin"
cp "$qt/bin/Qt6Test.dll" "$bin/"
cp "$qt/plugins/platforms/qoffscreen.dll" "$bin/platforms/"
cp "$tests"/test_*.exe "$bin/"
export LANG=ru_RU.UTF-8

status=0
run() {
    echo "== wine64 $(basename "$1") ${*:2}"
    timeout 900 "$wine64" "$@" || { echo "== FAILED: $(basename "$1") ${*:2}"; status=1; }
}

run "$bin/test_viewer.exe" -platform windows
run "$bin/test_progress.exe" -platform windows
# On the windows platform the prompts open the native file dialogs
# (WindowsPlatform.NativeSaveDialog drives them); Qt's own dialogs, which the
# QtFileDialogs tests drive, are shown on the offscreen platform. There
# QtFileDialogs.ShowTheirColumnsWhole cannot pass under wine: Qt's offscreen
# platform for Windows finds no fonts there and measures the list a pixel
# short; Kelvor on Windows never shows Qt's own dialog.
# The loss report window saves "потери.txt": a Cyrillic file name, which wine
# maps only through a locale that exists here (with ru_RU.UTF-8 missing the
# file cannot be made and the window says "Cannot create file").
run "$bin/test_app.exe" -platform windows --gtest_filter='-QtFileDialogs.*:WindowsPlatform.TheReportWindow*'
LANG=C.UTF-8 run "$bin/test_app.exe" -platform windows --gtest_filter='WindowsPlatform.TheReportWindow*'
run "$bin/test_app.exe" -platform offscreen \
    --gtest_filter='QtFileDialogs.SaveAppendsTheExtensionAndReplacesWithoutAsking:QtFileDialogs.OpenAcceptsOnlyAnExistingFile:QtFileDialogs.LeaveNoStateOfTheirOwn:QtFileDialogs.TheReportDialogKeepsTheTypedExtension'
LANG=C.UTF-8 run "$bin/test_app.exe" -platform offscreen \
    --gtest_filter='QtFileDialogs.TheReportWindowShowsItsWholeTextAndSavesIt'

# The three jobs against the emulator on COM1, which holds the golden old
# dump (tests/data): the window's image is compared with the golden image.
fiscal="$work/old.fp"
"$linux/kelvor-golden" old "$fiscal"
start_emulator "$linux/kelvor-emulator" "$link" "$work/emulator" --fiscal "$fiscal" --clear-when "$work/clear"
KELVOR_TEST_COM=1 KELVOR_TEST_FISCAL="Z:${fiscal//\//\\}" KELVOR_TEST_CLEAR="Z:${work//\//\\}\\clear" \
    run "$bin/test_jobs.exe" -platform windows --gtest_filter='Line/LineJobsTest.*'
stop_emulator

# A USB adapter on COM23: the emulator again, on the pty mapped there.
start_emulator "$linux/kelvor-emulator" "$link23" "$work/emulator23" --fiscal "$fiscal"
KELVOR_TEST_COM23=1 KELVOR_TEST_FISCAL="Z:${fiscal//\//\\}" run "$bin/test_jobs.exe" -platform windows --gtest_filter='ComPortsAsFound.*'
stop_emulator

# The serial link alone: the in-memory protocol, then COM1 against a
# fault-free register and against one that answers with the faults the test
# lists, one per exchange.
# wine maps file names through the locale: Cyrillic names need a UTF-8 one
# that exists here (ru_RU.UTF-8 may not be generated).
LANG=C.UTF-8 run "$bin/test_core.exe"
LANG=C.UTF-8 run "$bin/test_fileio.exe"
run "$bin/test_link_protocol.exe"
random="$work/random.fp"
head -c 65536 /dev/urandom >"$random"
start_emulator "$linux/kelvor-emulator" "$link" "$work/emulator" --fiscal "$random"
KELVOR_TEST_COM=1 KELVOR_TEST_FISCAL="Z:$random" run "$bin/test_link_com.exe" --gtest_filter='ComPort.*'
stop_emulator
start_emulator "$linux/kelvor-emulator" "$link" "$work/emulator" --fault status:start:21 --fault silence:start \
    --fault status:read:2:22 --fault short:read:1:20 --fault status:write:1:10 --fault hangup:read:1:5
KELVOR_TEST_COM=1 run "$bin/test_link_com.exe" --gtest_filter='ComFaults.*'
stop_emulator
start_emulator "$linux/kelvor-emulator" "$link" "$work/emulator" --fault stall:start:2000 --fault stall:write:1
KELVOR_TEST_COM=1 run "$bin/test_link_com.exe" --gtest_filter='ComStall.*'
stop_emulator
# A read in the window on a line that stalls after the start: three times for
# 1.5 s (Отмена, Escape, a stop signal), then for good (left alone).
start_emulator "$linux/kelvor-emulator" "$link" "$work/emulator" --fiscal "$fiscal" --fault stall:start:1500 \
    --fault stall:start:1500 --fault stall:start:1500 --fault stall:start
KELVOR_TEST_COM=1 KELVOR_TEST_FISCAL="Z:${fiscal//\//\\}" KELVOR_TEST_STALL=1 \
    run "$bin/test_jobs.exe" -platform windows --gtest_filter='ComStall.*'
stop_emulator

# Exit with OK stores the settings; wine writes its registry file once the
# wine server has ended.
run "$bin/test_jobs.exe" -platform windows --gtest_filter='ComJobsExit.*'
"$wineserver" -w 2>>"$WINEPREFIX.wineserver.log"
echo "== the settings in wine's user.reg"
key=$(awk '/^\[Software\\\\OMRY\\\\Utils\\\\Kelvor\]/{on=1; next} /^\[/{on=0} on' "$WINEPREFIX/user.reg")
printf '%s\n' "$key" | grep -E '^"(BaudRate|CommN|Dir)"' || true
printf '%s\n' "$key" | grep -qx '"BaudRate"=dword:0000e100' || { echo "== FAILED: BaudRate is not REG_DWORD 57600"; status=1; }
printf '%s\n' "$key" | grep -qx '"CommN"=dword:00000002' || { echo "== FAILED: CommN is not REG_DWORD 2"; status=1; }
printf '%s\n' "$key" | grep -qE '^"Dir"="[^"]+"$' || { echo "== FAILED: Dir is not a REG_SZ text"; status=1; }
# Qt's file dialogs (native and Qt's own, used above) kept nothing of theirs.
if grep -q '^\[Software\\\\QtProject' "$WINEPREFIX/user.reg"; then
    echo "== FAILED: Qt's file dialog wrote HKEY_CURRENT_USER\\Software\\QtProject:"
    grep -A4 '^\[Software\\\\QtProject' "$WINEPREFIX/user.reg" | head -20
    status=1
else
    echo "   no HKEY_CURRENT_USER\\Software\\QtProject key"
fi
if grep -q '^\[Software\\\\OMRY\\\\Utils\\\\Kelvor\\\\QtDialogState' "$WINEPREFIX/user.reg"; then
    echo "== FAILED: the dialog's state was left in Kelvor's key"
    status=1
fi

# kelvor-cli.exe convert gives the Linux program's image, byte for byte.
echo "== kelvor-cli.exe convert against the Linux kelvor-cli"
for sample in "0 0" "2 40" "5 3000"; do
    read -r records shifts <<<"$sample"
    set -- "$records" "$shifts"
    dump="$work/s-$1-$2.fp"
    "$linux/kelvor-sampledump" "$dump" --records "$1" --shifts "$2" >/dev/null
    # (its journal kept here, never in the engineer's)
    KELVOR_JOURNAL="$work/linux-journal" "$linux/kelvor-cli" convert "$dump" "$work/linux.fp" >/dev/null
    rm -f "$work/windows.fp"
    "$wine64" "$pkg/kelvor-cli.exe" convert "Z:${dump//\//\\}" "Z:${work//\//\\}\\windows.fp" >/dev/null ||
        { echo "== FAILED: kelvor-cli.exe convert, $1 records, $2 shifts"; status=1; continue; }
    if cmp -s "$work/linux.fp" "$work/windows.fp"; then
        echo "   $1 records, $2 shifts: the same $(stat -c %s "$work/windows.fp") bytes"
    else
        echo "== FAILED: kelvor-cli.exe convert differs, $1 records, $2 shifts"
        status=1
    fi
done

# Each image built is also in the journal, under %LOCALAPPDATA%.
echo "== the journal of kelvor-cli.exe"
journal="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/OMRY/Kelvor/journal"
images=("$journal"/*_fp_image*.fp)
kept=0
for entry in "${images[@]}"; do
    cmp -s "$entry" "$work/windows.fp" && kept=1
done
if [ -e "${images[0]}" ] && [ ${#images[@]} -eq 3 ] && [ $kept -eq 1 ]; then
    echo "   3 images kept in AppData\\Local\\OMRY\\Kelvor\\journal, the last one byte for byte"
else
    echo "== FAILED: the journal in $journal holds ${#images[@]} images (3 expected, the last one equal)"
    status=1
fi

# A Linux path as wine's Z: drive names it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# kelvor-cli.exe converts the golden old dump into the golden image.
echo "== kelvor-cli.exe convert of the golden dump"
"$linux/kelvor-golden" old "$work/golden-old.fp"
"$linux/kelvor-golden" new "$work/golden-new.fp"
rm -f "$work/golden.fp"
if "$wine64" "$pkg/kelvor-cli.exe" convert "$(winpath "$work/golden-old.fp")" "$(winpath "$work/golden.fp")" >/dev/null &&
    cmp -s "$work/golden.fp" "$work/golden-new.fp"; then
    echo "   the golden image, byte for byte"
else
    echo "== FAILED: kelvor-cli.exe convert of the golden dump is not the golden image"
    status=1
fi

# Both programs carry their version resource and manifest, read back from the
# built files with windres (the .res holds the manifest's bytes as they are).
echo "== version resource and manifest of Kelvor.exe and kelvor-cli.exe"
version=$(sed -n 's/^project(Kelvor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
for exe in Kelvor.exe kelvor-cli.exe; do
    rc="$work/${exe%.exe}.rc"
    res="$work/${exe%.exe}.res"
    if ! x86_64-w64-mingw32-windres -i "$pkg/$exe" -O rc -o "$rc" ||
        ! x86_64-w64-mingw32-windres -i "$pkg/$exe" -O res -o "$res"; then
        echo "== FAILED: windres cannot read the resources of $exe"
        status=1
        continue
    fi
    for value in "\"ProductName\", \"Kelvor\"" "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
        "\"OriginalFilename\", \"$exe\"" "\"FileDescription\", L\"Kelvor: "; do
        grep -qF "VALUE $value" "$rc" || { echo "== FAILED: $exe has no VALUE $value"; status=1; }
    done
    grep -qE '^ *FILEVERSION [0-9]+, [0-9]+, [0-9]+, [0-9]+$' "$rc" || { echo "== FAILED: $exe has no FILEVERSION"; status=1; }
    grep -qE '^ *VALUE "LegalCopyright", L"\\251 2026-2027 Kelvor developers\. ' "$rc" ||
        { echo "== FAILED: $exe has no LegalCopyright of Kelvor developers"; status=1; }
    grep -q '^"IDI_ICON1" 14 /\* RT_GROUP_ICON \*/' "$rc" || { echo "== FAILED: $exe has no icon"; status=1; }
    grep -q '^1 24 /\* RT_MANIFEST \*/' "$rc" || { echo "== FAILED: $exe has no manifest"; status=1; }
    for part in '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
        '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' '>PerMonitorV2</dpiAwareness>' \
        '>true/pm</dpiAware>'; do
        grep -qaF "$part" "$res" || { echo "== FAILED: the manifest of $exe lacks $part"; status=1; }
    done
    echo "   $exe: $(grep -F '"FileVersion"' "$rc" | sed 's/^ *//'), LegalCopyright, icon, manifest for Windows 10/11, asInvoker, PerMonitorV2"
done

# The licences and README.txt in the zip.
zip="$out/Kelvor-$version-win64.zip"
echo "== licences and README.txt in ${zip##*/}"
listing=$(unzip -Z1 "$zip")
for file in THIRD-PARTY.txt README.txt LICENSE.txt licenses/Qt-copyright.txt licenses/LGPL-3.txt licenses/GPL-3.txt \
    licenses/GCC-runtime-copyright.txt licenses/mingw-w64-copyright.txt; do
    grep -qx "Kelvor-win64/$file" <<<"$listing" || { echo "== FAILED: the zip lacks $file"; status=1; }
done
notice=$(unzip -p "$zip" Kelvor-win64/THIRD-PARTY.txt)
if ! grep -q "^Qt 6\.[0-9.]* (Qt6Core.dll" <<<"$notice" || ! grep -q "qt6-base" <<<"$notice"; then
    echo "== FAILED: THIRD-PARTY.txt does not name Qt's version and source"
    status=1
fi
unzip -p "$zip" Kelvor-win64/licenses/LGPL-3.txt | grep -q "GNU LESSER GENERAL PUBLIC LICENSE" ||
    { echo "== FAILED: licenses/LGPL-3.txt is not the LGPL"; status=1; }
unzip -p "$zip" Kelvor-win64/LICENSE.txt | grep -q "Copyright (c) 2026-2027 Kelvor developers" ||
    { echo "== FAILED: LICENSE.txt is not Kelvor's MIT licence"; status=1; }
readme=$(unzip -p "$zip" Kelvor-win64/README.txt)
for said in "COM1-COM255" '%LOCALAPPDATA%\OMRY\Kelvor\journal' "Как отменить запись" "Незаконченная конвертация" \
    "Windows 10 или Windows 11" "Latency Timer" "kelvor-cli.exe" "Kelvor.exe" "kelvor-cli.exe find" "Найти ККМ" \
    "Как удалить журнал" "SmartScreen" "Kelvor-$version-win64-setup.exe /S"; do
    grep -qF "$said" <<<"$readme" || { echo "== FAILED: README.txt does not say $said"; status=1; }
done
echo "   $(grep -c '^Kelvor-win64/licenses/' <<<"$listing") licence files, THIRD-PARTY.txt: $(grep -o '^Qt 6[0-9.]*' <<<"$notice")"

# kelvor-cli.exe's Russian: a pipe gets UTF-8; a console at code page 866 (a
# Russian cmd window) gets it through WriteConsoleW and shows it right. wine's
# console runs on the pseudo-terminal that script gives it and writes UTF-8
# there; bytes written as they are would be read as code page 866.
echo "== kelvor-cli.exe's Russian in a pipe and in a console at code page 866"
printf 'not a dump' >"$work/bad.fp"
expected="Считанная прошивка имеет несоответствующий формат!"
piped=$("$wine64" "$pkg/kelvor-cli.exe" info "Z:${work//\//\\}\\bad.fp" 2>&1 >/dev/null | tr -d '\r' || true)
grep -qF "$expected" <<<"$piped" || { echo "== FAILED: kelvor-cli.exe into a pipe: $piped"; status=1; }
console=$(LANG=C.UTF-8 script -qec "\"$wine64\" cmd /c \"chcp 866 >nul & $(winpath "$pkg/kelvor-cli.exe") info $(winpath "$work/bad.fp")\"" /dev/null 2>&1 |
    tr -d '\r' | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' || true)
if grep -qF "$expected" <<<"$console"; then
    echo "   the message reads right in the pipe (UTF-8) and in the console at code page 866"
else
    echo "== FAILED: kelvor-cli.exe in a console at code page 866: $console"
    status=1
fi
version_out=$("$wine64" "$pkg/kelvor-cli.exe" --version | tr -d '\r')
if ! grep -qx "kelvor-cli $version" <<<"$version_out" || ! grep -qx 'Qt 6\.[0-9]*\.[0-9]*' <<<"$version_out"; then
    echo "== FAILED: kelvor-cli.exe --version says '$version_out'"
    status=1
fi

# The installer, as an engineer without administrator rights runs it:
# silently (/S), then the installed Kelvor.exe is started and shows its
# window, and the uninstaller removes what was installed and keeps the
# journal (kelvor-cli.exe filled it above).
setup="$out/Kelvor-$version-win64-setup.exe"
echo "== ${setup##*/} under wine: install, start, uninstall"
profile="$WINEPREFIX/drive_c/users/$(id -un)"
installed="$profile/AppData/Local/Programs/Kelvor"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kelvor.lnk"
uninstall_key='^\[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Kelvor\]'
journal_before=$(find "$journal" -type f | wc -l)
"$wine64" "$setup" /S >>"$work/setup.log" 2>&1 || { echo "== FAILED: the installer ended with $?"; status=1; }
"$wineserver" -w 2>>"$WINEPREFIX.wineserver.log"
for file in Kelvor.exe kelvor-cli.exe uninstall.exe Qt6Core.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    README.txt LICENSE.txt THIRD-PARTY.txt licenses/LGPL-3.txt; do
    [ -f "$installed/$file" ] || { echo "== FAILED: the installer put no $file into AppData\\Local\\Programs\\Kelvor"; status=1; }
done
[ -f "$shortcut" ] || { echo "== FAILED: no Start-menu shortcut Kelvor.lnk"; status=1; }
# (the pattern through the environment: awk -v would take its backslashes as escapes)
entry=$(key="$uninstall_key" awk '$0 ~ ENVIRON["key"] {on=1; next} /^\[/{on=0} on' "$WINEPREFIX/user.reg")
for value in "\"DisplayName\"=\"Kelvor $version\"" "\"DisplayVersion\"=\"$version\"" "\"Publisher\"=\"Kelvor developers\""; do
    grep -qxF "$value" <<<"$entry" || { echo "== FAILED: the uninstall key lacks $value"; status=1; }
done
grep -q '^"UninstallString"=".*\\\\AppData\\\\Local\\\\Programs\\\\Kelvor\\\\uninstall.exe' <<<"$entry" ||
    { echo "== FAILED: the uninstall key names no uninstaller in AppData\\Local\\Programs\\Kelvor"; status=1; }
if grep -qi 'kelvor' "$WINEPREFIX/system.reg" || [ -e "$WINEPREFIX/drive_c/Program Files/Kelvor" ]; then
    echo "== FAILED: the installer wrote for all users (HKEY_LOCAL_MACHINE or Program Files)"
    status=1
fi
"$wine64" "$installed/Kelvor.exe" >>"$work/installed-kelvor.log" 2>&1 &
kelvor_pid=$!
shown=0
for _ in $(seq 60); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Kelvor": ("kelvor.exe"'; then
        shown=1
        break
    fi
    sleep 0.5
done
[ $shown -eq 1 ] || { echo "== FAILED: the installed Kelvor.exe showed no window"; status=1; }
import -window root "$out/installed-kelvor.png" 2>/dev/null || true
kill "$kelvor_pid" 2>/dev/null || true
wait "$kelvor_pid" 2>/dev/null || true
installed_version=$("$wine64" "$installed/kelvor-cli.exe" --version | tr -d '\r' | head -1)
[ "$installed_version" = "kelvor-cli $version" ] || { echo "== FAILED: the installed kelvor-cli.exe says '$installed_version'"; status=1; }
"$wineserver" -k 2>>"$WINEPREFIX.wineserver.log" || true
"$wine64" "$installed/uninstall.exe" /S >>"$work/setup.log" 2>&1 || { echo "== FAILED: the uninstaller ended with $?"; status=1; }
"$wineserver" -w 2>>"$WINEPREFIX.wineserver.log" # the uninstaller goes on from a copy of itself
[ ! -e "$installed" ] || { echo "== FAILED: the uninstaller left $(find "$installed" | head -5)"; status=1; }
[ ! -e "$shortcut" ] || { echo "== FAILED: the uninstaller left the shortcut"; status=1; }
! grep -q "$uninstall_key" "$WINEPREFIX/user.reg" || { echo "== FAILED: the uninstaller left the uninstall key"; status=1; }
journal_after=$(find "$journal" -type f | wc -l)
if [ "$journal_before" -gt 0 ] && [ "$journal_after" -eq "$journal_before" ]; then
    echo "   installed for this user alone (shortcut, uninstall key $version), Kelvor.exe showed its window;"
    echo "   uninstalled: files, shortcut and key gone, the journal's $journal_after files kept"
else
    echo "== FAILED: the journal held $journal_before files before the uninstaller and $journal_after after"
    status=1
fi

# kelvor-cli.exe takes its arguments as the system holds them (UTF-16),
# whatever the code page: it reads into, writes from and converts files in
# Cyrillic folders, and in a profile whose name is Cyrillic it keeps the
# journal there and undoes a write from the copy the journal names, as
# README.txt tells. wine takes the profile from HKCU\Volatile Environment; the
# prefix's own values come back afterwards.
echo "== kelvor-cli.exe with Cyrillic names in the paths and the profile"
cyrillic="$work/Дампы/Касса №1"
mkdir -p "$cyrillic" "$WINEPREFIX/drive_c/users/Кассир/AppData/Local"
head -c 4096 /dev/urandom >"$work/settings.fl"
head -c 4096 /dev/urandom >"$cyrillic/новые настройки.fl"
"$linux/kelvor-sampledump" "$cyrillic/старая память.fp" --records 2 --shifts 5 >/dev/null
KELVOR_JOURNAL="$work/linux-journal" "$linux/kelvor-cli" convert "$cyrillic/старая память.fp" "$work/linux-cyr.fp" >/dev/null
volatile='HKCU\Volatile Environment'
own_local=$("$wine64" reg query "$volatile" /v LOCALAPPDATA | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
own_profile=$("$wine64" reg query "$volatile" /v USERPROFILE | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
LANG=C.UTF-8 "$wine64" reg add "$volatile" /v LOCALAPPDATA /t REG_SZ /d 'C:\users\Кассир\AppData\Local' /f >/dev/null
LANG=C.UTF-8 "$wine64" reg add "$volatile" /v USERPROFILE /t REG_SZ /d 'C:\users\Кассир' /f >/dev/null
cli_ru() { LANG=C.UTF-8 "$wine64" "$pkg/kelvor-cli.exe" "$@" 2>&1 | tr -d '\r'; }
start_emulator "$linux/kelvor-emulator" "$link" "$work/emulator-ru" --settings "$work/settings.fl"
# The exchange log (KELVOR_TRACE) goes to a Cyrillic path too: its name is
# read in UTF-16 and opened by it.
said=$(KELVOR_TRACE="$(winpath "$cyrillic/обмен.log")" cli_ru read -p COM1 -b 115200 -m fl "$(winpath "$cyrillic/настройки.fl")")
sum=$(sha256sum <"$work/settings.fl" | cut -d' ' -f1)
if cmp -s "$work/settings.fl" "$cyrillic/настройки.fl" &&
    grep -qxF "Считано 4096 байт → $(winpath "$cyrillic/настройки.fl"), SHA-256 $sum" <<<"$said"; then
    echo "   read into $(winpath "$cyrillic/настройки.fl")"
else
    echo "== FAILED: kelvor-cli.exe read into a Cyrillic path: $said"
    status=1
fi
if grep -qF 'open \\.\COM1' "$cyrillic/обмен.log" 2>/dev/null && ! grep -qF KELVOR_TRACE <<<"$said"; then
    echo "   the exchange logged in $(winpath "$cyrillic/обмен.log")"
else
    echo "== FAILED: KELVOR_TRACE with a Cyrillic path: $said"
    status=1
fi
said=$(cli_ru write -p COM1 -b 115200 -m fl "$(winpath "$cyrillic/новые настройки.fl")")
grep -qF "Запись проверена: 4096 байт совпадают" <<<"$said" ||
    { echo "== FAILED: kelvor-cli.exe write from a Cyrillic path: $said"; status=1; }
russian_journal="$WINEPREFIX/drive_c/users/Кассир/AppData/Local/OMRY/Kelvor/journal"
before=$(find "$russian_journal" -name '*_fl_beforewrite.fl' 2>/dev/null | sort | tail -1)
listed=$(cli_ru journal)
if [ -n "$before" ] && cmp -s "$before" "$work/settings.fl" &&
    grep -qF "Журнал: C:\\users\\Кассир\\AppData\\Local\\OMRY\\Kelvor\\journal" <<<"$listed" &&
    grep -qF "$(basename "$before")" <<<"$listed"; then
    # The undo: the copy before the write goes back, named by its path in the profile.
    said=$(cli_ru write -p COM1 -b 115200 -m fl "C:\\users\\Кассир\\AppData\\Local\\OMRY\\Kelvor\\journal\\$(basename "$before")")
    cli_ru read -p COM1 -b 115200 -m fl "$(winpath "$work/undone.fl")" >/dev/null
    if grep -qF "Запись проверена: 4096 байт совпадают" <<<"$said" && cmp -s "$work/undone.fl" "$work/settings.fl"; then
        echo "   written from $(winpath "$cyrillic/новые настройки.fl"), undone from the journal in C:\\users\\Кассир"
    else
        echo "== FAILED: kelvor-cli.exe write from the journal in a Cyrillic profile: $said"
        status=1
    fi
else
    echo "== FAILED: no copy before the write in the journal of C:\\users\\Кассир: $listed"
    status=1
fi
stop_emulator
said=$(cli_ru convert "$(winpath "$cyrillic/старая память.fp")" "$(winpath "$cyrillic/новый образ.fp")")
if cmp -s "$work/linux-cyr.fp" "$cyrillic/новый образ.fp"; then
    echo "   converted $(winpath "$cyrillic/старая память.fp") byte for byte as on Linux"
else
    echo "== FAILED: kelvor-cli.exe convert between Cyrillic paths: $said"
    status=1
fi
"$wine64" reg add "$volatile" /v LOCALAPPDATA /t REG_SZ /d "$own_local" /f >/dev/null
"$wine64" reg add "$volatile" /v USERPROFILE /t REG_SZ /d "$own_profile" /f >/dev/null

[ $status -eq 0 ] && echo "== all Windows tests passed under wine" || echo "== Windows tests FAILED"
exit $status
