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
# Wine starts a program through a small runner that turns address-space randomisation off for
# it (and for the programs it starts): with it on, about one start in 3,000 under load dies
# before the program runs ("failed to map the shared user data", status 1, nothing printed),
# where a randomised mapping took the address Windows programs expect that page at. The runner
# is one program, so that every place that takes the emulator as one word keeps working.
find_program(KORVO_SETARCH setarch)
if(KORVO_SETARCH)
  set(KORVO_WINE_RUN ${CMAKE_BINARY_DIR}/korvo-wine)
  file(WRITE ${KORVO_WINE_RUN}
       "#!/bin/sh\n# Written by the build: Wine without address-space randomisation.\n"
       "exec \"${KORVO_SETARCH}\" -R \"${KORVO_WINE}\" \"$@\"\n")
  file(CHMOD ${KORVO_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                           GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVO_WINE_RUN})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVO_WINE})
endif()
