# Cross-building the Windows programs on Linux with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix), and running what was built through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BBS_MINGW_TARGET x86_64-w64-mingw32)
# The posix thread model, whose libstdc++ has std::thread.
set(CMAKE_C_COMPILER ${BBS_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BBS_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${BBS_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BBS_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically: a .exe needs no DLL beyond those Windows itself has. No
# link time in the header, so that a build of the same sources is the same.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# Tests and test discovery run the .exe files under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
