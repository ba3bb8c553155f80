# Installs the build tree BUILD into a fresh prefix below WORK and builds a consumer the way a
# Makefile or Meson project would, with the flags `pkg-config --cflags --libs korvo` gives and
# nothing else from korvo; then runs it. The consumer's own src/ (folders named as korvo's
# modules are) comes first on its include path.
#   cmake -DBUILD=... -DWORK=... -DCONSUMER=... -DCXX=... -DCXX_FLAGS=... -DLINK_FLAGS=...
#         -DEMULATOR=... -DLIBDIR=... -DEXE=... -DVERSION=... -P pkgconfig_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

find_program(PKG_CONFIG pkg-config NO_CACHE)
if(NOT PKG_CONFIG)
  message(STATUS "korvo: pkg-config is not installed; the pkg-config consumer was not built")
  return()
endif()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("cmake --install failed:\n${out}")
endif()

# Only the installed korvo.pc, never one elsewhere on the machine.
set(pkg ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig
        PKG_CONFIG_PATH= ${PKG_CONFIG})
execute_process(COMMAND ${pkg} --modversion korvo RESULT_VARIABLE status
                OUTPUT_VARIABLE version ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT version STREQUAL VERSION)
  fail("pkg-config --modversion korvo gave \"${version}\", not ${VERSION}: ${err}")
endif()
execute_process(COMMAND ${pkg} --cflags --libs korvo RESULT_VARIABLE status
                OUTPUT_VARIABLE flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  fail("pkg-config --cflags --libs korvo failed: ${err}")
endif()
if(NOT flags MATCHES "-I${prefix}/include( |$)")
  fail("pkg-config's flags lack the installed include root: ${flags}")
endif()

separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
set(program ${WORK}/consumer${EXE})
execute_process(COMMAND ${CXX} -std=c++20 ${cxx_flags} -I${CONSUMER}/src ${CONSUMER}/main.cpp
                        ${flags} ${link_flags} -o ${program}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("the consumer does not build with pkg-config's flags (${flags}):\n${out}")
endif()

# Its pipe socket in a short folder of its own: below a deep build folder it could not be named.
# LD_LIBRARY_PATH finds korvo's shared libraries, where it was built so, in the prefix.
short_temp_folder(korvo-pkgconfig tmp)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${tmp}
                        LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${EMULATOR} ${program} korvo_pkgconfig
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
file(REMOVE_RECURSE ${tmp})
if(NOT status EQUAL 0 OR NOT out MATCHES "pipe.korvo_pkgconfig CreateNamedPipe Code 0")
  fail("the consumer ended with ${status}:\n${out}${err}")
endif()
message(STATUS "the consumer printed:\n${out}")
