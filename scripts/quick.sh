#!/usr/bin/env bash
# The quick check before a commit: builds only the programs of the unit tier
# (in-process tests: no line, no window) into build/ and runs that tier.
# About a minute with a warm compiler cache; the whole suite is scripts/test.sh.
# Usage: scripts/quick.sh [CTEST_ARGS...]   e.g. scripts/quick.sh -R Convert
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"
use_ccache "$root"
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -DKELVOR_WERROR=ON -DKELVOR_TESTS=ON "${ccache_launcher[@]}" >/dev/null
cmake --build "$root/build" -j"$jobs" --target kelvor_unit_tests
ctest --test-dir "$root/build" -L unit -j"$jobs" --output-on-failure "$@"
