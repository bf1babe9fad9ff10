#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (KELVOR_FUZZ, with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one for SECONDS as a CTest
# test, from its seed corpus in fuzz/corpus/<target>. What a run finds (a
# crashing input) lands in BUILD_DIR/fuzz/work/<target>/artifacts.
# Usage: scripts/fuzz.sh [SECONDS] [BUILD_DIR]   (default: 60, build-fuzz)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"
use_ccache "$root"
seconds="${1:-60}"
build="${2:-$root/build-fuzz}"
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKELVOR_FUZZ=ON -DKELVOR_SANITIZE=ON -DKELVOR_TESTS=OFF \
    -DKELVOR_BENCHMARKS=OFF -DKELVOR_FUZZ_SECONDS="$seconds" "${ccache_launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_old_dump fuzz_new_image fuzz_protocol
echo "== Fuzz targets, ${seconds} s each ($build)"
ctest --test-dir "$build/fuzz" --output-on-failure -j"$jobs"
