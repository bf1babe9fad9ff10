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
bash scripts/shellcheck.sh || status=1
bash scripts/sanitize.sh || status=1
bash scripts/fuzz.sh 60 || status=1

# The Windows build: the first run on a machine also builds the cached Qt for
# Windows. That build has no time limit (a stopped one goes on at the next
# run); the limit covers the tests under wine alone.
if bash scripts/windows.sh --tests; then
    timeout --kill-after=60 30m bash scripts/windows-test.sh --linux-build build || {
        echo "== the Windows tests under wine failed or ran out of time (exit $?)"
        status=1
    }
else
    echo "== the Windows build failed"
    status=1
fi

cd build
ctest --output-on-failure -j"$jobs" || status=1
exit $status
