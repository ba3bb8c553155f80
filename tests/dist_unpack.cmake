# Unpacks the archive ARCHIVE into a fresh folder DEST below /tmp, whose name goes into the file
# WHERE (the folder named there by the run before is removed first), and checks that it holds exactly the files
# EXPECTED (comma-separated, relative to DEST), as a user who unpacks it sees them. With
# OBJDUMP, the programs PROGRAMS (comma-separated) must be Windows programs of the object
# format PE_FORMAT (pei-i386 for 32-bit, pei-x86-64 for 64-bit) that load no DLL of the tool
# chain (libstdc++, libgcc, winpthread): they run where nothing else was installed.
# With PREFIX_FILES (comma-separated), the tarball is also unpacked the README's way, with
# `tar --strip-components=1` into a prefix, where those files must be.
# With README (relative to DEST) and BITS (32 or 64), that README.txt must call the programs
# BITS-bit and, for 64-bit ones, promise nothing of 32-bit Windows.
#   cmake -DARCHIVE=... -DWHERE=... -DEXPECTED=... [-DOBJDUMP=... -DPROGRAMS=... -DPE_FORMAT=...]
#         [-DPREFIX_FILES=...] [-DREADME=... -DBITS=...] -P dist_unpack.cmake
include(${CMAKE_CURRENT_LIST_DIR}/consumer_steps.cmake)
if(EXISTS ${WHERE})
  file(READ ${WHERE} before)
  string(STRIP "${before}" before)
  if(before MATCHES "^/tmp/korvo-dist-[^/]+$")
    file(REMOVE_RECURSE ${before})
  endif()
endif()
short_temp_folder(korvo-dist work)
file(WRITE ${WHERE} "${work}\n")
set(DEST ${work}/unpacked)
file(MAKE_DIRECTORY ${DEST})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ARCHIVE} WORKING_DIRECTORY ${DEST}
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ARCHIVE}: ${err}")
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${DEST} ${DEST}/*)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${ARCHIVE} holds\n  ${found}\nnot\n  ${expected}")
endif()

if(OBJDUMP)
  string(REPLACE "," ";" programs "${PROGRAMS}")
  foreach(program ${programs})
    execute_process(COMMAND ${OBJDUMP} -p ${DEST}/${program} RESULT_VARIABLE status
                    OUTPUT_VARIABLE dump ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT dump MATCHES "file format ${PE_FORMAT}\n")
      message(FATAL_ERROR "${program} is not a Windows program of the format ${PE_FORMAT}: ${err}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
    foreach(dll ${dlls})
      if(dll MATCHES "DLL Name: lib")
        message(FATAL_ERROR "${program} needs a DLL of the tool chain: ${dll}")
      endif()
    endforeach()
    message(STATUS "${program}: ${dlls}")
  endforeach()
endif()

if(PREFIX_FILES)
  find_program(TAR tar NO_CACHE REQUIRED)
  set(prefix ${work}/prefix)
  file(MAKE_DIRECTORY ${prefix})
  execute_process(COMMAND ${TAR} -xzf ${ARCHIVE} -C ${prefix} --strip-components=1
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tar --strip-components=1 cannot unpack ${ARCHIVE}: ${err}")
  endif()
  string(REPLACE "," ";" prefix_files "${PREFIX_FILES}")
  foreach(file ${prefix_files})
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "unpacked into a prefix, ${ARCHIVE} gives no ${file}")
    endif()
  endforeach()
endif()

if(README)
  file(READ ${DEST}/${README} readme)
  string(REGEX REPLACE "[\r\n ]+" " " readme "${readme}")
  if(NOT readme MATCHES "Both are ${BITS}-bit console programs")
    message(FATAL_ERROR "${README} does not call the programs ${BITS}-bit")
  endif()
  if(BITS EQUAL 64 AND readme MATCHES "32-bit")
    message(FATAL_ERROR "${README} of the 64-bit programs speaks of 32-bit Windows")
  endif()
endif()
