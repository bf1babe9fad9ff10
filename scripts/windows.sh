#!/usr/bin/env bash
# Builds Kelvor for 64-bit Windows here, by cross-compiling with MinGW-w64
# against qtbase built for Windows (scripts/windows-qt.sh, cached), and
# gathers the ready-to-run folder build-windows/Kelvor-win64/,
# build-windows/Kelvor-<version>-win64.zip and beside it the per-user installer
# Kelvor-<version>-win64-setup.exe (NSIS): Kelvor.exe, kelvor-cli.exe, Qt's DLLs and
# plugins, the MinGW run time, all stripped, README.txt in Russian, and the
# licences (THIRD-PARTY.txt and the folder licenses).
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
version=$(sed -n 's/^project(Kelvor VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -f "$qt/.complete" ] || { echo "windows.sh: no Qt for Windows at '$qt'" >&2; exit 1; }

. "$root/scripts/lib.sh"
use_ccache "$root"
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
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/kelvor-windows-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=ON "${ccache_launcher[@]}" >"$out/gtest.log"
        cmake --build "$out/gtest-build" -j"$jobs" >>"$out/gtest.log"
        cmake --install "$out/gtest-build" >>"$out/gtest.log"
    fi
    prefixes="$qt;$gtest"
fi

echo "== Kelvor for Windows in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/kelvor-windows-toolchain.cmake" \
    -DKELVOR_QT_PREFIX="$qt" -DKELVOR_MINGW_PREFIX="${gtest:-}" -DCMAKE_PREFIX_PATH="$prefixes" \
    -DCMAKE_BUILD_TYPE=Release -DKELVOR_WERROR=ON -DKELVOR_BENCHMARKS=OFF -DKELVOR_TESTS=$tests "${ccache_launcher[@]}" \
    >"$out/configure.log" || { tail -30 "$out/configure.log" >&2; exit 1; }
targets=(kelvor kelvor-cli)
[ "$tests" = ON ] && targets+=(test_core test_fileio test_link_protocol test_link_com
                               test_app test_viewer test_progress test_jobs)
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# The folder a user unzips: the programs, Qt, its plugins, the MinGW run time.
pkg="$out/Kelvor-win64"
rm -rf "$pkg" "$out"/Kelvor-*-win64.zip "$out"/Kelvor-*-win64-setup.exe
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
# Qt's licence and those of the MinGW run time, from the Debian packages the
# DLLs were built from and with: the package's copyright file (every licence
# of the source, its bundled libraries included) and the licence texts.
qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$qt/lib/cmake/Qt6/Qt6ConfigVersionImpl.cmake" | head -1)
qt_debian=$(dpkg-query -W -f='${Version}' qt6-base-dev)
[ -n "$qt_version" ] || { echo "windows.sh: the version of Qt for Windows is not known" >&2; exit 1; }
mkdir -p "$pkg/licenses"
licence() { # source, name in licenses/
    [ -f "$1" ] || { echo "windows.sh: licence file $1 not found" >&2; exit 1; }
    sed 's/$/\r/' "$1" >"$pkg/licenses/$2"
}
licence /usr/share/doc/libqt6core6/copyright Qt-copyright.txt
licence /usr/share/common-licenses/LGPL-3 LGPL-3.txt
licence /usr/share/common-licenses/GPL-3 GPL-3.txt
licence /usr/share/common-licenses/GPL-2 GPL-2.txt
licence /usr/share/doc/gcc-mingw-w64-base/copyright GCC-runtime-copyright.txt
licence /usr/share/doc/mingw-w64-common/copyright mingw-w64-copyright.txt
# Windows' Notepad reads UTF-8 with a byte order mark; lines end in CR LF.
text() { # file; the text on standard input
    { printf '\xef\xbb\xbf'; sed 's/$/\r/'; } >"$1"
}
text "$pkg/THIRD-PARTY.txt" <<NOTICE
Kelvor $version для Windows: сторонние библиотеки

Qt $qt_version (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll,
styles\\qwindowsvistastyle.dll)
  (C) The Qt Company Ltd. и другие авторы. Распространяется на условиях
  GNU Lesser General Public License версии 3 (licenses\\LGPL-3.txt вместе с
  licenses\\GPL-3.txt); лицензии всех частей исходного кода Qt, в том числе
  встроенных в него библиотек (zlib, libpng, libjpeg, FreeType, HarfBuzz,
  PCRE2, double-conversion и других): licenses\\Qt-copyright.txt.
  Библиотеки Qt не изменены: они собраны из исходного кода пакета Debian 12
  qt6-base $qt_debian (apt-get source qt6-base=$qt_debian; тот же код Qt:
  https://download.qt.io/archive/qt/ , qtbase-everywhere-src-$qt_version).
  Kelvor связан с ними динамически: их можно заменить своей сборкой Qt
  $qt_version той же конфигурации.

Среда выполнения MinGW-w64 (libstdc++-6.dll, libgcc_s_seh-1.dll,
libwinpthread-1.dll)
  libstdc++ и libgcc: GNU GPL версии 3 с GCC Runtime Library Exception
  (licenses\\GCC-runtime-copyright.txt, licenses\\GPL-3.txt).
  libwinpthread: лицензия MIT и подобные (licenses\\mingw-w64-copyright.txt,
  раздел mingw-w64-libraries/winpthreads).
NOTICE
text "$pkg/README.txt" <<'README'
Kelvor — сервисная программа для памяти ККМ: конвертация фискальной памяти
для новой прошивки, чтение дампа памяти из ККМ в файл и запись дампа в ККМ
(фискальная память, память настроек, часы).

Что нужно
  Windows 10 или Windows 11, 64-разрядная. Права администратора не нужны.

Установка
  Два варианта, программа в них одна и та же:
    Kelvor-@VERSION@-win64-setup.exe  установщик для текущего пользователя:
        ставит Kelvor в %LOCALAPPDATA%\Programs\Kelvor, создаёт ярлык в меню
        "Пуск" и запись в "Программы и компоненты" (там же её удаление);
    Kelvor-@VERSION@-win64.zip        архив: распакуйте его в любую папку и
        запустите Kelvor.exe. Всё, что нужно программе, лежит в этой папке
        (библиотеки Qt, папки platforms и styles); не переносите Kelvor.exe
        отдельно от них.
  Тихая установка: Kelvor-@VERSION@-win64-setup.exe /S (папку можно задать
  параметром /D=ПАПКА последним).

SmartScreen
  Установщик и программы не подписаны цифровой подписью, поэтому при первом
  запуске фильтр SmartScreen может показать "Система Windows защитила ваш
  компьютер". Нажмите "Подробнее" и "Выполнить в любом случае". Если файл
  скачан из интернета, можно также открыть его свойства и отметить
  "Разблокировать".
  В папке две программы:
    Kelvor.exe      окно: три задания по шагам;
    kelvor-cli.exe  командная строка: те же задания (см. ниже).
  Kelvor работает в одном экземпляре: повторный запуск выводит вперёд уже
  открытое окно. F1 в главном окне открывает руководство пользователя;
  рядом с ним кнопка "О программе" (версия и лицензии).

Порт
  ККМ подключается к COM-порту компьютера: COM1-COM255. Порт и скорость
  обмена выбираются кнопкой "Настройка". Список портов показывает COM1-COM16
  и порты с большими номерами, которые есть в системе (например, USB-адаптер
  на COM23), с названием устройства ("нет" - такого порта нет).
  USB-адаптер: в Диспетчере устройств откройте свойства его порта,
  "Параметры порта" - "Дополнительно" и поставьте Latency Timer (время
  ожидания) 1 мс. Иначе адаптер задерживает каждый ответ ККМ (у FTDI на
  16 мс) и обмен идёт заметно медленнее.
  Найти ККМ: кнопка "Найти ККМ" в окне "Настройка" (или kelvor-cli.exe
  find) по очереди читает часы ККМ на каждом порту и каждой скорости и
  предлагает выбрать найденные порт и скорость. В ККМ она ничего не пишет.
  При "Нет cвязи!" и "Ошибка работы с портом!" вторая строка называет порт,
  его устройство и скорость и что проверить: кабель, что ККМ включена с
  процессором чтения-записи (шаг 2) и что на ней выбрана та же скорость.

Журнал: ни одна память не теряется
  Каждая память, считанная из ККМ, и каждый построенный образ сохраняются
  целиком в журнал:
    %LOCALAPPDATA%\OMRY\Kelvor\journal
  Хранятся последние 500 записей. Список: kelvor-cli.exe journal.
  Перед записью дампа в ККМ Kelvor считывает память и сохраняет её в журнал
  ("до записи", имя ..._beforewrite...).
  Как отменить запись: найдите эту копию (kelvor-cli.exe journal: вид
  "до записи", самая новая для этой памяти) и запишите её обратно в ту же
  память - в окне (задание "Запись в ККМ дампа памяти") или командой
    kelvor-cli.exe write --port COM1 --rate 9600 --object fl ФАЙЛ
  Эта запись, в свою очередь, тоже сохраняет заменяемую память.

Как удалить журнал
  Удаление программы (установщиком или папки из архива) журнал не трогает:
  в нём копии фискальной памяти, которые могут понадобиться позже. Когда
  копии больше не нужны, закройте Kelvor и удалите папку
    %LOCALAPPDATA%\OMRY\Kelvor
  (вставьте этот путь в адресную строку Проводника). Копии в журнале
  содержат данные фискальной памяти: не оставляйте их на чужом компьютере.

Незаконченная конвертация
  С перехода от шага 5 к шагу 6 до проверенной записи образа фискальная
  память ККМ пуста. Если Kelvor закрыли или компьютер выключился раньше,
  при следующем запуске Kelvor скажет об этом и предложит: "Продолжить"
  (шаг 6 с образом из журнала), "Напомнить позже" или "Забыть".

Где хранятся настройки
  В реестре текущего пользователя:
    HKEY_CURRENT_USER\Software\OMRY\Utils\Kelvor
      BaudRate  (REG_DWORD) скорость обмена, бит/с
      CommN     (REG_DWORD) номер COM-порта
      Dir       (REG_SZ)    последняя папка диалогов выбора файла
  Порт и скорость записываются, как только окно настроек закрыто с
  изменением, и вместе с папкой - при выходе кнопкой "Выход".
  Чтобы вернуть настройки по умолчанию (COM1, 9600), удалите этот раздел.
  Диалоги выбора файла сначала открываются в папке программы; если в ней
  нельзя создавать файлы (например, в Program Files) - в папке
  Документы\Kelvor (она создаётся при первом открытии диалога).

Командная строка
  kelvor-cli.exe --help                    справка
  kelvor-cli.exe --version                 версия
  kelvor-cli.exe info ДАМП                 содержимое старой фискальной памяти
  kelvor-cli.exe convert ДАМП ОБРАЗ        образ 65536 байт нового формата
  kelvor-cli.exe report ДАМП ОТЧЁТ.pdf     отчёт о фискальной памяти (или ОТЧЁТ.csv: итоги смен)
  kelvor-cli.exe report --act ДАМП ОБРАЗ АКТ.pdf   акт конвертации
  kelvor-cli.exe read  --port COM1 --rate 9600 --object fp|fl|clk ФАЙЛ
  kelvor-cli.exe write --port COM1 --rate 9600 --object fp|fl|clk ФАЙЛ
  kelvor-cli.exe journal                   копии в журнале, новые первыми
  kelvor-cli.exe ports                     COM-порты, которые есть в системе
  kelvor-cli.exe find                      найти порт и скорость, на которых отвечает ККМ
  Русский текст читается в окне cmd (при любой кодовой странице) и в
  PowerShell; в файл или канал (> файл, | программа) он выводится в UTF-8.

Лицензии
  Kelvor распространяется на условиях лицензии MIT (LICENSE.txt). Он
  использует библиотеку Qt (GNU LGPL версии 3): THIRD-PARTY.txt и папка
  licenses.
README
sed -i "s/@VERSION@/$version/g" "$pkg/README.txt"
text "$pkg/LICENSE.txt" <"$root/LICENSE"
zip="Kelvor-$version-win64.zip"
(cd "$out" && zip -q -r -9 -X "$zip" Kelvor-win64)

# Beside the zip, the per-user installer (packaging/windows/kelvor.nsi). Its
# uninstaller removes the files the installer put, by this list: each file,
# then each folder, the deepest first.
setup="Kelvor-$version-win64-setup.exe"
list="$out/uninstall-files.nsh"
{
    (cd "$pkg" && find . -type f | sed 's|^\./||' | sort) | while read -r file; do
        # shellcheck disable=SC2016 # $INSTDIR is the installer's own
        printf '    Delete "$INSTDIR\\%s"\n' "${file//\//\\}"
    done
    (cd "$pkg" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) | while read -r dir; do
        # shellcheck disable=SC2016 # $INSTDIR is the installer's own
        printf '    RMDir "$INSTDIR\\%s"\n' "${dir//\//\\}"
    done
} >"$list"
makensis -V2 -DVERSION="$version" -DVERSION4="$version.0" -DPACKAGE="$pkg" -DICON="$build/icons/kelvor.ico" \
    -DFILELIST="$list" -DOUTFILE="$out/$setup" "$root/packaging/windows/kelvor.nsi" >"$out/makensis.log" ||
    { cat "$out/makensis.log" >&2; exit 1; }

size=$(du -k "$out/$zip" | cut -f1)
echo "== build-windows/$zip: $((size / 1024)).$(((size % 1024) * 10 / 1024)) MB, built in $(($(date +%s) - start)) s"
size=$(du -k "$out/$setup" | cut -f1)
echo "== build-windows/$setup: $((size / 1024)).$(((size % 1024) * 10 / 1024)) MB"
