# Builds korvo's Debian packages (scripts/build-deb, which runs dpkg-buildpackage and lintian),
# installs libkorvo0, libkorvo-dev and korvo-tools with dpkg, and builds and runs against them
# what a user of the packages would: the examples with CMake (find_package(korvo)) and with
# pkg-config, and the installed KorvoTest. As root the packages go onto this machine itself (and
# are removed again when the check put them there); otherwise into a folder of their own
# (dpkg --root), from which the programs find the libraries through LD_LIBRARY_PATH.
#   cmake -DSOURCE=... -DWORK=... -DGENERATOR=... -DMAKE=... -DCXX=... -DVERSION=... -DJOBS=n
#         -P debian_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)

# The checks on the installed packages (this script again, with STEP=check).
if(STEP STREQUAL "check")
  set(root "${ROOT}")
  set(multiarch ${MULTIARCH})
  set(usr ${root}/usr)
  set(libdir ${usr}/lib/${multiarch})
  foreach(file bin/KorvoTest bin/KorvoServe share/man/man1/KorvoTest.1.gz
               share/doc/libkorvo0/copyright include/korvo/pipes/Korvo.h include/korvo/version.h
               lib/${multiarch}/libkorvo_pipes.so.0 lib/${multiarch}/libkorvo_pipes.a
               lib/${multiarch}/cmake/korvo/korvoConfig.cmake
               lib/${multiarch}/pkgconfig/korvo.pc)
    if(NOT EXISTS ${usr}/${file})
      fail("the packages did not install ${usr}/${file}")
    endif()
  endforeach()
  file(READ ${usr}/share/doc/libkorvo0/copyright copyright)
  if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     OR NOT copyright MATCHES "\nLicense: Expat\n")
    fail("the copyright file is not in Debian's format:\n${copyright}")
  endif()

  # Programs of that folder find its libraries through LD_LIBRARY_PATH, for this step's children.
  if(root)
    set(ENV{LD_LIBRARY_PATH} ${libdir})
  endif()
  set(env ${CMAKE_COMMAND} -E env)
  execute_process(COMMAND ${env} ${usr}/bin/KorvoTest --version RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "KorvoTest ${VERSION} (korvo)\n")
    fail("the installed KorvoTest --version gave (${status}): ${out}${err}")
  endif()

  # The examples with CMake, as examples_test.cmake builds and checks them against a prefix.
  run(${CMAKE_COMMAND} -DPREFIX=${usr} -DWORK=${WORK}/examples -DEXAMPLES=${SOURCE}/examples
      -DGENERATOR=${GENERATOR} -DMAKE=${MAKE} -DCXX=${CXX} -DLIBDIR=lib/${multiarch}
      -P ${CMAKE_CURRENT_LIST_DIR}/examples_test.cmake)

  # Each example with pkg-config's flags alone, linked with the shared libraries.
  set(pkg ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${libdir}/pkgconfig PKG_CONFIG_PATH=)
  if(root)
    list(APPEND pkg PKG_CONFIG_SYSROOT_DIR=${root})
  endif()
  execute_process(COMMAND ${pkg} pkg-config --cflags --libs korvo RESULT_VARIABLE status
                  OUTPUT_VARIABLE flags ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    fail("pkg-config --cflags --libs korvo failed: ${err}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  file(GLOB examples ${SOURCE}/examples/*.cpp)
  file(MAKE_DIRECTORY ${WORK}/pkgconfig)
  foreach(example ${examples})
    get_filename_component(name ${example} NAME_WE)
    run(${CXX} -std=c++20 ${example} ${flags} -o ${WORK}/pkgconfig/${name})
  endforeach()
  short_temp_folder(korvo-deb tmp)
  file(WRITE ${tmp}/check.txt "123456789")
  foreach(case "hash_file;Crc32;${tmp}/check.txt;CBF43926"
               "pipe_pair;korvo_deb;client got: hello yourself")
    list(POP_FRONT case name)
    list(POP_BACK case expected)
    execute_process(COMMAND ${env} TMPDIR=${tmp} ${WORK}/pkgconfig/${name} ${case}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    string(FIND "${out}" "${expected}" found)
    if(NOT status EQUAL 0 OR found LESS 0)
      file(REMOVE_RECURSE ${tmp})
      fail("${name} built with pkg-config ended with ${status}, without \"${expected}\":\n"
           "${out}${err}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${tmp})
  message(STATUS "korvo: the packages installed into ${usr}: the installed KorvoTest, the "
                 "examples with CMake and with pkg-config ran as they should")
  return()
endif()

foreach(tool dpkg dpkg-buildpackage dh lintian pkg-config)
  find_program(found_${tool} ${tool} NO_CACHE)
  if(NOT found_${tool})
    message(STATUS "korvo: the Debian tools are not installed (no ${tool}; "
                   "scripts/install-deps --deb); the Debian packages were not built")
    return()
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
set(debs ${WORK}/debs)
run(${SOURCE}/scripts/build-deb ${debs} ${JOBS})
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(packages "")
foreach(package libkorvo0 libkorvo-dev korvo-tools)
  set(deb ${debs}/${package}_${VERSION}_${arch}.deb)
  if(NOT EXISTS ${deb})
    fail("no ${deb}")
  endif()
  list(APPEND packages ${deb})
endforeach()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  set(root "")
  execute_process(COMMAND dpkg-query -W -f=\${Status} libkorvo0 OUTPUT_VARIABLE before
                  ERROR_QUIET)
  run(dpkg -i ${packages})
else()
  set(root ${WORK}/root)
  file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
  file(TOUCH ${root}/var/lib/dpkg/status)
  # The system's own libraries are not in that folder's database.
  run(dpkg --root=${root} --force-not-root --force-depends --force-script-chrootless
      --log=/dev/null -i ${packages})
endif()
# The checks run in a process of their own, so that a machine the packages were put on loses
# them again whatever the checks found.
execute_process(COMMAND ${CMAKE_COMMAND} -DSTEP=check -DSOURCE=${SOURCE} -DWORK=${WORK}
                        -DGENERATOR=${GENERATOR} -DMAKE=${MAKE} -DCXX=${CXX} -DVERSION=${VERSION}
                        -DROOT=${root} -DMULTIARCH=${multiarch}
                        -P ${CMAKE_CURRENT_LIST_DIR}/debian_test.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(uid STREQUAL "0" AND NOT before MATCHES "installed")
  run(dpkg --purge korvo-tools libkorvo-dev libkorvo0)
endif()
if(NOT status EQUAL 0)
  fail("${out}")
endif()
message(STATUS "${out}")
