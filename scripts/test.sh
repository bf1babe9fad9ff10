#!/usr/bin/env bash
# Builds Kelvor and runs every test. Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

jobs=$(nproc)
cmake -S . -B build -DKELVOR_WERROR=ON >/dev/null
cmake --build build -j"$jobs"

cd build
ctest --output-on-failure -j"$jobs"
