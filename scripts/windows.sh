#!/usr/bin/env bash
# Builds Kelvor for 64-bit Windows here, by cross-compiling with MinGW-w64
# against qtbase built for Windows (scripts/windows-qt.sh, cached), and
# gathers the ready-to-run folder build-windows/Kelvor-win64/ and
# build-windows/Kelvor-win64.zip: Kelvor.exe, kelvor-cli.exe, Qt's DLLs and
# plugins, the MinGW run time, all stripped, and README.txt in Russian.
#
# Usage: scripts/windows.sh [--tests]
#   --tests  also builds GoogleTest for Windows and Kelvor's test programs
#            (build-windows/build/tests), for scripts/windows-test.sh
# Needs root the first time (apt-get). The first run builds qtbase for
# Windows (scripts/windows-qt.sh; README gives the time); later runs take a
# few minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tests=OFF
case "${1:-}" in
    --tests) tests=ON ;;
    "") ;;
    *) echo "windows.sh: unknown argument $1" >&2; exit 2 ;;
esac
start=$(date +%s)

# The host's Qt (moc, uic, rcc and Russian translations) and the tools here.
bash "$root/scripts/deps.sh" windows

qt=$(bash "$root/scripts/windows-qt.sh" | tail -1)
[ -f "$qt/.complete" ] || { echo "windows.sh: no Qt for Windows at '$qt'" >&2; exit 1; }

out="$root/build-windows"
build="$out/build"
mkdir -p "$build"
jobs=$(nproc)

prefixes="$qt"
if [ "$tests" = ON ]; then
    # GoogleTest for Windows, built once from the Debian sources.
    gtest="$out/gtest-prefix"
    if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
        echo "== GoogleTest for MinGW"
        cmake -S /usr/src/googletest -B "$out/gtest-build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-qt.cmake" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=ON >"$out/gtest.log"
        cmake --build "$out/gtest-build" -j"$jobs" >>"$out/gtest.log"
        cmake --install "$out/gtest-build" >>"$out/gtest.log"
    fi
    prefixes="$qt;$gtest"
fi

echo "== Kelvor for Windows in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-qt.cmake" \
    -DKELVOR_QT_PREFIX="$qt" -DKELVOR_MINGW_PREFIX="${gtest:-}" -DCMAKE_PREFIX_PATH="$prefixes" \
    -DCMAKE_BUILD_TYPE=Release -DKELVOR_WERROR=ON -DKELVOR_BENCHMARKS=OFF -DKELVOR_TESTS=$tests \
    >"$out/configure.log" || { tail -30 "$out/configure.log" >&2; exit 1; }
targets=(kelvor kelvor-cli)
[ "$tests" = ON ] && targets+=(test_core test_fileio test_link_protocol test_link_com
                               test_app test_viewer test_progress test_jobs)
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# The folder a user unzips: the programs, Qt, its plugins, the MinGW run time.
pkg="$out/Kelvor-win64"
rm -rf "$pkg" "$out/Kelvor-win64.zip"
mkdir -p "$pkg/platforms" "$pkg/styles"
cp "$build/Kelvor.exe" "$build/kelvor-cli.exe" "$pkg/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do
    cp "$qt/bin/$dll.dll" "$pkg/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$pkg/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$pkg/styles/"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    found=$(find /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib -maxdepth 1 -name "$dll" 2>/dev/null | head -1 || true)
    [ -n "$found" ] || { echo "windows.sh: $dll not found" >&2; exit 1; }
    cp "$found" "$pkg/"
done
find "$pkg" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
# Windows' Notepad reads UTF-8 with a byte order mark; lines end in CR LF.
{
    printf '\xef\xbb\xbf'
    sed 's/$/\r/' <<'EOF'
Kelvor — сервисная программа для памяти ККМ (фискальная память, память настроек, часы).

Запуск
  Распакуйте архив в любую папку и запустите Kelvor.exe. Установка не нужна:
  всё, что нужно программе, лежит в этой папке (библиотеки Qt, папки platforms
  и styles). Не переносите Kelvor.exe отдельно от них.
  ККМ подключается к COM-порту компьютера (COM1-COM16). Порт и скорость обмена
  выбираются кнопкой "Настройка".

Где хранятся настройки
  В реестре текущего пользователя:
    HKEY_CURRENT_USER\Software\OMRY\Utils\Kelvor
      BaudRate  (REG_DWORD) скорость обмена, бит/с
      CommN     (REG_DWORD) номер COM-порта
      Dir       (REG_SZ)    последняя папка диалогов выбора файла
  Настройки читаются при запуске и записываются при выходе кнопкой "Выход".
  Чтобы вернуть настройки по умолчанию (COM1, 9600), удалите этот раздел.

Командная строка
  kelvor-cli.exe info ДАМП                 содержимое старой фискальной памяти
  kelvor-cli.exe convert ДАМП ОБРАЗ        образ 65536 байт нового формата
  kelvor-cli.exe report ДАМП ОТЧЁТ.pdf     отчёт о фискальной памяти (или ОТЧЁТ.csv: итоги смен)
  kelvor-cli.exe report --act ДАМП ОБРАЗ АКТ.pdf   акт конвертации
  kelvor-cli.exe read  --port COM1 --rate 9600 --object fp|fl|clk ФАЙЛ
  kelvor-cli.exe write --port COM1 --rate 9600 --object fp|fl|clk ФАЙЛ
EOF
} >"$pkg/README.txt"
(cd "$out" && zip -q -r -9 -X Kelvor-win64.zip Kelvor-win64)

size=$(du -k "$out/Kelvor-win64.zip" | cut -f1)
echo "== build-windows/Kelvor-win64.zip: $((size / 1024)).$(((size % 1024) * 10 / 1024)) MB, built in $(($(date +%s) - start)) s"
