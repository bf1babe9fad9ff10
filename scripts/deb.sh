#!/usr/bin/env bash
# Builds the Debian packages kelvor and kelvor-emulator from a configured
# build folder (cpack -G DEB) and checks them: each holds exactly the files
# listed below, `cmake --install` puts the same files on the system, lintian
# finds no error, the desktop entry is valid, and the man page of kelvor-cli
# names every command and option that `kelvor-cli --help` names.
#
# Usage: scripts/deb.sh [BUILD]   (default: build; the packages land in
#        BUILD/packages)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$(cd "${1:-$root/build}" && pwd)
version=$(sed -n 's/^project(Kelvor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "deb.sh: $*" >&2
    status=1
}

cmake --build "$build" -j"$(nproc)" --target kelvor kelvor-cli kelvor-emulator kelvor_packaging_docs >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }

# The files of each package, directories left out.
icons() {
    local size
    echo /usr/share/icons/hicolor/scalable/apps/kelvor.svg
    for size in 16 22 24 32 48 64 128 256; do
        echo "/usr/share/icons/hicolor/${size}x$size/apps/kelvor.png"
    done
}
expected_kelvor() {
    printf '%s\n' /usr/bin/kelvor /usr/bin/kelvor-cli \
        /usr/share/applications/kelvor.desktop /usr/share/metainfo/kelvor.metainfo.xml \
        /usr/share/bash-completion/completions/kelvor-cli \
        /usr/share/man/man1/kelvor.1.gz /usr/share/man/man1/kelvor-cli.1.gz \
        /usr/share/doc/kelvor/copyright /usr/share/doc/kelvor/changelog.gz
    icons
}
expected_emulator() {
    printf '%s\n' /usr/bin/kelvor-emulator /usr/share/man/man1/kelvor-emulator.1.gz \
        /usr/share/doc/kelvor-emulator/copyright /usr/share/doc/kelvor-emulator/changelog.gz
}
files_of() { # package file
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort
}
debs=()
for package in kelvor kelvor-emulator; do
    deb="$build/packages/${package}_${version}_$arch.deb"
    [ -f "$deb" ] || { fail "no $deb"; continue; }
    debs+=("$deb")
    if [ "$package" = kelvor ]; then expected_kelvor; else expected_emulator; fi | sort >"$work/$package.expected"
    files_of "$deb" >"$work/$package.files"
    diff -u "$work/$package.expected" "$work/$package.files" >"$work/$package.diff" ||
        { fail "$package holds other files than expected (- expected, + in the package):"; cat "$work/$package.diff" >&2; }
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package's version is not $version"
done

# cmake --install gives the same files.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/root" && find . ! -type d | sed 's/^\.//' | sort) >"$work/installed"
sort "$work/kelvor.expected" "$work/kelvor-emulator.expected" >"$work/all.expected"
diff -u "$work/all.expected" "$work/installed" >"$work/installed.diff" ||
    { fail "cmake --install gives other files (- expected, + installed):"; cat "$work/installed.diff" >&2; }
# Installed, kelvor-cli answers with this version.
"$work/root/usr/bin/kelvor-cli" --version | grep -q "$version" || fail "the installed kelvor-cli does not say $version"

# lintian: no error (warnings shown).
lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian" 2>&1 || true
grep -v 'running with root privileges' "$work/lintian" >&2 || true
! grep -q '^E: ' "$work/lintian" || fail "lintian finds errors"
desktop-file-validate "$work/root/usr/share/applications/kelvor.desktop" || fail "the desktop entry is not valid"

# Every command and option of kelvor-cli's help (the program's, and each
# command's own where it has one) is in its man page.
"$build/kelvor-cli" --help >"$work/help.txt"
{
    grep -o 'kelvor-cli [a-z][a-z]*' "$work/help.txt" | awk '{ print $2 }'
    # (a list of commands under its heading, one a line)
    awk '/^(Команды|Commands):/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }' "$work/help.txt"
} | sort -u >"$work/commands"
while read -r command; do
    "$build/kelvor-cli" "$command" --help >>"$work/help.txt" 2>/dev/null || true
done <"$work/commands"
MANWIDTH=200 man -l "$work/root/usr/share/man/man1/kelvor-cli.1.gz" 2>/dev/null | col -b >"$work/man.txt"
# (--name stands for any option where the help says how options are written.)
grep -o -- '--[a-z][a-z-]*\|\B-[a-zA-Z]\b' "$work/help.txt" | grep -vx -- --name | sort -u >"$work/options"
{ [ -s "$work/options" ] && [ -s "$work/commands" ]; } || fail "no options or commands found in kelvor-cli --help"
while read -r word; do
    grep -q -- "$word" "$work/man.txt" || fail "kelvor-cli's man page does not name $word, which --help names"
done < <(cat "$work/options" "$work/commands")

[ $status -eq 0 ] && echo "== ${debs[*]##*/}: the files expected, lintian finds no error"
exit $status
