# Debian's armhf (32-bit ARM with hardware floating point),
# crossbuild-essential-armhf, run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BBS_CROSS_TRIPLET arm-linux-gnueabihf)
set(BBS_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
