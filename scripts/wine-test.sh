#!/usr/bin/env bash
# Builds the serial link and its Qt-free tests for Windows (MinGW-w64, static)
# and runs them under wine64 against the register emulator on a pty mapped to
# COM1 in a fresh wine prefix.
#
# Usage: scripts/wine-test.sh [--emulator PATH] [--build DIR]
#   --emulator  the Linux kelvor-emulator program (default: build/kelvor-emulator)
#   --build     the Windows build folder (default: build-mingw)
# Exit status 0 when every test passed; 77 when the tools are missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
emulator="$root/build/kelvor-emulator"
build="$root/build-mingw"
while [ $# -gt 0 ]; do
    case "$1" in
        --emulator) emulator="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        *) echo "wine-test.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

wine64=$(command -v wine64 || true)
[ -z "$wine64" ] && [ -x /usr/lib/wine/wine64 ] && wine64=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -z "$wineserver" ] && [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver
if [ -z "$wine64" ] || [ -z "$wineserver" ] || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "wine-test.sh: needs wine64 and x86_64-w64-mingw32-g++-posix" >&2
    exit 77
fi
[ -x "$emulator" ] || { echo "wine-test.sh: no emulator program at $emulator" >&2; exit 2; }
mkdir -p "$build"
build="$(cd "$build" && pwd)"
jobs=2

# GoogleTest for Windows, built once from the Debian sources.
gtest_prefix="$build/gtest-prefix"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "== GoogleTest for MinGW"
    cmake -S /usr/src/googletest -B "$build/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=ON >"$build/gtest.log"
    cmake --build "$build/gtest-build" -j$jobs >>"$build/gtest.log"
    cmake --install "$build/gtest-build" >>"$build/gtest.log"
fi

echo "== Windows build in $build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw.cmake" -DKELVOR_LINK_ONLY=ON \
    -DKELVOR_BENCHMARKS=OFF -DKELVOR_MINGW_PREFIX="$gtest_prefix" \
    -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >"$build/configure.log"
cmake --build "$build" -j$jobs --target test_link_protocol test_link_com

work=$(mktemp -d "$build/wine-run.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
link="$work/com1"
emulator_pid=""
stop_emulator() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
        emulator_pid=""
    fi
}
cleanup() {
    stop_emulator
    "$wineserver" -k 2>>"$work/wineserver.log" || true
    "$wineserver" -w 2>>"$work/wineserver.log" || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== fresh wine prefix, COM1 -> $link"
"$wine64" wineboot -i >"$work/wineboot.log" 2>&1
"$wine64" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$link" /f >>"$work/wineboot.log" 2>&1
"$wineserver" -w 2>>"$work/wineserver.log"
"$wine64" cmd /c exit >>"$work/wineboot.log" 2>&1 # the mount manager reads the mapping now
mapped=$(readlink "$WINEPREFIX/dosdevices/com1" || true)
if [ "$mapped" != "$link" ]; then
    echo "wine-test.sh: COM1 is mapped to '$mapped', not to the emulator; stopping" >&2
    exit 1
fi

start_emulator() {
    "$emulator" --link "$link" "$@" >"$work/emulator.out" 2>>"$work/emulator.log" &
    emulator_pid=$!
    for _ in $(seq 100); do
        [ -L "$link" ] && return 0
        sleep 0.05
    done
    echo "wine-test.sh: the emulator made no pty" >&2
    exit 1
}

status=0
run() {
    echo "== wine64 $*"
    "$wine64" "$@" || status=1
}

fiscal="$work/fiscal.fp"
head -c 65536 /dev/urandom >"$fiscal"
run "$build/tests/test_link_protocol.exe"

start_emulator --fiscal "$fiscal"
KELVOR_TEST_COM=1 KELVOR_TEST_FISCAL="Z:$fiscal" run "$build/tests/test_link_com.exe" --gtest_filter='ComPort.*'
stop_emulator

start_emulator --fault status:start:21 --fault silence:start --fault status:read:2:22 --fault short:read:1:20 \
    --fault status:write:1:10 --fault hangup:read:1:5
KELVOR_TEST_COM=1 run "$build/tests/test_link_com.exe" --gtest_filter='ComFaults.*'
stop_emulator

[ $status -eq 0 ] && echo "== all Windows link tests passed" || echo "== Windows link tests FAILED"
exit $status
