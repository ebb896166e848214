# Cross build for 64-bit Windows with Debian's mingw-w64, posix thread model.
#
# Programs and the module link the C and C++ runtimes statically, so they need no DLL beyond
# those that Windows provides. CTest runs the .exe files under Wine, in a prefix kept in the
# build tree (created on first use, or beforehand by scripts/test-windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEXTREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXTREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXTREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(VEXTREL_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader that runs the Windows programs")
set(VEXTREL_WINESERVER /usr/lib/wine/wineserver CACHE FILEPATH "Wine server of that loader")
set(VEXTREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of this build")
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${VEXTREL_WINEPREFIX}" WINEDEBUG=-all "${VEXTREL_WINE}")
