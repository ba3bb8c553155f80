# 32-bit Windows with mingw-w64 (the posix thread model, so std::thread and std::mutex exist),
# run under Wine. The programs are linked statically (cmake/korvo.cmake), so Wine needs no DLLs
# of the tool chain beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KORVO_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVO_MINGW_PREFIX}-windres)
set(CMAKE_AR ${KORVO_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVO_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KORVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs every test program through Wine. WINEPREFIX and WINEDEBUG come from the
# environment (scripts/test-win32 sets them).
find_program(KORVO_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVO_WINE})
