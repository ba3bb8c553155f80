// What every public header of korvo needs before its first declaration. The headers are written
// in C++20: a program compiling them as an older C++ is told so here, once, instead of meeting
// a parse error inside a header.
#pragma once

#if !defined(__cplusplus) || \
    (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error "korvo's headers need C++20: compile with -std=c++20 (CMake: cxx_std_20)"
#endif
