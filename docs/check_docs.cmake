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

# The main page is mainpage.md as written, not emptied by the headers' comment filter: its
# table, its first program and its error numbers are there.
file(READ ${OUT}/html/index.html index)
foreach(text "to do this" "StartModules()" "ConfigRead" "DebugOutLine" "HashById" "NewFifo"
             "PipeOpen" "A first program" "korvo::PipeOpen" "find_package(korvo CONFIG REQUIRED)"
             "Win32 error numbers on Linux" "ERROR_PIPE_BUSY" "CoreFxPipe_NAME")
  string(FIND "${index}" "${text}" found)
  if(found LESS 0)
    message(FATAL_ERROR "the main page lacks \"${text}\"")
  endif()
endforeach()

# Each module's functions are filed as functions: none among its variables, and the start-up's
# and the pipe module's own among the functions.
file(GLOB pages ${OUT}/html/group__*.html)
set(misfiled "")
foreach(page ${pages})
  file(READ ${page} html)
  foreach(kind func var)
    set(${kind} "")
    string(FIND "${html}" "id=\"${kind}-members\"" at)
    if(at GREATER -1)
      string(SUBSTRING "${html}" ${at} -1 rest)
      string(FIND "${rest}" "</table>" end)
      string(SUBSTRING "${rest}" 0 ${end} ${kind})
    endif()
  endforeach()
  # A function's row: its name, then its parameters in brackets.
  string(REGEX MATCHALL "memItemRight[^>]*><a [^>]*>[^<]*</a> \\(" functions "${var}")
  foreach(row ${functions})
    string(REGEX REPLACE ".*>([^<]*)</a> \\($" "\\1" name "${row}")
    get_filename_component(group ${page} NAME_WE)
    list(APPEND misfiled "${group}: ${name}")
  endforeach()
  get_filename_component(group ${page} NAME_WE)
  set(wanted_group__startup "StartModules;StopModules")
  set(wanted_group__pipes "PipeOpen;KorvoStart;KorvoStop")
  set(wanted_group__console "GetStdIn;ASCIOStart")
  foreach(name ${wanted_${group}})
    if(NOT func MATCHES ">korvo::${name}</a> \\(")
      message(FATAL_ERROR "${group}.html does not list korvo::${name} among its functions")
    endif()
  endforeach()
endforeach()
if(misfiled)
  list(JOIN misfiled "\n  " misfiled)
  message(FATAL_ERROR "functions filed as variables:\n  ${misfiled}")
endif()

# The modules' inner headers are no part of the reference.
foreach(inner clock__sources pipe__names console__lines crc__fold lower__modules)
  if(EXISTS ${OUT}/html/${inner}_8h.html)
    message(FATAL_ERROR "the reference describes the inner header ${inner}")
  endif()
endforeach()
