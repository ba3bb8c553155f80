# The programs refuse what they do not know, as command-line programs do: each argument of the
# table makes KorvoTest and KorvoServe end at once with status 2, one line naming it and the
# usage on standard error, nothing on standard output, nothing started (no born/kill log); the
# switches they know keep working beside the born/kill log's.
#   cmake -DPROGRAMS=a,b -DEMULATOR=... -DWORK=... -P options_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

string(REPLACE "," ";" programs "${PROGRAMS}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(built ${programs})
  get_filename_component(file ${built} NAME)
  get_filename_component(name ${built} NAME_WE)
  # A copy in a folder of its own, where a born/kill log would be written.
  file(COPY ${built} DESTINATION ${WORK}/${name})
  set(program ${WORK}/${name}/${file})
  foreach(case "--bogus" "-x" "-BornKillLog;--no-such-switch" "extra" "-" "--" "-BornKillLogs")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK} ${EMULATOR} ${program} ${case}
                    WORKING_DIRECTORY ${WORK}/${name} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE err TIMEOUT 30)
    list(GET case -1 refused)
    string(REPLACE "\r" "" err "${err}")
    set(shown "${name} ${case}: status ${status}\nstandard output: ${out}\nstandard error: ${err}")
    if(NOT status EQUAL 2 OR NOT out STREQUAL "")
      fail("${shown}")
    endif()
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" quoted "${refused}")
    if(NOT err MATCHES "^${name}: unknown option '${quoted}'\nUsage: ${name} \\[-BornKillLog\\]\n       ${name} --help [^\n]*\n$")
      fail("${shown}")
    endif()
    if(EXISTS ${WORK}/${name}/BORNKILL.LOG)
      fail("${shown}\nand it wrote BORNKILL.LOG")
    endif()
  endforeach()
  # Known switches in any letter case beside the help: status 0, the help on standard output.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK} ${EMULATOR} ${program}
                          -bornkilllog --version
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^${name} [0-9.]+ \\(korvo\\)\r?\n$")
    fail("${name} -bornkilllog --version: status ${status}\n${out}${err}")
  endif()
endforeach()
