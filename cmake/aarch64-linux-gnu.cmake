# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
#
# Like the Windows build, the programs read and write PAM files only (the media libraries are the
# build machine's). CTest runs the programs under qemu-aarch64, with the target's libraries from
# Debian's cross packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VEXTREL_AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VEXTREL_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VEXTREL_AARCH64_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXTREL_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${VEXTREL_AARCH64_TRIPLE})
