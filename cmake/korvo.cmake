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

# korvo_module(NAME DEPS...): a static library of the folder's .cpp files (tests excepted),
# and, when the folder has *_test.cpp files, one GoogleTest program NAME_test run by CTest.
function(korvo_module name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  add_library(korvo_${name} STATIC ${srcs} ${KORVO_EXTRA_SOURCES})
  target_include_directories(korvo_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(korvo_${name} PUBLIC ${ARGN})
  korvo_unit_tests(${name} korvo_${name})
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
