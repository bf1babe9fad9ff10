#!/usr/bin/env bash
# Builds Kelvor and runs every test. Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
cmake -S . -B build -DKELVOR_WERROR=ON -DKELVOR_TESTS=ON -DKELVOR_BENCHMARKS=ON >/dev/null
cmake --build build -j"$jobs"

# Every test again under the sanitizers, and the fuzz targets for a bounded
# time; the main build's summary comes last.
status=0
bash scripts/format-check.sh || status=1
bash scripts/sanitize.sh || status=1
bash scripts/fuzz.sh 60 || status=1

# The Windows build under wine, against this build's emulator and kelvor-cli
# (the first run on a machine also builds the cached Qt for Windows).
timeout --kill-after=60 55m bash scripts/windows-test.sh --linux-build build || {
    echo "== the Windows tests under wine failed or ran out of time (exit $?)"
    status=1
}

cd build
ctest --output-on-failure -j"$jobs" || status=1
exit $status
