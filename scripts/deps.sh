#!/usr/bin/env bash
# Installs the Debian 12 packages that Kelvor needs, only those missing.
# Usage: scripts/deps.sh build|test|run   (run needs only what the build needs)
set -euo pipefail

build=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
       fonts-liberation libgtest-dev libgmock-dev googletest libbenchmark-dev)
test=(clang clang-format libclang-rt-14-dev g++-mingw-w64-x86-64 wine64)

want=("${build[@]}")
case "${1:-build}" in
    test) want+=("${test[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages; run as root or install them: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
