# The toolchain Kelvor builds with for Windows.
# Cross-compiling the whole of Kelvor, its tests included, for 64-bit Windows
# with MinGW-w64 against the qtbase that scripts/windows-qt.sh built
# (KELVOR_QT_PREFIX): the compilers and search rules of that build
# (qt-windows-toolchain.cmake, part of the cached Qt's key), plus what Kelvor's build
# adds. Qt's DLLs need the shared MinGW run time beside them, so nothing is
# linked -static. Qt's code generators (moc, uic, rcc) are the host's of the
# same version.
include(${CMAKE_CURRENT_LIST_DIR}/qt-windows-toolchain.cmake)
# GoogleTest for MinGW (KELVOR_MINGW_PREFIX), for the test programs.
list(APPEND CMAKE_FIND_ROOT_PATH ${KELVOR_MINGW_PREFIX})
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVOR_QT_PREFIX KELVOR_MINGW_PREFIX)
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
find_program(KELVOR_WINE64 wine64 PATHS /usr/lib/wine)
if(KELVOR_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVOR_WINE64})
endif()
# GCC 12 reports std::string copies at -O2 and above as overlapping memcpy
# (GCC bug 105329, a false positive): not an error of ours under -Werror.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
