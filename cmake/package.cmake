# Installing and handing on korvo. `cmake --install` puts the programs, every module's static
# library with its public headers, a CMake package (find_package(korvo CONFIG) gives
# korvo::NAME for each module, linking what the module depends on), a pkg-config file
# (korvo.pc, every module) and the programs' manual pages under the prefix. The archive target
# packs the two programs for someone without a build machine: a zip for Windows, a tar.gz
# elsewhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installed headers keep the form the build uses, <korvo/pipes/Korvo.h>, below this folder: the
# include root a consumer needs is this one alone.
set(KORVO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(KORVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvo)

# korvo-VERSION-win32.zip, korvo-VERSION-win64.zip, korvo-VERSION-linux-x86_64.tar.gz (or
# -linux-arm64), in the build tree's dist/ folder
# (`make dist` collects them into the checkout's dist/).
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KORVO_DIST_PLATFORM win64)
  set(KORVO_DIST_SUFFIX .zip)
elseif(WIN32)
  set(KORVO_DIST_PLATFORM win32)
  set(KORVO_DIST_SUFFIX .zip)
else()
  # ARM64 goes by the name its users know it by; x86-64 keeps the processor's own.
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  if(processor MATCHES "^(aarch64|arm64)$")
    set(processor arm64)
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${processor}" KORVO_DIST_PLATFORM)
  set(KORVO_DIST_SUFFIX .tar.gz)
endif()
set(KORVO_DIST_NAME korvo-${PROJECT_VERSION}-${KORVO_DIST_PLATFORM})
set(KORVO_DIST_ARCHIVE ${CMAKE_BINARY_DIR}/dist/${KORVO_DIST_NAME}${KORVO_DIST_SUFFIX})

