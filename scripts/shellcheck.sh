#!/usr/bin/env bash
# Fails when shellcheck finds a fault in one of the shell scripts of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v shellcheck >/dev/null || { echo "shellcheck.sh: shellcheck is missing" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.sh' .ci/run 2>/dev/null || find . -path ./build\* -prune -o -name '*.sh' -print)
shellcheck -x -P SCRIPTDIR "${files[@]}" && echo "== shell scripts: shellcheck finds nothing"
