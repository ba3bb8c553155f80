# Linux on ARM64, cross-built with Debian's aarch64-linux-gnu tool chain and run under qemu's
# user-mode emulator with the cross sysroot, so that CTest runs every suite on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KORVO_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KORVO_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KORVO_CROSS_PREFIX}-g++)
set(CMAKE_STRIP ${KORVO_CROSS_PREFIX}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KORVO_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs name the cross sysroot's loader and libraries by their full paths, so that qemu
# runs them without -L: with -L it would show the sysroot in place of the real root folder to
# every program that lists "/", and the file layer's case-blind lookup lists it. A build for
# an ARM64 machine of its own (make dist) sets KORVO_ARM64_EMULATED=OFF.
option(KORVO_ARM64_EMULATED "programs that run under qemu-aarch64 on this machine" ON)
if(KORVO_ARM64_EMULATED)
  set(sysroot_lib /usr/${KORVO_CROSS_PREFIX}/lib)
  # DT_RPATH rather than RUNPATH: it holds for the libraries's own dependencies too.
  add_link_options(-Wl,--dynamic-linker=${sysroot_lib}/ld-linux-aarch64.so.1
                   -Wl,-rpath,${sysroot_lib} -Wl,--disable-new-dtags)
  find_program(KORVO_QEMU qemu-aarch64 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVO_QEMU})
endif()
