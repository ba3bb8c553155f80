# korvo as shared libraries, as Linux distributions ship it: configures SOURCE anew below WORK
# with -DBUILD_SHARED_LIBS=ON (hidden symbols), builds the libraries, the programs and the
# suites, runs the suites, installs the build and checks what a program of one's own
# gets: one libkorvo_NAME.so.MAJOR per module with that SONAME, exporting what the public
# headers declare and nothing of the modules' insides, a CMake package and a pkg-config file
# that link them, and installed programs that find them.
#   cmake -DSOURCE=... -DWORK=... -DCONSUMER=... -DGENERATOR=... -DMAKE=... -DCXX=...
#         -DMODULES=a,b -DVERSION=... -DLIBDIR=... -DJOBS=n -P shared_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)
set(BUILD_TYPE "")
set(CXX_FLAGS "")
set(LINK_FLAGS "")
set(TOOLCHAIN "")

set(build ${WORK}/build)
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE}
    -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_SHARED_LIBS=ON -DKORVO_BUILD_TESTS=ON)
run(${CMAKE_COMMAND} --build ${build} -j${JOBS})

# The suites, units and processes, on the shared libraries; the entries that build trees of
# their own are left to the main build.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} -j${JOBS} --output-on-failure
                        -E "^(bare_build|vendored|shared_libraries|debian_packages|docs|pkgconfig)$"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "100% tests passed, 0 tests failed out of [1-9]")
  fail("the suites fail on the shared libraries:\n${out}")
endif()
string(REGEX MATCH "[0-9]+% tests passed[^\n]*" summary "${out}")
message(STATUS "shared libraries: ${summary}")

run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
string(REPLACE "," ";" modules "${MODULES}")
string(REGEX REPLACE "\\..*$" "" major "${VERSION}")
find_program(OBJDUMP objdump NO_CACHE REQUIRED)
find_program(NM nm NO_CACHE REQUIRED)
foreach(module ${modules})
  set(library ${prefix}/${LIBDIR}/libkorvo_${module}.so.${major})
  if(NOT EXISTS ${library} OR NOT EXISTS ${prefix}/${LIBDIR}/libkorvo_${module}.so)
    fail("not installed: ${library} and its link libkorvo_${module}.so")
  endif()
  execute_process(COMMAND ${OBJDUMP} -p ${library} OUTPUT_VARIABLE dump)
  if(NOT dump MATCHES "SONAME +libkorvo_${module}\\.so\\.${major}\n")
    fail("libkorvo_${module}.so has not the SONAME libkorvo_${module}.so.${major}")
  endif()
  execute_process(COMMAND ${NM} -DC --defined-only ${library} OUTPUT_VARIABLE exported_${module})
endforeach()

# What the public headers declare is there; what only the modules' own headers declare is not.
foreach(wanted "platform:korvo::PlatformTickCount()" "platform:korvo::PlatformCatchInterrupts()"
               "pipes:korvo::PipeOpen(" "startup:korvo::StartModules()" "core:typeinfo for korvo::")
  string(REGEX REPLACE ":.*$" "" module "${wanted}")
  string(REGEX REPLACE "^[^:]*:" "" symbol "${wanted}")
  string(FIND "${exported_${module}}" "${symbol}" found)
  if(found LESS 0)
    fail("libkorvo_${module}.so does not export ${symbol}")
  endif()
endforeach()
foreach(hidden "platform:korvo::PlatformSplitPipePath(" "platform:korvo::TakeFileWriteAllowance("
               "hashing:korvo::CrcFold128(" "env:korvo::ComputeProgramPaths()"
               "env:korvo::SectionTextOrRaise(")
  string(REGEX REPLACE ":.*$" "" module "${hidden}")
  string(REGEX REPLACE "^[^:]*:" "" symbol "${hidden}")
  string(FIND "${exported_${module}}" "${symbol}" found)
  if(NOT found LESS 0)
    fail("libkorvo_${module}.so exports ${symbol}, which no public header declares")
  endif()
endforeach()

# The installed programs find the libraries of their prefix.
execute_process(COMMAND ${prefix}/bin/KorvoTest --version RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "KorvoTest ${VERSION} (korvo)\n")
  fail("the installed KorvoTest does not run (${status}): ${out}${err}")
endif()

# check_consumer(PROGRAM NAME [ENV ...]): runs a consumer program and wants its pipe made and
# the shared pipe library among what it needs.
function(check_consumer program name)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump)
  if(NOT dump MATCHES "NEEDED +libkorvo_pipes\\.so\\.${major}\n")
    fail("${program} is not linked with libkorvo_pipes.so.${major}:\n${dump}")
  endif()
  short_temp_folder(korvo-shared tmp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${tmp} ${ARGN} ${program} ${name}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  file(REMOVE_RECURSE ${tmp})
  if(NOT status EQUAL 0 OR NOT out MATCHES "pipe.${name} CreateNamedPipe Code 0")
    fail("${program} ended with ${status}:\n${out}${err}")
  endif()
endfunction()

# The CMake package's consumer.
build_against_package(${CONSUMER} ${WORK}/consumer ${prefix} -DKORVO_EXPECTED_MODULES=${MODULES}
                      -DKORVO_EXPECTED_VERSION=${VERSION})
check_consumer(${WORK}/consumer/consumer korvo_shared_cmake)

# The pkg-config consumer, which finds the libraries at run time through LD_LIBRARY_PATH.
find_program(PKG_CONFIG pkg-config NO_CACHE)
if(PKG_CONFIG)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig
                          PKG_CONFIG_PATH= ${PKG_CONFIG} --cflags --libs korvo
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX} -std=c++20 -I${CONSUMER}/src ${CONSUMER}/main.cpp ${flags}
      -o ${WORK}/pkgconfig_consumer)
  check_consumer(${WORK}/pkgconfig_consumer korvo_shared_pc
                 LD_LIBRARY_PATH=${prefix}/${LIBDIR})
else()
  message(STATUS "korvo: pkg-config is not installed; its shared consumer was not built")
endif()
