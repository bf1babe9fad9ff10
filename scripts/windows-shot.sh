#!/usr/bin/env bash
# The picture of Kelvor.exe under wine and its start time. Runs the packaged
# build-windows/Kelvor-win64/Kelvor.exe (make it with scripts/windows.sh) on an
# Xvfb display of its own in a fresh wine prefix that has the Liberation fonts:
#   1. the time from starting Kelvor.exe to its main window on screen (page 0),
#      five runs after one warm-up, each top-level window an X window;
#   2. the main window in a wine virtual desktop (which draws the frame and
#      the title bar), saved as docs/screenshots/windows-page-00.png.
#
# Usage: scripts/windows-shot.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pkg="$root/build-windows/Kelvor-win64"
[ -f "$pkg/Kelvor.exe" ] || { echo "windows-shot.sh: no $pkg/Kelvor.exe; run scripts/windows.sh" >&2; exit 2; }
for tool in Xvfb xdotool import; do
    command -v $tool >/dev/null || { echo "windows-shot.sh: needs $tool (xvfb, xdotool, imagemagick)" >&2; exit 2; }
done
. "$root/scripts/lib.sh"

work=$(mktemp -d /tmp/kelvor-shot.XXXXXX)
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    stop_wine
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work"
wine_prefix "$work/prefix"
"$wineserver" -w 2>/dev/null
exe="Z:${pkg//\//\\}\\Kelvor.exe"

# 1. Start time: from the start of Kelvor.exe to its window named "Kelvor".
echo "== start of Kelvor.exe to its first page under wine (ms)"
"$wine64" wineboot >/dev/null 2>&1 # the wine server up, as on a running desktop
times=()
for run in 0 1 2 3 4 5; do
    t0=$(date +%s%N)
    "$wine64" "$exe" >/dev/null 2>&1 &
    pid=$!
    xdotool search --sync --onlyvisible --name '^Kelvor$' >/dev/null
    t1=$(date +%s%N)
    [ $run -gt 0 ] && times+=($(((t1 - t0) / 1000000)))
    kill "$pid" 2>/dev/null || true
    "$wine64" taskkill /f /im Kelvor.exe >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
done
printf '   %s\n' "${times[*]}"
printf '   median %s ms\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)"

# 2. The main window in a framed virtual desktop.
"$wine64" explorer /desktop=Kelvor,640x520 "$exe" >/dev/null 2>&1 &
desktop=$(xdotool search --sync --onlyvisible --name 'Wine desktop' | head -1)
sleep 4
mkdir -p "$root/docs/screenshots"
import -window "$desktop" "$root/docs/screenshots/windows-page-00.png"
echo "== docs/screenshots/windows-page-00.png"
