# Installs the build tree BUILD into a fresh prefix below WORK, checks what arrived, then
# configures, builds and runs the project CONSUMER against it with find_package(korvo).
#   cmake -DBUILD=... -DWORK=... -DCONSUMER=... -DGENERATOR=... -DMAKE=... -DBUILD_TYPE=...
#         -DCXX=... -DTOOLCHAIN=... -DCXX_FLAGS=... -DLINK_FLAGS=... -DEMULATOR=...
#         -DMODULES=a,b -DVERSION=... -DLIBDIR=... -DEXE=... -DWINDOWS=0|1 -DLIB_SUFFIX=.a|.so
#         -P install_test.cmake
# CXX_FLAGS and LINK_FLAGS are those this tree builds with (a sanitizer build's libraries need
# the sanitizer in the consumer too); EMULATOR runs a cross-built consumer.

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# The programs, one library per module, the package; manual pages or the Windows README.
string(REPLACE "," ";" modules "${MODULES}")
set(expected bin/KorvoTest${EXE} bin/KorvoServe${EXE} ${LIBDIR}/cmake/korvo/korvoConfig.cmake
             ${LIBDIR}/cmake/korvo/korvoConfigVersion.cmake ${LIBDIR}/cmake/korvo/korvoTargets.cmake
             include/korvo/pipes/Korvo.h include/korvo/core/_alloc.h include/korvo/version.h
             share/doc/korvo/LICENSE)
foreach(module ${modules})
  list(APPEND expected ${LIBDIR}/libkorvo_${module}${LIB_SUFFIX})
endforeach()
if(WINDOWS)
  list(APPEND expected share/doc/korvo/README.txt)
else()
  list(APPEND expected share/man/man1/KorvoTest.1 share/man/man1/KorvoServe.1)
endif()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    fail("not installed: ${file}")
  endif()
endforeach()

# Every module's headers are there, and no installed header reaches an OS header or a header
# that was not installed: angle brackets only for the C++ standard library (<cstdint>, no
# <windows.h>, <unistd.h>, <sys/...>) and korvo's own, quotes only for installed korvo headers,
# each reached from include/ as "korvo/MODULE/NAME.h".
set(include_root ${prefix}/include)
set(root ${include_root}/korvo)
foreach(module ${modules})
  file(GLOB of_module ${root}/${module}/*.h)
  if(NOT of_module)
    fail("no header of ${module} installed")
  endif()
endforeach()
file(GLOB_RECURSE headers RELATIVE ${root} ${root}/*)
foreach(header ${headers})
  file(STRINGS ${root}/${header} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "#[ \t]*include[ \t]*<([^>]*)>")
      set(included ${CMAKE_MATCH_1})
      if(included MATCHES "^korvo/")
        if(NOT EXISTS ${include_root}/${included})
          fail("installed ${header} includes <${included}>, which was not installed")
        endif()
      elseif(NOT included MATCHES "^[a-z_]+$")
        fail("installed ${header} includes <${included}>, not a standard C++ header")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(included ${CMAKE_MATCH_1})
      if(NOT included MATCHES "^korvo/" OR NOT EXISTS ${include_root}/${included})
        fail("installed ${header} includes \"${included}\", which was not installed")
      endif()
    else()
      fail("installed ${header}: an include of an unknown form: ${line}")
    endif()
  endforeach()
endforeach()

# <korvo/version.h> holds the project's version, in numbers and as text.
file(READ ${include_root}/korvo/version.h version_h)
string(REPLACE "." ";" numbers "${VERSION}")
list(GET numbers 0 major)
list(GET numbers 1 minor)
list(GET numbers 2 patch)
foreach(define "VERSION_MAJOR ${major}" "VERSION_MINOR ${minor}" "VERSION_PATCH ${patch}"
               "VERSION_TEXT \"${VERSION}\"")
  string(FIND "${version_h}" "#define KORVO_${define}\n" found)
  if(found LESS 0)
    fail("korvo/version.h lacks #define KORVO_${define}:\n${version_h}")
  endif()
endforeach()

# Compiled as C++17 the headers give one error, the one that names C++20, and nothing from
# deeper inside them.
file(WRITE ${WORK}/cxx17.cpp "#include <korvo/startup/startup.h>\n#include <korvo/pipes/Korvo.h>\n")
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${include_root} ${WORK}/cxx17.cpp
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCHALL "error:[^\n]*" errors "${out}")
list(LENGTH errors count)
if(status EQUAL 0 OR NOT count EQUAL 1 OR NOT errors MATCHES "need C\\+\\+20")
  fail("as C++17 the headers give ${count} error(s), not the one naming C++20:\n${out}")
endif()

# The manual pages carry the project's version (the man_pages entry formats them).
if(NOT WINDOWS)
  foreach(page KorvoTest KorvoServe)
    file(READ ${prefix}/share/man/man1/${page}.1 text)
    if(NOT text MATCHES "\\.TH [A-Z]+ 1 [^\n]*\"korvo ${VERSION}\"")
      fail("${page}.1 does not name korvo ${VERSION}")
    endif()
    # The exit status and every code the journal can show, each an entry of its own.
    if(NOT text MATCHES "\n\\.SH EXIT STATUS\n")
      fail("${page}.1 has no EXIT STATUS section")
    endif()
    foreach(code 0 \\-1 2 3 4 5 6 8 31 53 87 109 123 231 233 995)
      string(FIND "${text}" ".TP\n.B ${code}\n" found)
      if(found LESS 0)
        fail("${page}.1 does not explain the journal code ${code}")
      endif()
    endforeach()
  endforeach()
endif()

# A consumer as any other project builds one, its pipe socket in a short folder of its own.
build_against_package(${CONSUMER} ${WORK}/build ${prefix} -DKORVO_EXPECTED_MODULES=${MODULES}
                      -DKORVO_EXPECTED_VERSION=${VERSION})
short_temp_folder(korvo-install tmp)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${tmp} ${EMULATOR}
                        ${WORK}/build/consumer${EXE} korvo_consumer
                RESULT_VARIABLE status OUTPUT_FILE ${WORK}/consumer.out ERROR_VARIABLE err
                TIMEOUT 60)
file(REMOVE_RECURSE ${tmp})
# Read as bytes: file(READ) as text drops the CRs of the journal's line ends. The C runtime on
# Windows writes the LF of each CR LF as CR LF again, so only the CR is looked for.
file(READ ${WORK}/consumer.out out_hex HEX)
file(READ ${WORK}/consumer.out out)
set(pipe "\\\\.\\pipe\\korvo_consumer")
set(at 0)
foreach(event "InitializeSecurity Code 0" "CreateNamedPipe Code 0" "Close Code 0")
  string(HEX " => ${pipe} ${event}\r" line_hex)
  string(FIND "${out_hex}" "${line_hex}" found)
  math(EXPR odd "${found} % 2")
  if(found LESS at OR odd)
    fail("the consumer's journal lacks \"${event}\" in its place:\n${out}")
  endif()
  set(at ${found})
endforeach()
message(STATUS "the consumer printed:\n${out}")
