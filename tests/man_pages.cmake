# Formats the manual pages PAGES (comma-separated paths) with groff and fails on any warning.
# Without groff it says so, and CTest reports the check as not run.
#   cmake -DPAGES=a.1,b.1 -P man_pages.cmake
find_program(GROFF groff NO_CACHE)
if(NOT GROFF)
  message(STATUS "korvo: groff is not installed; the manual pages were not checked")
  return()
endif()
string(REPLACE "," ";" pages "${PAGES}")
foreach(page ${pages})
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${page} RESULT_VARIABLE status
                  ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${page}: ${warnings}")
  endif()
endforeach()
