#!/usr/bin/env bash
# Tests the Windows build of Kelvor under wine64 in a fresh wine prefix, on an
# Xvfb display of its own with wine's X11 driver:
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
#     sample dumps.
# Builds first with scripts/windows.sh --tests (the first run builds the cached
# qtbase for Windows).
#
# Usage: scripts/windows-test.sh [--linux-build DIR]
#   --linux-build  the Linux build holding kelvor-emulator, kelvor-cli and
#                  kelvor-sampledump (default: build)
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
for program in kelvor-emulator kelvor-cli kelvor-sampledump; do
    [ -x "$linux/$program" ] || { echo "windows-test.sh: no $linux/$program (build Linux first)" >&2; exit 2; }
done

bash "$root/scripts/windows.sh" --tests
bash "$root/scripts/deps.sh" test >/dev/null # wine64
qt=$(bash "$root/scripts/windows-qt.sh" | tail -1)
out="$root/build-windows"
tests="$out/build/tests"
pkg="$out/Kelvor-win64"

wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work=$(mktemp -d "$out/wine-run.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
link="$work/com1"
link23="$work/com23"
emulator_pid=""
xvfb_pid=""
stop_emulator() {
    if [ -n "$emulator_pid" ]; then
        kill -INT "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
        emulator_pid=""
    fi
}
cleanup() {
    stop_emulator
    "$wineserver" -k 2>>"$work/wineserver.log" || true
    "$wineserver" -w 2>>"$work/wineserver.log" || true
    [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT # a timeout still clears up

# Qt's windows need a display, wine's X11 driver on an Xvfb display of this
# run's own (with wine's null driver Qt finds no usable platform).
if ! command -v Xvfb >/dev/null && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb >/dev/null
fi
command -v Xvfb >/dev/null || { echo "windows-test.sh: no Xvfb for the window tests" >&2; exit 1; }
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "windows-test.sh: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

echo "== fresh wine prefix, COM1 -> $link, COM23 -> $link23"
"$wine64" wineboot -i >"$work/wineboot.log" 2>&1
"$wine64" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$link" /f >>"$work/wineboot.log" 2>&1
"$wine64" reg add 'HKLM\Software\Wine\Ports' /v COM23 /t REG_SZ /d "$link23" /f >>"$work/wineboot.log" 2>&1
"$wineserver" -w 2>>"$work/wineserver.log"
"$wine64" cmd /c exit >>"$work/wineboot.log" 2>&1 # the mount manager reads the mapping now
mapped=$(readlink "$WINEPREFIX/dosdevices/com1" || true)
if [ "$mapped" != "$link" ]; then
    echo "windows-test.sh: COM1 is mapped to '$mapped', not to the emulator; stopping" >&2
    exit 1
fi
mapped23=$(readlink "$WINEPREFIX/dosdevices/com23" || true)
if [ "$mapped23" != "$link23" ]; then
    echo "windows-test.sh: COM23 is mapped to '$mapped23', not to the emulator; stopping" >&2
    exit 1
fi
# Kelvor's own face instead of wine's few fonts.
cp /usr/share/fonts/truetype/liberation/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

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
run "$bin/test_app.exe" -platform windows --gtest_filter='-QtFileDialogs.*'
run "$bin/test_app.exe" -platform offscreen \
    --gtest_filter='QtFileDialogs.SaveAppendsTheExtensionAndReplacesWithoutAsking:QtFileDialogs.OpenAcceptsOnlyAnExistingFile'

# The three jobs against the emulator on COM1.
fiscal="$work/old.fp"
"$linux/kelvor-sampledump" "$fiscal" --records 2 --shifts 40 >/dev/null
"$linux/kelvor-emulator" --link "$link" --fiscal "$fiscal" >"$work/emulator.out" 2>>"$work/emulator.log" &
emulator_pid=$!
for _ in $(seq 100); do
    [ -L "$link" ] && break
    sleep 0.05
done
[ -L "$link" ] || { echo "windows-test.sh: the emulator made no pty" >&2; exit 1; }
KELVOR_TEST_COM=1 KELVOR_TEST_FISCAL="Z:${fiscal//\//\\}" run "$bin/test_jobs_com.exe" -platform windows --gtest_filter='ComJobsTest.*'
stop_emulator

# A USB adapter on COM23: the emulator again, on the pty mapped there.
"$linux/kelvor-emulator" --link "$link23" --fiscal "$fiscal" >"$work/emulator23.out" 2>>"$work/emulator.log" &
emulator_pid=$!
for _ in $(seq 100); do
    [ -L "$link23" ] && break
    sleep 0.05
done
[ -L "$link23" ] || { echo "windows-test.sh: the emulator made no pty for COM23" >&2; exit 1; }
KELVOR_TEST_COM23=1 KELVOR_TEST_FISCAL="Z:${fiscal//\//\\}" run "$bin/test_jobs_com.exe" -platform windows --gtest_filter='ComPortsAsFound.*'
stop_emulator

# Exit with OK stores the settings; wine writes its registry file once the
# wine server has ended.
run "$bin/test_jobs_com.exe" -platform windows --gtest_filter='ComJobsExit.*'
"$wineserver" -w 2>>"$work/wineserver.log"
echo "== the settings in wine's user.reg"
key=$(awk '/^\[Software\\\\OMRY\\\\Utils\\\\Kelvor\]/{on=1; next} /^\[/{on=0} on' "$WINEPREFIX/user.reg")
printf '%s\n' "$key" | grep -E '^"(BaudRate|CommN|Dir)"' || true
printf '%s\n' "$key" | grep -qx '"BaudRate"=dword:0000e100' || { echo "== FAILED: BaudRate is not REG_DWORD 57600"; status=1; }
printf '%s\n' "$key" | grep -qx '"CommN"=dword:00000002' || { echo "== FAILED: CommN is not REG_DWORD 2"; status=1; }
printf '%s\n' "$key" | grep -qE '^"Dir"="[^"]+"$' || { echo "== FAILED: Dir is not a REG_SZ text"; status=1; }

# kelvor-cli.exe convert gives the Linux program's image, byte for byte.
echo "== kelvor-cli.exe convert against the Linux kelvor-cli"
for sample in "0 0" "2 40" "5 3000"; do
    set -- $sample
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

[ $status -eq 0 ] && echo "== all Windows tests passed under wine" || echo "== Windows tests FAILED"
exit $status
