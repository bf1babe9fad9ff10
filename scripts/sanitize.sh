#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer
# (KELVOR_SANITIZE) and runs them with CTest. The Windows back-end test under
# wine is left out (it is a MinGW program). A sanitizer report fails the test
# it came from; leak detection is on and needs no suppressions.
# Usage: scripts/sanitize.sh [BUILD_DIR]   (default: build-asan)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"
use_ccache "$root"
build="${1:-$root/build-asan}"
jobs=$(nproc)

cmake -S "$root" -B "$build" -DKELVOR_SANITIZE=ON -DKELVOR_BENCHMARKS=OFF -DKELVOR_WERROR=ON "${ccache_launcher[@]}" >/dev/null
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer ($build)"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
