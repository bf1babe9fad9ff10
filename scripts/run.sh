#!/usr/bin/env bash
# Builds Kelvor and runs it.
#
# With a register attached (a USB serial adapter present, or COM ports mapped
# in ~/.config/OMRY/Utils/Kelvor.conf) Kelvor starts as usual. Without one, or
# with --demo, it runs against the built-in register emulator: a sample fiscal
# memory of the old layout, COM1 mapped to the emulator, in a settings profile
# of its own that never touches the user's settings. Without a display the
# same conversion job runs through kelvor-cli and prints each step.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

demo=auto
[ "${1:-}" = "--demo" ] && demo=yes

bash scripts/deps.sh run
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target kelvor kelvor-cli kelvor-emulator kelvor-sampledump >/dev/null

have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

if [ "$demo" = auto ]; then
    user_conf="${XDG_CONFIG_HOME:-$HOME/.config}/OMRY/Utils/Kelvor.conf"
    if compgen -G "/dev/ttyUSB*" >/dev/null || compgen -G "/dev/ttyACM*" >/dev/null \
        || { [ -f "$user_conf" ] && grep -q '^\[Ports\]' "$user_conf"; }; then
        have_display || { echo "Kelvor needs a display (DISPLAY is not set)." >&2; exit 1; }
        exec "$root/build/kelvor"
    fi
fi

# The demonstration against the emulator.
work=$(mktemp -d /tmp/kelvor-demo.XXXXXX)
emulator_pid=""
cleanup() {
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_emulator() { # start_emulator [emulator options...]
    "$root/build/kelvor-emulator" --link "$work/COM1" "$@" >"$work/emulator.out" 2>"$work/emulator.err" &
    emulator_pid=$!
    for _ in $(seq 50); do [ -e "$work/COM1" ] && return 0; sleep 0.1; done
    echo "The register emulator did not start:" >&2; cat "$work/emulator.err" >&2; exit 1
}
stop_emulator() {
    kill "$emulator_pid"; wait "$emulator_pid" 2>/dev/null || true; emulator_pid=""
}

"$root/build/kelvor-sampledump" "$work/sample.fp" --records 3 --shifts 40 >/dev/null
mkdir -p "$work/profile/OMRY/Utils" "$work/dumps"
cat >"$work/profile/OMRY/Utils/Kelvor.conf" <<CONF
[General]
BaudRate=115200
CommN=1
Dir=$work/dumps

[Ports]
COM1=$work/COM1
CONF
export XDG_CONFIG_HOME="$work/profile"

if have_display; then
    start_emulator --fiscal "$work/sample.fp"
    echo "Register emulator on $work/COM1 (mapped to COM1), holding a sample fiscal memory."
    echo "Walk the conversion from page 0 to page 8; at page 5 the emulator's fiscal memory is"
    echo "not cleared by itself: the write of page 6 simply replaces it."
    "$root/build/kelvor"
    exit 0
fi

cli="$root/build/kelvor-cli"
step() { printf '\n== %s\n' "$*"; }
echo "No display: the conversion job runs through kelvor-cli against the register emulator."
start_emulator --fiscal "$work/sample.fp"
step "Page 3: read the fiscal memory from the register on COM1 at 115200 bit/s"
"$cli" read --port COM1 --rate 115200 --object fp "$work/dumps/old.fp"
echo "saved $(stat -c %s "$work/dumps/old.fp") bytes to old.fp"
stop_emulator
step "Page 4: what the old fiscal memory holds"
"$cli" info "$work/dumps/old.fp"
step "Page 4: convert it into the new layout"
"$cli" convert "$work/dumps/old.fp" "$work/dumps/new.fp"
echo "image new.fp: $(stat -c %s "$work/dumps/new.fp") bytes"
step "Page 5: the fiscal memory is cleared by the initialisation processor"
mkdir -p "$work/register"
start_emulator --save-dir "$work/register"
echo "the emulator now holds a cleared fiscal memory"
step "Page 6: write the image into the fiscal memory, read it back and compare"
"$cli" write --port COM1 --rate 115200 --object fp "$work/dumps/new.fp"
stop_emulator
cmp "$work/dumps/new.fp" "$work/register/fiscal.fp"
echo "the register's fiscal memory now equals the image byte for byte"
step "Page 8: done"
