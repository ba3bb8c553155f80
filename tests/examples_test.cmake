# Builds the programs of examples/ against the package the install test put into PREFIX, as a
# project outside this tree would, and runs each with a check of what it prints.
#   cmake -DPREFIX=... -DWORK=... -DEXAMPLES=... -DGENERATOR=... -DMAKE=... -DBUILD_TYPE=...
#         -DCXX=... -DTOOLCHAIN=... -DCXX_FLAGS=... -DLINK_FLAGS=... -DEMULATOR=... -DEXE=...
#         -DLIBDIR=... -P examples_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

file(REMOVE_RECURSE ${WORK})
build_against_package(${EXAMPLES} ${WORK}/build ${PREFIX})

# The pipe's socket (POSIX) goes in a short folder of its own under /tmp, whatever the depth of
# the build folder.
short_temp_folder(korvo-examples tmp)
file(WRITE ${tmp}/check.txt "123456789")

# check(PROGRAM STATUS n ARGS ... EXPECT ...): runs the example with the arguments and wants the
# exit status n and each regular expression of EXPECT in its output (standard output, then
# standard error, where execute_process turns CR LF into LF; the journal's own CR LF, which the
# Windows C runtime writes as CR CR LF, keeps a CR), one after another in that order.
function(check program)
  cmake_parse_arguments(PARSE_ARGV 1 C "" "STATUS;INPUT" "ARGS;EXPECT")
  set(input)
  if(C_INPUT)
    set(input INPUT_FILE ${C_INPUT})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${tmp} ${EMULATOR}
                          ${WORK}/build/${program}${EXE} ${C_ARGS} ${input}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  set(rest "${out}${err}")
  set(shown "${program} ${C_ARGS}: status ${status}\n${rest}")
  if(NOT status EQUAL C_STATUS)
    fail("${shown}")
  endif()
  foreach(piece ${C_EXPECT})
    string(REGEX MATCH "${piece}" found "${rest}")
    if(found STREQUAL "")
      fail("${shown}\nlacks ${piece}")
    endif()
    string(FIND "${rest}" "${found}" at)
    string(LENGTH "${found}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endforeach()
  message(STATUS "${shown}")
endfunction()

# CRC-32 of "123456789" is the catalogue's check value.
check(hash_file STATUS 0 ARGS Crc32 ${tmp}/check.txt
      EXPECT "^Crc32 \\(80\\) [^\n]*check.txt CBF43926\n$")
check(hash_file STATUS 2 ARGS crc-16/x ${tmp}/check.txt EXPECT "no catalogue function crc-16/x")
check(config_watch STATUS 0 EXPECT "^Port = 8080\nHost = example.org\nPort = 10080\n$")
check(pipe_pair STATUS 0 ARGS korvo_examples
      EXPECT "korvo_examples CreateNamedPipe Code 0\r?\n" "CreateFile Code 0\r?\n"
             "server got: hello\r?\n" "client got: hello yourself\r?\n" "Close Code 0\r?\n")
# Standard input at its end at once: the server has made its pipe, and goes.
file(WRITE ${tmp}/empty.txt "")
check(pipe_wait STATUS 0 ARGS korvo_examples_wait INPUT ${tmp}/empty.txt
      EXPECT "korvo_examples_wait CreateNamedPipe Code 0\r?\n" "Close Code 0\r?\n")
file(REMOVE_RECURSE ${tmp})
