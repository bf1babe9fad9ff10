#!/usr/bin/env bash
# Builds Kelvor and runs it.
#
# With a register attached (a USB serial adapter present, or COM ports mapped
# in ~/.config/OMRY/Utils/Kelvor-ports.conf) Kelvor starts as usual; a single USB
# adapter that no COM port reaches is first mapped to COM17 (or the next free
# number) and chosen (kelvor-cli ports --map-adapter). Without one, or
# with --demo, it runs against the built-in register emulator: a sample fiscal
# memory of the old layout, COM1 mapped to the emulator, in a settings profile
# of its own that never touches the user's settings (scripts/demo.sh). Without
# a display the same conversion job runs through kelvor-cli and prints each
# step. The dumps and images of the demo stay in ~/Kelvor-demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

demo=auto
[ "${1:-}" = "--demo" ] && demo=yes

bash scripts/deps.sh run
. scripts/lib.sh
use_ccache "$PWD"
cmake -S . -B build "${ccache_launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target kelvor kelvor-cli kelvor-emulator kelvor-sampledump >/dev/null

have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

if [ "$demo" = auto ]; then
    user_conf="${XDG_CONFIG_HOME:-$HOME/.config}/OMRY/Utils"
    if compgen -G "/dev/ttyUSB*" >/dev/null || compgen -G "/dev/ttyACM*" >/dev/null \
        || { [ -f "$user_conf/Kelvor-ports.conf" ] && grep -qi '^ *com[0-9]' "$user_conf/Kelvor-ports.conf"; } \
        || { [ -f "$user_conf/Kelvor.conf" ] && grep -q '^\[Ports\]' "$user_conf/Kelvor.conf"; }; then
        # Exactly one USB adapter that no COM port reaches: it is mapped to the
        # first free COM number from 17 and chosen, and kelvor-cli says so;
        # several: it says to choose one in the settings window.
        "$root/build/kelvor-cli" ports --map-adapter || true
        have_display || { echo "Kelvor needs a display (DISPLAY is not set)." >&2; exit 1; }
        exec "$root/build/kelvor"
    fi
fi

exec bash "$root/scripts/demo.sh"
