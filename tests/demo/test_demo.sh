#!/usr/bin/env bash
# test_demo.sh SOURCE: runs the headless demo of scripts/demo.sh in a home of
# its own, on stand-ins for kelvor-cli, kelvor-emulator and kelvor-sampledump
# (the real transfers take minutes), and checks that the dump and the image it
# saved are still there afterwards, that it said where at the start and at
# the end, and that it kept its settings under /tmp, away from the user's.
set -euo pipefail
src=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
keep="$home/Kelvor-demo"
fake="$home/build"
mkdir -p "$fake"

# The register: COM1's device exists while it runs; at the end it leaves
# what was written into it in the --save-dir folder.
cat >"$fake/kelvor-emulator" <<'STUB'
#!/usr/bin/env bash
link="" save=""
while [ $# -gt 0 ]; do
    case $1 in --link) link=$2; shift ;; --save-dir) save=$2; shift ;; esac
    shift
done
touch "$link"
finish() { [ -n "$save" ] && [ -f "$link.written" ] && cp "$link.written" "$save/fiscal.fp"; rm -f "$link"; exit 0; }
trap finish TERM INT
while :; do sleep 0.05; done
STUB
# The command line: the port comes from the settings profile it is given.
cat >"$fake/kelvor-cli" <<'STUB'
#!/usr/bin/env bash
echo "$XDG_CONFIG_HOME" >>"$(dirname "$0")/profiles"
conf="$XDG_CONFIG_HOME/OMRY/Utils/Kelvor-ports.conf"
device=$(sed -n 's/^COM1=//p' "$conf")
file=${!#}
case $1 in
    read) [ -e "$device" ] && head -c 2076 /dev/zero >"$file" ;;
    info) echo "Заводской номер: 000000000001" ;;
    convert) head -c 65536 /dev/zero >"$3" ;;
    write) [ -e "$device" ] && cp "$file" "$device.written" ;;
esac
STUB
# shellcheck disable=SC2016 # the stand-in's own $1
printf '#!/usr/bin/env bash\nhead -c 2076 /dev/zero >"$1"\n' >"$fake/kelvor-sampledump"
chmod +x "$fake"/*

status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u KELVOR_DEMO_DIR HOME="$home" \
    KELVOR_BUILD="$fake" bash "$src/scripts/demo.sh" 2>&1) || status=$?
fail() { echo "FAILED: $*" >&2; echo "$out" >&2; exit 1; }
[ "$status" = 0 ] || fail "the demo ended with status $status"
[ "$(stat -c %s "$keep/old.fp")" = 2076 ] || fail "the dump read from the register is gone"
[ "$(stat -c %s "$keep/new.fp")" = 65536 ] || fail "the converted image is gone"
head -n 1 <<<"$out" | grep -qF "$keep" || fail "the start does not say where the files go"
tail -n 1 <<<"$out" | grep -qF "$keep" || fail "the end does not say where the files are"
[ ! -e "$home/.config" ] || fail "the demo wrote into the user's settings folder"
while read -r profile; do
    case $profile in /tmp/kelvor-demo.*) ;; *) fail "kelvor-cli ran with the settings in $profile" ;; esac
    [ ! -e "$profile" ] || fail "the demo's own settings $profile are left behind"
done <"$fake/profiles"
kept=("$keep"/*)
echo "kept: ${kept[*]##*/}"
