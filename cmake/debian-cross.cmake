# Cross-building the Linux programs for another CPU with Debian's cross
# toolchains (crossbuild-essential-<arch>), and running what was built under
# qemu-user with the toolchain's own C library as its root for libraries (-L),
# so no binfmt registration is needed. Included by cmake/debian-<arch>.cmake,
# which sets CMAKE_SYSTEM_PROCESSOR, BBS_CROSS_TRIPLET and BBS_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${BBS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BBS_CROSS_TRIPLET}-g++)

set(BBS_CROSS_SYSROOT /usr/${BBS_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${BBS_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the programs under qemu-user. Its loader looks
# in /lib first, which -L turns into the toolchain's libraries: otherwise it
# would follow the build machine's /etc/ld.so.cache, which on an amd64 machine
# with 32-bit libraries names /lib32, another build of the C library than the
# toolchain's loader (an i386 program then hangs in its first fork).
set(CMAKE_CROSSCOMPILING_EMULATOR ${BBS_CROSS_QEMU} -L ${BBS_CROSS_SYSROOT} -E LD_LIBRARY_PATH=/lib)
