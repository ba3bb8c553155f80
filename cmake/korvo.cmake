# Build helpers shared by every module folder.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
endif()

if(KORVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # One static 32-bit program that needs no DLLs of the tool chain next to it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

# The suites' GoogleTest. A sanitizer build needs one built with the same sanitizer (TSan sees
# false races in an uninstrumented copy) and a cross build one for its own target: those build
# it from the sources Debian ships, with this build's own flags. Any other build takes the
# installed one. Either way the suites link the targets gtest and gtest_main.
macro(korvo_setup_gtest)
  set(KORVO_GTEST_SRC "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  set(korvo_gtest_from_source OFF)
  if(KORVO_SANITIZE OR CMAKE_CROSSCOMPILING)
    set(korvo_gtest_from_source ON)
  else()
    find_package(GTest QUIET)
    if(TARGET GTest::gtest AND TARGET GTest::gtest_main)
      foreach(korvo_lib gtest gtest_main)
        add_library(${korvo_lib} INTERFACE IMPORTED GLOBAL)
        target_link_libraries(${korvo_lib} INTERFACE GTest::${korvo_lib})
      endforeach()
    else()
      set(korvo_gtest_from_source ON)
    endif()
  endif()
  if(korvo_gtest_from_source)
    if(NOT EXISTS ${KORVO_GTEST_SRC}/CMakeLists.txt)
      message(FATAL_ERROR "The suites need GoogleTest's sources in ${KORVO_GTEST_SRC} (Debian: "
                          "apt-get install googletest; or -DKORVO_GTEST_SRC=...), or configure "
                          "with -DKORVO_BUILD_TESTS=OFF to build the library and programs alone.")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    # Its headers as system headers, so that our warnings stay ours.
    if(CMAKE_VERSION VERSION_LESS 3.25)
      add_subdirectory(${KORVO_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
      foreach(korvo_lib gtest gtest_main)
        get_target_property(korvo_dirs ${korvo_lib} INTERFACE_INCLUDE_DIRECTORIES)
        set_target_properties(${korvo_lib} PROPERTIES
                              INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${korvo_dirs}")
      endforeach()
    else()
      add_subdirectory(${KORVO_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    endif()
  endif()
  include(GoogleTest)
endmacro()

include(${CMAKE_CURRENT_LIST_DIR}/levels.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

# The modules' libraries are static, or shared with -DBUILD_SHARED_LIBS=ON on Linux and other
# ELF systems; Windows builds stay static (one program that needs no DLL beside it).
if(BUILD_SHARED_LIBS AND NOT WIN32)
  set(KORVO_LIBRARY_KIND SHARED)
else()
  set(KORVO_LIBRARY_KIND STATIC)
endif()
# The shared libraries export what the public headers declare and hide the rest.
set(KORVO_VISIBILITY CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# A module's headers as the build's compiler sees them: ROOT/korvo/NAME links to the source
# folder korvo/NAME, so that "korvo/NAME/header.h" resolves only for targets that were given
# that root, that is for the module itself and for what links it: a module that includes a
# header of one it does not link fails to compile, beside the include check that says why. The
# file is the one at that path from the checkout's root, and the installed tree has the same
# shape under include/, so a header reads the same in the tree and installed, and a consumer's
# own core/ or platform/ folder can never stand in for ours.
function(korvo_include_root name out)
  set(root ${CMAKE_BINARY_DIR}/korvo_include/${name})
  set(link ${root}/korvo/${name})
  set(target ${PROJECT_SOURCE_DIR}/korvo/${name})
  # A build folder configured before the modules moved under korvo/ holds links to where they
  # were: those are made anew.
  set(points_at "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} points_at)
  endif()
  if(NOT points_at STREQUAL target)
    file(REMOVE ${link})
    file(MAKE_DIRECTORY ${root}/korvo)
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# korvo_module(NAME LEVEL n DEPS ...): a static library of the folder's .cpp files (tests
# excepted), installed with its chief headers as korvo::NAME (cmake/package.cmake), and, when
# the folder has *_test.cpp files, one GoogleTest program NAME_test run by CTest. LEVEL must be
# the module's level in cmake/levels.cmake; each korvo_X of DEPS must be of a lower level.
# Other DEPS (system libraries) pass through.
function(korvo_module name)
  cmake_parse_arguments(PARSE_ARGV 1 K "" "LEVEL" "DEPS")
  if(K_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korvo_module(${name}): unexpected arguments ${K_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED KORVO_LEVEL_${name} OR NOT "${K_LEVEL}" STREQUAL "${KORVO_LEVEL_${name}}")
    message(FATAL_ERROR "korvo_module(${name}): LEVEL ${K_LEVEL} is not its level in "
                        "cmake/levels.cmake (${KORVO_LEVEL_${name}})")
  endif()
  set(module_deps "")
  foreach(dep ${K_DEPS})
    if(dep MATCHES "^korvo_(.+)$")
      set(other ${CMAKE_MATCH_1})
      if(NOT DEFINED KORVO_LEVEL_${other})
        message(FATAL_ERROR "korvo_module(${name}): ${dep} is not a module")
      endif()
      if(NOT KORVO_LEVEL_${other} LESS K_LEVEL)
        message(FATAL_ERROR "korvo_module(${name}): level ${K_LEVEL} may not depend on ${other} "
                            "(level ${KORVO_LEVEL_${other}})")
      endif()
      list(APPEND module_deps ${other})
    else()
      set_property(GLOBAL APPEND PROPERTY KORVO_SYSTEM_LIBS ${dep})
    endif()
  endforeach()
  korvo_include_rule(${name} ${module_deps})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(korvo_${name} ${KORVO_LIBRARY_KIND} ${srcs} ${KORVO_EXTRA_SOURCES})
  if(KORVO_LIBRARY_KIND STREQUAL "SHARED")
    # libkorvo_NAME.so.MAJOR: a new major version is a new library name beside the old. Only
    # what the public headers declare is exported (KORVO_API_BEGIN in korvo/platform/api.h).
    set_target_properties(korvo_${name} PROPERTIES VERSION ${PROJECT_VERSION}
                          SOVERSION ${PROJECT_VERSION_MAJOR} ${KORVO_VISIBILITY})
    target_compile_definitions(korvo_${name} PRIVATE KORVO_SHARED_LIBRARIES)
    # Each library finds the others beside it, in the build tree (all in one folder) and
    # wherever the prefix is; in /usr the system's own search does (and Debian wants no RPATH
    # there). The build tree's path is the installed one: CMake would otherwise pad it with
    # empty entries to make room for that, and an empty entry is the current directory, where a
    # dlopen of a bare name must never look.
    set_target_properties(korvo_${name} PROPERTIES
                          LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
                          BUILD_WITH_INSTALL_RPATH ON)
    if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set_target_properties(korvo_${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
  endif()
  korvo_include_root(${name} root)
  target_include_directories(korvo_${name} PUBLIC $<BUILD_INTERFACE:${root}>
                                                   $<INSTALL_INTERFACE:${KORVO_INSTALL_INCLUDEDIR}>)
  target_link_libraries(korvo_${name} PUBLIC ${K_DEPS})
  # The headers need C++20, and a project using them gets it too.
  target_compile_features(korvo_${name} PUBLIC cxx_std_20)
  # The name the installed package gives it, for a project that builds korvo from its sources
  # (add_subdirectory, FetchContent): the same target_link_libraries lines serve both ways.
  add_library(korvo::${name} ALIAS korvo_${name})
  korvo_install_module(${name})
  korvo_unit_tests(${name} korvo_${name})
endfunction()

# Records what the folder NAME may include besides itself: the modules given.
function(korvo_include_rule name)
  list(JOIN ARGN "," joined)
  set_property(GLOBAL APPEND PROPERTY KORVO_INCLUDE_RULES "${name}:${joined}")
endfunction()

# Writes the declared dependencies of every module for the include check (run by CTest).
function(korvo_write_include_rules)
  get_property(rules GLOBAL PROPERTY KORVO_INCLUDE_RULES)
  string(REPLACE ";" "\n" text "${rules}")
  file(WRITE ${CMAKE_BINARY_DIR}/include_rules.txt "${text}\n")
  add_test(NAME include_rules
           COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                   -DRULES=${CMAKE_BINARY_DIR}/include_rules.txt
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake)
  # The check itself, on a small tree with one deliberate violation: it must name it.
  add_test(NAME include_rules_catch
           COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}/cmake/include_check_fixture
                   -DRULES=${PROJECT_SOURCE_DIR}/cmake/include_check_fixture/rules.txt
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake)
  set_tests_properties(include_rules_catch PROPERTIES
      PASS_REGULAR_EXPRESSION "korvo/strings/bad\\.cpp includes korvo/env/_fio\\.h")
endfunction()

# korvo_unit_tests(NAME LIBS...): the folder's *_test.cpp files as one GoogleTest program
# NAME_test, each of its cases a CTest entry of its own, NAME.Suite.Case.
function(korvo_unit_tests name)
  if(NOT KORVO_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${ARGN} gtest gtest_main)
    korvo_gtest_cases(${name} ${name}_test)
  endif()
endfunction()

# korvo_gtest_cases(NAME TARGET [FILTER pattern] [PROPERTIES ...]): every case of the GoogleTest
# program TARGET becomes the CTest entry NAME.Suite.Case, so that `ctest -R` picks cases and a
# failure names its case; FILTER takes only the cases a --gtest_filter pattern selects. The
# cases are listed when CTest starts rather than after the build: a cross-built program runs
# only in its emulator, and that is set up (a Wine prefix) for the suites, not for the build.
# A case that calls GTEST_SKIP is reported as not run, never as passed.
function(korvo_gtest_cases name target)
  cmake_parse_arguments(PARSE_ARGV 2 K "" "FILTER" "PROPERTIES")
  set(filter "")
  if(K_FILTER)
    set(filter TEST_FILTER ${K_FILTER})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${name}." ${filter} NO_PRETTY_VALUES
                       DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                                  ${K_PROPERTIES})
endfunction()
