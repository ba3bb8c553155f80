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

# GoogleTest is built from the sources Debian ships, with this build's own flags, so that the
# sanitizer builds and the cross build get a matching copy.
macro(korvo_setup_gtest)
  set(KORVO_GTEST_SRC "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${KORVO_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endmacro()

include(${CMAKE_CURRENT_LIST_DIR}/levels.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

# The folder's headers as the build sees them: ROOT/korvo/NAME links to the source folder, so
# that "korvo/NAME/header.h" resolves only for targets that were given that root, that is for
# the module itself and for what links it. The installed tree has the same shape under
# include/, so a header reads the same in the tree and installed, and a consumer's own core/ or
# platform/ folder can never stand in for ours.
function(korvo_include_root name out)
  set(root ${CMAKE_BINARY_DIR}/korvo_include/${name})
  if(NOT EXISTS ${root}/korvo/${name})
    file(MAKE_DIRECTORY ${root}/korvo)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${name} ${root}/korvo/${name} SYMBOLIC)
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
    endif()
  endforeach()
  korvo_include_rule(${name} ${module_deps})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(korvo_${name} STATIC ${srcs} ${KORVO_EXTRA_SOURCES})
  korvo_include_root(${name} root)
  target_include_directories(korvo_${name} PUBLIC $<BUILD_INTERFACE:${root}>
                                                   $<INSTALL_INTERFACE:${KORVO_INSTALL_INCLUDEDIR}>)
  target_link_libraries(korvo_${name} PUBLIC ${K_DEPS})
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
      PASS_REGULAR_EXPRESSION "strings/bad\\.cpp includes korvo/env/_fio\\.h")
endfunction()

# korvo_unit_tests(NAME LIBS...): the folder's *_test.cpp files as one CTest suite.
function(korvo_unit_tests name)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${ARGN} gtest gtest_main)
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
endfunction()
