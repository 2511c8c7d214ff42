# Debian's i386 (32-bit x86),
# crossbuild-essential-i386, run under qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BBS_CROSS_TRIPLET i686-linux-gnu)
set(BBS_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
