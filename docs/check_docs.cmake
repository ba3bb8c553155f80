# Builds the reference with every Doxygen warning an error, or says it was skipped when Doxygen
# is not there (CTest counts the suite as skipped on that line, not as passed).
#   cmake -DDOXYGEN=... -DAWK=... -DDOXYFILE=... -DOUT=... -P check_docs.cmake
if(NOT DOXYGEN OR NOT EXISTS "${DOXYGEN}" OR NOT AWK)
  message("korvo: docs skipped: no doxygen (scripts/install-deps --docs)")
  return()
endif()
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "doxygen (${status}):\n${warnings}${out}")
endif()
foreach(page index.html group__core.html group__pipes.html group__startup.html)
  if(NOT EXISTS ${OUT}/html/${page})
    message(FATAL_ERROR "the reference has no ${page}")
  endif()
endforeach()
