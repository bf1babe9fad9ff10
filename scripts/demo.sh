#!/usr/bin/env bash
# The demonstration of Kelvor against the register emulator, on an existing
# build (scripts/run.sh builds first and comes here when no register is
# attached).
#
# The emulator holds a sample fiscal memory of the old layout; COM1 is mapped
# to it in a settings profile of the demo's own under /tmp, so the engineer's
# settings are never read nor written. The dumps and images saved during the
# demo go to a folder that outlives it: ~/Kelvor-demo, or KELVOR_DEMO_DIR.
# With a display Kelvor itself runs; without one the conversion job runs
# through kelvor-cli and prints each step.
#
# KELVOR_BUILD: the build folder (default: build/ of this tree).
# KELVOR_DEMO_FISCAL: the old fiscal memory the emulator holds (default: a
# sample made by kelvor-sampledump).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
build=${KELVOR_BUILD:-$root/build}
keep=${KELVOR_DEMO_DIR:-$HOME/Kelvor-demo}
mkdir -p "$keep"
keep=$(cd "$keep" && pwd)

have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

work=$(mktemp -d /tmp/kelvor-demo.XXXXXX)
cleanup() {
    stop_emulator
    # Only the emulator's port and the demo's settings go; the saved files
    # are in $keep.
    rm -rf "$work"
    echo
    echo "The dumps and images of this demo are kept in $keep"
}
trap cleanup EXIT

emulator() { # emulator [emulator options...]: the register on $work/COM1
    start_emulator "$build/kelvor-emulator" "$work/COM1" "$work/emulator" "$@"
}

if [ -n "${KELVOR_DEMO_FISCAL:-}" ]; then
    cp "$KELVOR_DEMO_FISCAL" "$work/sample.fp"
else
    "$build/kelvor-sampledump" "$work/sample.fp" --records 3 --shifts 40 >/dev/null
fi
mkdir -p "$work/profile/OMRY/Utils"
cat >"$work/profile/OMRY/Utils/Kelvor.conf" <<CONF
[General]
BaudRate=115200
CommN=1
Dir=$keep
CONF
echo "COM1=$work/COM1" >"$work/profile/OMRY/Utils/Kelvor-ports.conf"
export XDG_CONFIG_HOME="$work/profile"
# The demo's journal stays with its files, apart from the engineer's own.
export KELVOR_JOURNAL="$keep/journal"
echo "Demo: the dumps and images you save go to $keep (kept after the demo);"
echo "the demo's own settings live in $work/profile and go away with it."

if have_display; then
    emulator --fiscal "$work/sample.fp"
    echo "Register emulator on $work/COM1 (mapped to COM1), holding a sample fiscal memory."
    echo "Walk the conversion from page 0 to page 8; at page 5 the emulator's fiscal memory is"
    echo "not cleared by itself: the write of page 6 simply replaces it."
    "$build/kelvor"
    exit 0
fi

cli="$build/kelvor-cli"
step() { printf '\n== %s\n' "$*"; }
echo "No display: the conversion job runs through kelvor-cli against the register emulator."
emulator --fiscal "$work/sample.fp"
step "Page 3: read the fiscal memory from the register on COM1 at 115200 bit/s"
"$cli" read --port COM1 --rate 115200 --object fp "$keep/old.fp"
echo "saved $(stat -c %s "$keep/old.fp") bytes to $keep/old.fp"
stop_emulator
step "Page 4: what the old fiscal memory holds"
"$cli" info "$keep/old.fp"
step "Page 4: convert it into the new layout"
"$cli" convert "$keep/old.fp" "$keep/new.fp"
echo "image $keep/new.fp: $(stat -c %s "$keep/new.fp") bytes"
step "Page 5: the fiscal memory is cleared by the initialisation processor"
mkdir -p "$work/register"
emulator --save-dir "$work/register"
echo "the emulator now holds a cleared fiscal memory"
step "Page 6: write the image into the fiscal memory, read it back and compare"
"$cli" write --port COM1 --rate 115200 --object fp "$keep/new.fp"
stop_emulator
cmp "$keep/new.fp" "$work/register/fiscal.fp"
echo "the register's fiscal memory now equals the image byte for byte"
step "Page 8: done"
