#!/usr/bin/env bash
# Builds Kelvor and runs every test. Each stage ends with a line that gives
# its wall time; CTest's summary of the main build comes last.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
begin=$(date +%s)
stage "Debian packages" bash scripts/deps.sh test

# Every build compiles through ccache, its cache beside Qt's.
use_ccache "$PWD"
[ ${#ccache_launcher[@]} -eq 0 ] || ccache --zero-stats >/dev/null
jobs=$(nproc)
# shellcheck disable=SC2317 # run through stage
build_main() {
    cmake -S . -B build -DKELVOR_WERROR=ON -DKELVOR_TESTS=ON -DKELVOR_BENCHMARKS=ON "${ccache_launcher[@]}" >/dev/null
    cmake --build build -j"$jobs"
}
stage "Linux build" build_main

# Every test again under the sanitizers, and the fuzz targets for a bounded
# time; the main build's summary comes last.
status=0
stage "Formatting" bash scripts/format-check.sh || status=1
stage "Shell scripts" bash scripts/shellcheck.sh || status=1
stage "Debian packages of Kelvor" bash scripts/deb.sh build || status=1
stage "Tests under the sanitizers" bash scripts/sanitize.sh || status=1
stage "Fuzzing" bash scripts/fuzz.sh 60 || status=1

# The Windows build: the first run on a machine also builds the cached Qt for
# Windows. That build has no time limit (a stopped one goes on at the next
# run); the limit covers the tests under wine alone.
if stage "Windows build" bash scripts/windows.sh --tests; then
    stage "Windows tests under wine" timeout --kill-after=60 30m bash scripts/windows-test.sh --linux-build build || {
        echo "== the Windows tests under wine failed or ran out of time"
        status=1
    }
else
    status=1
fi

stage "Linux tests" ctest --test-dir build --output-on-failure -j"$jobs" || status=1
[ ${#ccache_launcher[@]} -eq 0 ] || ccache --show-stats | grep -E '^(Cacheable calls|  Hits|  Misses)' || true
echo "== the test command took $(($(date +%s) - begin)) s"
exit $status
