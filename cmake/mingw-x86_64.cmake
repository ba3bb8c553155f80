# 64-bit Windows with mingw-w64 (the posix thread model), run under 64-bit Wine. Everything
# else is as for the 32-bit build: static programs, the same Win32 backend.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVO_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
