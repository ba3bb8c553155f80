# 32-bit Windows with mingw-w64 (the posix thread model, so std::thread and std::mutex exist),
# run under Wine. The programs are linked statically (cmake/korvo.cmake), so Wine needs no DLLs
# of the tool chain beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KORVO_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