# A module's chief headers, its public face: those named for the module's given name rather
# than for a concern, that is whose names begin with "_" or a capital (_alloc.h, Korvo.h,
# _ASCIO.h), and NAME.h (platform.h). The headers they include are found when installing
# (cmake/install_headers.cmake).
function(korvo_chief_headers name out)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/korvo/${name}/*.h)
  set(chief "")
  foreach(header ${headers})
    get_filename_component(file ${header} NAME)
    if(file MATCHES "^[_A-Z]" OR file STREQUAL "${name}.h")
      list(APPEND chief ${header})
    endif()
  endforeach()
  set(${out} ${chief} PARENT_SCOPE)
endfunction()

# Called by korvo_module: the library goes into the package as korvo::NAME.
function(korvo_install_module name)
  set_target_properties(korvo_${name} PROPERTIES EXPORT_NAME ${name})
  if(KORVO_INSTALL)
    install(TARGETS korvo_${name} EXPORT korvo ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  korvo_chief_headers(${name} chief)
  set_property(GLOBAL APPEND PROPERTY KORVO_INSTALLED_MODULES ${name})
  set_property(GLOBAL APPEND PROPERTY KORVO_CHIEF_HEADERS ${chief})
endfunction()

# The install rules that need every module, the programs and the package; called once at the
# end of the top-level CMakeLists.txt.
function(korvo_install_package)
  get_property(chief GLOBAL PROPERTY KORVO_CHIEF_HEADERS)
  set(where "\"${PROJECT_SOURCE_DIR}\" \"${KORVO_INSTALL_INCLUDEDIR}\"")
  install(CODE "include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install_headers.cmake\")
                korvo_install_headers(${where} ${chief})")
  install(FILES ${KORVO_VERSION_ROOT}/korvo/version.h
          DESTINATION ${KORVO_INSTALL_INCLUDEDIR}/korvo)
  # The licence goes wherever korvo goes: with the headers and libraries, and in the archives.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

  get_property(modules GLOBAL PROPERTY KORVO_INSTALLED_MODULES)
  set(KORVO_MODULES ${modules})
  install(EXPORT korvo NAMESPACE korvo:: FILE korvoTargets.cmake
          DESTINATION ${KORVO_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/korvoConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/packaging/korvoConfig.cmake
                                INSTALL_DESTINATION ${KORVO_INSTALL_CMAKEDIR})
  # Before 1.0 a minor version may change the interface. The file also refuses a package built
  # for another pointer size (a 32-bit one for a 64-bit consumer).
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/korvoConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/korvoConfig.cmake
                ${CMAKE_BINARY_DIR}/packaging/korvoConfigVersion.cmake
          DESTINATION ${KORVO_INSTALL_CMAKEDIR})

  # The same for pkg-config, korvo.pc, written when installing: its paths are the prefix
  # installed into (`cmake --install --prefix` decides it only then).
  set(pc_modules ${modules})
  list(REVERSE pc_modules)
  list(TRANSFORM pc_modules PREPEND -lkorvo_)
  get_property(system_libs GLOBAL PROPERTY KORVO_SYSTEM_LIBS)
  list(REMOVE_DUPLICATES system_libs)
  list(TRANSFORM system_libs PREPEND -l)
  list(JOIN pc_modules " " pc_libs)
  list(JOIN system_libs " " pc_system)
  set(pc_in ${PROJECT_SOURCE_DIR}/packaging/korvo.pc.in)
  set(pc ${CMAKE_BINARY_DIR}/packaging/korvo.pc)
  install(CODE "set(KORVO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
                set(KORVO_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
                set(KORVO_PC_INCLUDEDIR \"${KORVO_INSTALL_INCLUDEDIR}\")
                set(KORVO_PC_LIBS \"${pc_libs} ${pc_system}\")
                set(PROJECT_VERSION \"${PROJECT_VERSION}\")
                configure_file(\"${pc_in}\" \"${pc}\" @ONLY)")
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  # What `make install` builds before it installs: no suites, no benchmarks.
  list(TRANSFORM modules PREPEND korvo_ OUTPUT_VARIABLE libraries)
  add_custom_target(korvo_install_parts)
  add_dependencies(korvo_install_parts ${libraries})

  if(NOT TARGET KorvoTest OR NOT TARGET KorvoServe)
    return()
  endif()
  add_dependencies(korvo_install_parts KorvoTest KorvoServe)
  # Programs on shared libraries find them beside their own prefix wherever it was installed;
  # in /usr the system's own search finds them (and Debian wants no RPATH there).
  if(KORVO_LIBRARY_KIND STREQUAL "SHARED" AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set_target_properties(KorvoTest KorvoServe PROPERTIES
                          INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS KorvoTest KorvoServe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A Windows user reads the README next to the programs; elsewhere the manual pages serve.
  if(WIN32)
    # A 32-bit build runs on both kinds of Windows, a 64-bit one only on x86-64 Windows.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(KORVO_README_BITS 64-bit)
      set(KORVO_README_RUNS_ON "64-bit (x86-64) only")
    else()
      set(KORVO_README_BITS 32-bit)
      set(KORVO_README_RUNS_ON "32-bit and 64-bit")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in
                   ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
    set(docs ${CMAKE_BINARY_DIR}/packaging/README.txt)
    install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  else()
    set(docs "")
    foreach(page KorvoTest.1 KorvoServe.1)
      configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.in
                     ${CMAKE_BINARY_DIR}/packaging/${page} @ONLY)
      list(APPEND docs ${CMAKE_BINARY_DIR}/packaging/${page})
    endforeach()
    install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  korvo_dist_archive("${docs}")
endfunction()

# The archive of the programs, rebuilt whenever they are: one folder KORVO_DIST_NAME holding
# KorvoTest.exe, KorvoServe.exe and README.txt on Windows; bin/ and share/man/man1/ elsewhere,
# so that it unpacks into a prefix as it is.
function(korvo_dist_archive docs)
  set(top ${CMAKE_BINARY_DIR}/dist_stage)
  set(stage ${top}/${KORVO_DIST_NAME})
  if(WIN32)
    set(bin ${stage})
    set(docdir ${stage})
    set(pack cf ${KORVO_DIST_ARCHIVE} --format=zip)
    # LICENSE.txt with CR LF, for Notepad.
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt
                   @ONLY NEWLINE_STYLE CRLF)
    set(license ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt)
    set(licensedir ${stage})
  else()
    set(bin ${stage}/bin)
    set(docdir ${stage}/share/man/man1)
    set(pack czf ${KORVO_DIST_ARCHIVE} --format=gnutar)
    set(license ${PROJECT_SOURCE_DIR}/LICENSE)
    set(licensedir ${stage}/share/doc/korvo)
  endif()
  set(strip "")
  # Sanitizer builds keep their symbols for the reports.
  if(CMAKE_STRIP AND NOT KORVO_SANITIZE)
    set(strip COMMAND ${CMAKE_STRIP} ${bin}/$<TARGET_FILE_NAME:KorvoTest>
                      ${bin}/$<TARGET_FILE_NAME:KorvoServe>)
  endif()
  add_custom_command(
    OUTPUT ${KORVO_DIST_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${top} ${CMAKE_BINARY_DIR}/dist
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bin} ${docdir} ${licensedir}
            ${CMAKE_BINARY_DIR}/dist
    COMMAND ${CMAKE_COMMAND} -E copy ${license} ${licensedir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:KorvoTest> $<TARGET_FILE:KorvoServe> ${bin}
    COMMAND ${CMAKE_COMMAND} -E copy ${docs} ${docdir}
    ${strip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${top} ${CMAKE_COMMAND} -E tar ${pack} ${KORVO_DIST_NAME}
    DEPENDS KorvoTest KorvoServe ${docs} ${license}
    COMMENT "Packing ${KORVO_DIST_NAME}${KORVO_DIST_SUFFIX}"
    VERBATIM)
  add_custom_target(korvo_dist ALL DEPENDS ${KORVO_DIST_ARCHIVE})
endfunction()
