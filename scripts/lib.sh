# Shell helpers the scripts share: Debian packages, wine, an Xvfb display of
# a script's own, the register emulator on a pseudo-terminal.
# Sourced, never run:   . "$(dirname "$0")/lib.sh"
# shellcheck shell=bash

# need_packages PACKAGE...
# Installs the Debian packages that are missing, only those; needs root when
# something is missing.
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages; run as root or install them: ${missing[*]}" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Debian's wine64 has no /usr/bin/wine64.
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# start_xvfb WORK
# Starts Xvfb on a free display number, exports DISPLAY and sets xvfb_pid.
# The caller's clean-up calls stop_xvfb.
xvfb_pid=""
start_xvfb() {
    local work=$1
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || { echo "Xvfb gave no display" >&2; return 1; }
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
}
stop_xvfb() {
    [ -z "$xvfb_pid" ] && return 0
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}

# wine_prefix DIR [COMn=LINK...]
# A fresh wine prefix in DIR with the Liberation fonts, exported as
# WINEPREFIX; each COMn=LINK maps that port to the path LINK, and the mapping
# is checked (wine maps COM1 to /dev/ttyS0 by default).
wine_prefix() {
    local dir=$1 map port link mapped
    shift
    export WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    "$wine64" wineboot -i >"$dir.wineboot.log" 2>&1
    cp /usr/share/fonts/truetype/liberation/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    [ $# -eq 0 ] && return 0
    for map in "$@"; do
        "$wine64" reg add 'HKLM\Software\Wine\Ports' /v "${map%%=*}" /t REG_SZ /d "${map#*=}" /f \
            >>"$dir.wineboot.log" 2>&1
    done
    "$wineserver" -w 2>>"$dir.wineserver.log"
    "$wine64" cmd /c exit >>"$dir.wineboot.log" 2>&1 # the mount manager reads the mapping now
    for map in "$@"; do
        port=${map%%=*}
        link=${map#*=}
        mapped=$(readlink "$WINEPREFIX/dosdevices/${port,,}" || true)
        if [ "$mapped" != "$link" ]; then
            echo "$port is mapped to '$mapped', not to $link; stopping" >&2
            return 1
        fi
    done
}
# stop_wine: ends the prefix's wine server (it prints thousands of lines
# when it exits: they go to a file).
stop_wine() {
    [ -n "${WINEPREFIX:-}" ] || return 0
    "$wineserver" -k 2>>"$WINEPREFIX.wineserver.log" || true
    "$wineserver" -w 2>>"$WINEPREFIX.wineserver.log" || true
}

# start_emulator EMULATOR LINK LOG [OPTION...]
# Starts the register emulator on a pseudo-terminal reached through the
# symbolic link LINK, waits for the link and sets emulator_pid; its output
# goes to LOG.out and LOG.err.
emulator_pid=""
start_emulator() {
    local program=$1 link=$2 log=$3
    shift 3
    "$program" --link "$link" "$@" >"$log.out" 2>"$log.err" &
    emulator_pid=$!
    for _ in $(seq 100); do
        [ -e "$link" ] && return 0
        sleep 0.05
    done
    echo "The register emulator did not start:" >&2
    cat "$log.err" >&2
    return 1
}
# stop_emulator: SIGTERM (a program started in the background of a script
# ignores SIGINT unless it sets its own handler); waits for it.
stop_emulator() {
    [ -z "$emulator_pid" ] && return 0
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=""
}

# use_ccache ROOT
# Sets ccache_launcher to the CMake options that compile through ccache, with
# its cache beside Qt's (KELVOR_CACHE, default /var/cache/kelvor) and paths
# taken relative to ROOT, so that a fresh clone in another folder finds what
# an earlier clone compiled. Without ccache, or without a writable cache
# folder, the array stays empty and builds compile as before.
ccache_launcher=()
use_ccache() {
    local root=$1 dir="${KELVOR_CACHE:-/var/cache/kelvor}/ccache"
    command -v ccache >/dev/null || return 0
    mkdir -p "$dir" 2>/dev/null || true
    [ -w "$dir" ] || return 0
    # The sanitizer and fuzz builds carry -g: without NOHASHDIR the folder of
    # the build goes into every hash.
    export CCACHE_DIR="$dir" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
    # shellcheck disable=SC2034 # read by the scripts that source this file
    ccache_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# stage NAME COMMAND...
# Runs one stage of the test command and ends it with a line that gives its
# wall time: "== NAME: passed in 42 s" (or "failed"). Returns the command's status.
stage() {
    local name=$1 start status=0
    shift
    start=$(date +%s)
    echo "== $name"
    "$@" || status=$?
    if [ $status -eq 0 ]; then
        echo "== $name: passed in $(($(date +%s) - start)) s"
    else
        echo "== $name: failed (exit $status) in $(($(date +%s) - start)) s"
    fi
    return $status
}
