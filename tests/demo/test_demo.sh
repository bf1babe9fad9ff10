#!/usr/bin/env bash
# test_demo.sh SOURCE BUILD: runs the headless demo in a home of its own and
# checks that the dump and the image it saved are still there afterwards,
# that it said where at the start and at the end, and that the user's
# settings folder was never created.
set -euo pipefail
src=$1
build=$2
for program in kelvor-cli kelvor-emulator kelvor-sampledump; do
    [ -x "$build/$program" ] || { echo "$build/$program is not built" >&2; exit 1; }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
keep="$home/Kelvor-demo"

status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u KELVOR_DEMO_DIR HOME="$home" \
    KELVOR_BUILD="$build" bash "$src/scripts/demo.sh" 2>&1) || status=$?
fail() { echo "FAILED: $*" >&2; echo "$out" >&2; exit 1; }
[ "$status" = 0 ] || fail "the demo ended with status $status"
[ -s "$keep/old.fp" ] || fail "the dump read from the register is gone"
[ "$(stat -c %s "$keep/new.fp")" = 65536 ] || fail "the converted image is gone"
head -n 1 <<<"$out" | grep -qF "$keep" || fail "the start does not say where the files go"
tail -n 1 <<<"$out" | grep -qF "$keep" || fail "the end does not say where the files are"
[ ! -e "$home/.config" ] || fail "the demo wrote into the user's settings folder"
work=$(grep -o '/tmp/kelvor-demo\.[A-Za-z0-9]*' <<<"$out" | head -n 1)
[ -n "$work" ] && [ ! -e "$work" ] || fail "the demo's own folder $work is left behind"
echo "kept: $(ls "$keep" | tr '\n' ' ')"
