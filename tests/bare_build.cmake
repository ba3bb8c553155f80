# Configures and builds the library and the programs in a fresh folder the way a user would
# who has a C++ compiler and CMake and nothing else: GoogleTest, Google Benchmark and zlib
# cannot be found as packages, GoogleTest's sources are not where Debian puts them, and PATH
# holds only the assembler and linker the compiler runs, so no clang-format, socat or
# pkg-config either. Then, with BUILD_TESTING=ON, the configure must stop and name GoogleTest.
#   cmake -DSOURCE=... -DWORK=... -DGENERATOR=... -DMAKE=... -DCC=... -DCXX=...
#         -P bare_build.cmake

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/bin)
foreach(tool as ld)
  find_program(tool_path ${tool} NO_CACHE REQUIRED)
  file(CREATE_LINK ${tool_path} ${WORK}/bin/${tool} SYMBOLIC)
  unset(tool_path)
endforeach()

set(hidden -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
           -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON -DKORVO_GTEST_SRC=${WORK}/no-googletest)
set(bare ${CMAKE_COMMAND} -E env PATH=${WORK}/bin ${CMAKE_COMMAND})
set(configure -S ${SOURCE} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE} -DCMAKE_C_COMPILER=${CC}
              -DCMAKE_CXX_COMPILER=${CXX} ${hidden})

execute_process(COMMAND ${bare} ${configure} -B ${WORK}/build RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("the library does not configure without the tools of the suites:\n${out}")
endif()
execute_process(COMMAND ${bare} --build ${WORK}/build -j2 --target KorvoTest KorvoServe
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("the programs do not build without the tools of the suites:\n${out}")
endif()
foreach(program app/KorvoTest app/KorvoServe)
  if(NOT EXISTS ${WORK}/build/${program})
    fail("${program} was not built")
  endif()
endforeach()

execute_process(COMMAND ${bare} ${configure} -B ${WORK}/with_tests -DBUILD_TESTING=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0 OR NOT out MATCHES "GoogleTest")
  fail("BUILD_TESTING=ON without GoogleTest should stop the configure naming it:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
