#!/usr/bin/env bash
# Installs the Debian 12 packages that Kelvor needs, only those missing.
# Usage: scripts/deps.sh build|test|windows   (windows: the cross-build of the
# Windows package and its tests under wine; test includes it)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libcli11-dev librsvg2-bin
       fonts-liberation libgtest-dev libgmock-dev googletest libbenchmark-dev)
windows=(ccache g++-mingw-w64-x86-64 ninja-build dpkg-dev imagemagick librsvg2-bin nsis zip unzip wine64 xvfb)
# pdftotext (poppler-utils): the tests read the PDF reports back as text;
# lintian, desktop-file-utils and man-db check the Debian packages (deb.sh).
test=(clang clang-format libclang-rt-14-dev shellcheck poppler-utils lintian desktop-file-utils man-db
      "${windows[@]}")

case "${1:-build}" in
    build | run) need_packages "${build[@]}" ;;
    windows) need_packages "${build[@]}" "${windows[@]}" ;;
    test) need_packages "${build[@]}" "${test[@]}" ;;
    *) echo "deps.sh: unknown set $1" >&2; exit 2 ;;
esac
