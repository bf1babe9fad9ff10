# Cross-compiling the whole of Kelvor for 64-bit Windows with MinGW-w64 against
# the qtbase that scripts/windows-qt.sh built (KELVOR_QT_PREFIX). Qt's DLLs
# need the shared MinGW run time beside them, so nothing is linked -static
# here (cmake/mingw.cmake is the static toolchain of the Qt-free link build).
# Qt's code generators (moc, uic, rcc) are the host's of the same version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KELVOR_QT_PREFIX} ${KELVOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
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
