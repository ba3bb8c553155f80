# The part of the mingw-w64 tool-chain files that both Windows builds share; the including file
# sets CMAKE_SYSTEM_PROCESSOR and KORVO_MINGW_PREFIX first.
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
# environment (scripts/test-win32 sets them). The 64-bit programs need Wine's 64-bit loader,
# which Debian keeps out of PATH; the plain wrapper would pick the 32-bit one.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(KORVO_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine REQUIRED)
else()
  find_program(KORVO_WINE wine REQUIRED)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVO_WINE})
