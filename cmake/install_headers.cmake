# korvo_install_headers(SOURCE_DIR DESTINATION CHIEF...), run by `cmake --install` (install(CODE)
# in cmake/package.cmake): installs the chief headers CHIEF (paths relative to SOURCE_DIR, the
# checkout's root, which is also the include root) and every header that they include, directly
# or not, below DESTINATION (relative to the install prefix), each as DESTINATION/korvo/MODULE/
# NAME.h: the path it is included by, and its path in the checkout.
# Done at install time, so that the set follows the headers as they are then without the build
# configuring again at every edit of a header. An include that is not a file of the checkout
# stops the install: the installed headers would not compile.
# cmake_install.cmake sets no policies; this file's own scope does.
cmake_policy(VERSION 3.22...3.25)

# korvo_header_closure(SOURCE_DIR OUT CHIEF...): the chief headers and every header they
# include, directly or not, as paths relative to SOURCE_DIR, sorted: the installed headers (the
# reference describes these alone).
function(korvo_header_closure source_dir out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${header})
    file(STRINGS ${source_dir}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]korvo/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" included
             "${line}")
      if(NOT EXISTS ${source_dir}/${included})
        message(FATAL_ERROR "${header} is installed and includes \"${included}\", which is not a "
                            "header of korvo")
      endif()
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(korvo_install_headers source_dir destination)
  korvo_header_closure(${source_dir} seen ${ARGN})
  foreach(header ${seen})
    get_filename_component(dir ${header} DIRECTORY)
    file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/${destination}/${dir} TYPE FILE
         FILES ${source_dir}/${header})
  endforeach()
  # file(INSTALL) records what it installed here; install_manifest.txt is written from it.
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()
