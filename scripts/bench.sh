#!/usr/bin/env bash
# Builds Kelvor (Release) and runs every benchmark, printing their figures:
#   conversion and viewer fill             bench/images   (bench_images)
#   transfer cost per block, paced read    bench/link     (bench_link)
#   program start to the first page shown  bench/startup  (bench_startup, in-process
#                                          and as a whole process; kelvor-cli --help)
#   peak resident size                     bench/memory   (a whole conversion job in the
#                                          main window; kelvor-cli convert on a full dump)
# Usage: scripts/bench.sh   (build folder: $KELVOR_BENCH_BUILD, default build-release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVOR_BENCH_BUILD:-$root/build-release}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bash "$root/scripts/deps.sh" build
jobs=$(nproc)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVOR_WERROR=OFF -DKELVOR_TESTS=OFF -DKELVOR_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target bench_images bench_link bench_startup gui_job peak_rss kelvor kelvor-cli \
    kelvor-sampledump

export QT_QPA_PLATFORM=offscreen
export LANG=ru_RU.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" # never the engineer's own settings
export KELVOR_JOURNAL="$work/journal" # nor the engineer's journal

echo "== Conversion, viewer fill and report (a full old dump: 5 records, 3000 shifts)"
"$build/bench/bench_images"
echo
echo "== Transfer: software cost per block, and a paced read against the line time"
"$build/bench/bench_link"
echo
echo "== Program start to the first page shown"
"$build/bench/bench_startup"

# Wall time of a whole process, N runs: prints min and mean in ms.
wall() {
    local n=$1
    shift
    local times=()
    for _ in $(seq "$n"); do
        local t0 t1
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        times+=($(((t1 - t0) / 1000)))
    done
    printf '%s\n' "${times[@]}" | awk -v n="$n" '{ s += $1; if (min == "" || $1 < min) min = $1 }
        END { printf "min %.1f ms, mean %.1f ms over %d runs\n", min / 1000, s / n / 1000, n }'
}
startup=$(wall 20 "$build/bench/bench_startup" --once)
cli_help=$(wall 20 "$build/kelvor-cli" --help)
echo "whole process, exec to the first page shown (bench_startup --once): $startup"
echo "whole process, kelvor-cli --help: $cli_help"
echo

echo "== Peak resident size"
"$build/kelvor-sampledump" "$work/full.fp" --records 5 --shifts 3000 >/dev/null
# peak_rss prints "peak_rss_kib N wall_ms T" on stderr after the command's own output.
peak() { awk '/^peak_rss_kib/ { printf "%.1f MiB (%d KiB), wall %.0f ms\n", $2 / 1024, $2, $4 }' "$1"; }
"$build/bench/peak_rss" "$build/bench/gui_job" >"$work/gui.out" 2>"$work/gui.err" \
    || { cat "$work/gui.out" "$work/gui.err" >&2; echo "the conversion job failed" >&2; exit 1; }
cat "$work/gui.out"
"$build/bench/peak_rss" "$build/kelvor-cli" convert "$work/full.fp" "$work/full-image.fp" >/dev/null 2>"$work/cli.err" \
    || { cat "$work/cli.err" >&2; exit 1; }
[ "$(stat -c %s "$work/full-image.fp")" = 65536 ] || { echo "kelvor-cli convert made no image" >&2; exit 1; }
"$build/bench/peak_rss" "$build/kelvor-cli" --help >/dev/null 2>"$work/help.err"
echo "GUI, whole conversion job, pages 0..8 against the emulator: $(peak "$work/gui.err")"
echo "kelvor-cli convert, full dump (5 records, 3000 shifts): $(peak "$work/cli.err")"
echo "kelvor-cli --help (the floor of a process with Qt Core): $(peak "$work/help.err")"
