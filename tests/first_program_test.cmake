# Builds the first program of the reference's main page (docs/mainpage.md) and of the README,
# as written there, with its CMakeLists.txt, against the package the install test put into
# PREFIX, runs it in a fresh folder and checks what it prints and the journal file it writes.
# The two copies of the program must be the same text.
#   cmake -DSOURCE=... -DPREFIX=... -DWORK=... -DGENERATOR=... -DMAKE=... -DBUILD_TYPE=...
#         -DCXX=... -DTOOLCHAIN=... -DCXX_FLAGS=... -DLINK_FLAGS=... -DEMULATOR=... -DEXE=...
#         -DLIBDIR=... -P first_program_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

# The indented block that follows the line holding START, without its indent.
function(indented_block text start out)
  string(FIND "${text}" "${start}" at)
  if(at LESS 0)
    fail("no \"${start}\" in the text")
  endif()
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(REGEX MATCH "\n\n((    [^\n]*\n|\n)+)" block "${rest}")
  string(REGEX REPLACE "\n+$" "\n" block "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "(^|\n)    " "\\1" block "${block}")
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE}/docs/mainpage.md page)
file(READ ${SOURCE}/README.md readme)
indented_block("${page}" "## A first program" program)
indented_block("${page}" "and its `CMakeLists.txt`" lists)
indented_block("${readme}" "A complete first program" readme_program)
indented_block("${readme}" "built with this `CMakeLists.txt`" readme_lists)
if(NOT program STREQUAL readme_program OR NOT lists STREQUAL readme_lists)
  fail("the README's first program is not the main page's")
endif()

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/source/main.cpp "${program}")
file(WRITE ${WORK}/source/CMakeLists.txt "${lists}")
build_against_package(${WORK}/source ${WORK}/build ${PREFIX})

short_temp_folder(korvo-first run)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${run} ${EMULATOR}
                        ${WORK}/build/hello_korvo${EXE}
                WORKING_DIRECTORY ${run} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 60)
file(GLOB journal ${run}/HELLO.LOG)
set(journal_text "")
if(journal)
  file(READ ${journal} journal_text)
endif()
file(REMOVE_RECURSE ${run})
if(NOT status EQUAL 0 OR NOT out MATCHES "^Port = 8080\nserver got: ping\r?\n"
   OR NOT out MATCHES "hello_korvo CreateNamedPipe Code 0" OR NOT out MATCHES "Close Code 0")
  fail("the first program ended with ${status}:\n${out}${err}")
endif()
if(NOT journal_text MATCHES "\nstarted, port 8080\r?\n$")
  fail("the first program's journal HELLO.LOG holds:\n${journal_text}")
endif()
message(STATUS "the first program printed:\n${out}")
