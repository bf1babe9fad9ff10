#!/usr/bin/env bash
# Builds Qt's base module (Core, Gui, Widgets, Test, the qwindows and offscreen
# platform plugins, the Windows styles) for 64-bit Windows from Debian 12's own
# qt6-base source, once, into a cache folder outside the work tree. Later runs
# find the cached prefix and return at once.
#
# A build that was stopped (a time-out, a reboot, Ctrl+C) goes on where it
# stopped at the next run: the build folder is kept, and configured again only
# when the key (Qt's version, the configure line, the toolchain) changes, which
# gives a folder of its own. Two runs at once wait for each other.
#
# Usage: scripts/windows-qt.sh          prints the prefix on its last line
# Environment: KELVOR_CACHE (default /var/cache/kelvor)
# Needs root the first time (apt-get). Time: see README (Windows).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib.sh"
cache="${KELVOR_CACHE:-/var/cache/kelvor}"

# Only what Kelvor's windows use: no image format beyond the built-in PNG, no
# Direct2D plugin (never shipped; -no-feature-direct2d would break the link of
# qwindows.dll), none of the widgets the windows never show. The vista style
# needs the spin box, input dialog and tab bar and widget; the guide behind F1
# needs the text browser; the CBOR stream classes, tool bar, menu bar and main
# window cannot be dropped in this Qt.
options=(-release -shared -nomake tests -nomake examples -no-dbus -no-opengl -no-icu -no-zstd -no-vulkan
         -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -no-gif -no-ico -qt-freetype -qt-harfbuzz -qt-doubleconversion
         -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-concurrent
         -no-feature-xml -no-feature-tabletevent -no-feature-direct2d1_1
         -no-feature-graphicsview -no-feature-undocommand -no-feature-undostack -no-feature-undogroup
         -no-feature-undoview -no-feature-calendarwidget -no-feature-datetimeedit -no-feature-wizard
         -no-feature-mdiarea -no-feature-dockwidget -no-feature-fontdialog -no-feature-colordialog
         -no-feature-lcdnumber -no-feature-dial -no-feature-keysequenceedit -no-feature-fontcombobox
         -no-feature-splashscreen -no-feature-textodfwriter)
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [ -z "$qt_version" ]; then
    bash "$root/scripts/deps.sh" build >&2
    qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
fi
key=$(printf '%s\n' "$qt_version" "${options[@]}" "$(cat "$root/cmake/qt-windows-toolchain.cmake")" | sha256sum | cut -c1-12)
prefix="$cache/qt-${qt_version%%+*}-mingw64-$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/.lock-$key"
if ! flock -n 9; then
    echo "== another run is building Qt for Windows into $prefix; waiting for it" >&2
    flock 9
fi
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

need_packages g++-mingw-w64-x86-64 ninja-build dpkg-dev qt6-base-dev qt6-base-dev-tools >&2
src_list=/etc/apt/sources.list.d/kelvor-qt-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    [ "$(id -u)" -eq 0 ] || { echo "windows-qt.sh: run as root the first time (apt-get)" >&2; exit 1; }
    # The source of the same archive and suite that apt already uses.
    uri=$(grep -rhs '^URIs:' /etc/apt/sources.list.d/*.sources | head -1 | awk '{print $2}')
    [ -n "$uri" ] || uri=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "${uri:-http://deb.debian.org/debian}" "$suite" >"$src_list"
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
fi

work="$cache/work-$key"
mkdir -p "$work"
cd "$work"
if [ ! -f .source-complete ]; then
    echo "== qt6-base $qt_version source from the Debian archive" >&2
    rm -rf qt6-base-*/
    apt-get source -qq "qt6-base=$qt_version" >/dev/null 2>&1 || apt-get source -qq qt6-base >/dev/null 2>&1
    touch .source-complete
fi
src=$(find . -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
src="$work/${src#./}"

start=$(date +%s)
if [ -f build/.configured ]; then
    echo "== qtbase for Windows into $prefix: going on with the stopped build" >&2
else
    echo "== qtbase for Windows into $prefix (first time only; see README for the time it takes)" >&2
    rm -rf build && mkdir build
    (cd build && "$src/configure" -prefix "$prefix" "${options[@]}" -cmake-generator Ninja -qt-host-path /usr -- \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/qt-windows-toolchain.cmake" -DKELVOR_QT_PREFIX="$prefix" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >"$work/configure.log" 2>&1 ||
        { tail -30 "$work/configure.log" >&2; exit 1; }
    touch build/.configured
fi
cd build
# ninja's own progress ("[step/steps]") every 30 s on stderr.
ninja -j"$(nproc)" >>"$work/build.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; exit 143' TERM INT
while kill -0 $pid 2>/dev/null; do
    for _ in $(seq 30); do kill -0 $pid 2>/dev/null && sleep 1; done
    line=$(grep -o '^\[[0-9]*/[0-9]*\]' "$work/build.log" | tail -1 || true)
    printf '   %s  %d min\n' "${line:-[starting]}" $(( ($(date +%s) - start) / 60 )) >&2
done
trap - TERM INT
wait $pid || { tail -40 "$work/build.log" >&2; exit 1; }
ninja install >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; exit 1; }
touch "$prefix/.complete"
echo "== qtbase for Windows built in $(( ($(date +%s) - start) / 60 )) min" >&2
cd / && rm -rf "$work"
echo "$prefix"
