# Debian's arm64 (64-bit ARM),
# crossbuild-essential-arm64, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BBS_CROSS_TRIPLET aarch64-linux-gnu)
set(BBS_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
