# cmake -DROOT=<source tree> -DRULES=<file> -P check_includes.cmake
#
# Each line of RULES is "folder:dep,dep,...". Every #include "korvo/X/..." (or <korvo/X/...>) in
# a .h or .cpp file of the folder (ROOT/korvo/folder for a module of the library, ROOT/folder
# for the programs) must name the folder itself, one of its deps, or something that is not a
# module of cmake/levels.cmake (gtest, benchmark). Every dep must be of a lower level than the
# folder.
# Prints each violation and fails when there is one.
include(${CMAKE_CURRENT_LIST_DIR}/levels.cmake)

file(STRINGS ${RULES} rules)
set(failures 0)
foreach(rule ${rules})
  if(NOT rule MATCHES "^([a-z_]+):(.*)$")
    continue()
  endif()
  set(folder ${CMAKE_MATCH_1})
  string(REPLACE "," ";" deps "${CMAKE_MATCH_2}")
  foreach(dep ${deps})
    if(DEFINED KORVO_LEVEL_${folder} AND NOT KORVO_LEVEL_${dep} LESS KORVO_LEVEL_${folder})
      message("${folder} (level ${KORVO_LEVEL_${folder}}) depends on ${dep} "
              "(level ${KORVO_LEVEL_${dep}})")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
  set(where ${folder})
  if(IS_DIRECTORY ${ROOT}/korvo/${folder})
    set(where korvo/${folder})
  endif()
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${where}/*.h ${ROOT}/${where}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${ROOT}/${file} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]korvo/[^\">]+/[^\">]+[\">]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]+)[\">].*$" "\\1" header "${line}")
      string(REGEX REPLACE "^korvo/([^/]+)/.*$" "\\1" target "${header}")
      if(target STREQUAL folder OR NOT DEFINED KORVO_LEVEL_${target})
        continue()
      endif()
      list(FIND deps ${target} found)
      if(found LESS 0)
        message("${file} includes ${header}: ${target} is not a declared dependency of ${folder}")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include rule violation(s)")
endif()
