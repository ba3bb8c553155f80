# Steps shared by the scripts that build and run projects of their own against an installed
# korvo (install_test.cmake, examples_test.cmake). They read GENERATOR, MAKE, BUILD_TYPE,
# CXX_FLAGS, LINK_FLAGS, TOOLCHAIN, CXX and LIBDIR as those scripts are given them.

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    fail("${command} failed (${status}):\n${out}")
  endif()
endfunction()

# Configures the project SOURCE into BUILD against the package installed in PREFIX, as any other
# project would (through CMAKE_PREFIX_PATH; a cross build looks for packages only below its root
# paths, so it is pointed at the package), with the extra -D arguments given, and builds it.
function(build_against_package source build prefix)
  set(configure ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
                -DCMAKE_MAKE_PROGRAM=${MAKE} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
                -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
                -DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS} ${ARGN})
  if(TOOLCHAIN)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
         -Dkorvo_DIR=${prefix}/${LIBDIR}/cmake/korvo)
  else()
    list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX})
  endif()
  run(${configure})
  run(${CMAKE_COMMAND} --build ${build} -j2)
endfunction()

# A fresh folder /tmp/NAME-XXXXXX in OUT: a pipe socket below a deep build folder would pass
# the 107 bytes a socket path may hold.
function(short_temp_folder name out)
  execute_process(COMMAND mktemp -d /tmp/${name}-XXXXXX RESULT_VARIABLE status
                  OUTPUT_VARIABLE tmp OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT IS_DIRECTORY "${tmp}")
    fail("no temporary folder under /tmp: ${tmp}")
  endif()
  set(${out} ${tmp} PARENT_SCOPE)
endfunction()
