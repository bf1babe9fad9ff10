#!/usr/bin/env bash
# test_demo_golden.sh SOURCE BUILD: runs the headless demo of scripts/demo.sh
# with the real programs of BUILD, the emulator holding the golden old dump
# (tests/data, written out by kelvor-golden), and checks that the image the
# demo converted and wrote is the golden image, byte for byte, and that the
# register holds it.
set -euo pipefail
src=$1
build=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
"$build/kelvor-golden" old "$home/golden-old.fp"
"$build/kelvor-golden" new "$home/golden-new.fp"
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u KELVOR_DEMO_DIR HOME="$home" \
    KELVOR_BUILD="$build" KELVOR_DEMO_FISCAL="$home/golden-old.fp" bash "$src/scripts/demo.sh" 2>&1) || status=$?
fail() { echo "FAILED: $*" >&2; echo "$out" >&2; exit 1; }
[ "$status" = 0 ] || fail "the demo ended with status $status"
keep="$home/Kelvor-demo"
cmp "$keep/old.fp" "$home/golden-old.fp" || fail "the dump read from the register is not the golden dump"
cmp "$keep/new.fp" "$home/golden-new.fp" || fail "the converted image is not the golden image"
grep -qF "the register's fiscal memory now equals the image byte for byte" <<<"$out" ||
    fail "the demo did not compare the register's memory with the image"
echo "the demo's image is the golden image"
