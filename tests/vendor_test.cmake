# Builds the project source_consumer/ with korvo from this checkout's sources, once through
# add_subdirectory and once through FetchContent, runs its consumer, and checks that the project
# got none of korvo's suites and no install rules of korvo's.
#   cmake -DSOURCE=... -DWORK=... -DCONSUMER=... -DGENERATOR=... -DMAKE=... -DCXX=...
#         -P vendor_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# What FetchContent downloads elsewhere, a source archive: what the library's build needs and
# nothing else (the checkout's own build folders stay out).
set(archive ${WORK}/korvo-src.tar.gz)
set(parts CMakeLists.txt cmake korvo app packaging)
foreach(part LICENSE README.md)
  if(EXISTS ${SOURCE}/${part})
    list(APPEND parts ${part})
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${archive} ${parts} WORKING_DIRECTORY ${SOURCE}
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("no source archive: ${err}")
endif()
foreach(vendor subdirectory fetchcontent)
  set(build ${WORK}/${vendor})
  if(vendor STREQUAL "subdirectory")
    set(from ${SOURCE})
  else()
    set(from ${archive})
  endif()
  run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/source_consumer -B ${build} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE} -DCMAKE_CXX_COMPILER=${CXX} -DKORVO_VENDOR=${vendor}
      -DKORVO_SOURCE=${from} -DKORVO_CONSUMER=${CONSUMER})
  run(${CMAKE_COMMAND} --build ${build} -j2)

  # The project's one suite, and nothing of korvo's.
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} -N
                  OUTPUT_VARIABLE listed ERROR_VARIABLE listed)
  if(NOT listed MATCHES "Total Tests: 1\n")
    fail("${vendor}: the project lists korvo's suites beside its own:\n${listed}")
  endif()
  # Installing the project installs the project's program alone.
  set(prefix ${WORK}/${vendor}-prefix)
  run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
  file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
  if(NOT installed STREQUAL "bin/consumer")
    fail("${vendor}: installing the project installed ${installed}")
  endif()

  short_temp_folder(korvo-vendor tmp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${tmp} ${build}/consumer korvo_vendor
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  file(REMOVE_RECURSE ${tmp})
  if(NOT status EQUAL 0 OR NOT out MATCHES "pipe.korvo_vendor CreateNamedPipe Code 0")
    fail("${vendor}: the consumer ended with ${status}:\n${out}${err}")
  endif()
  message(STATUS "${vendor}: the consumer printed:\n${out}")
endforeach()
