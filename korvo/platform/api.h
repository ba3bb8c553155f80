// What every public header of korvo needs before its first declaration. The headers are written
// in C++20: a program compiling them as an older C++ is told so here, once, instead of meeting
// a parse error inside a header.
#pragma once

#if !defined(__cplusplus) || \
    (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error "korvo's headers need C++20: compile with -std=c++20 (CMake: cxx_std_20)"
#endif

// What a public header declares between KORVO_API_BEGIN and KORVO_API_END is the interface of
// korvo's shared libraries; everything else in them stays hidden (they are built with hidden
// visibility), so that only what the installed headers promise can be linked against, and the
// rest can change without breaking a program. A static library is unaffected; Windows builds
// are static.
#if defined(__GNUC__) && !defined(_WIN32)
#define KORVO_API_BEGIN _Pragma("GCC visibility push(default)")
#define KORVO_API_END _Pragma("GCC visibility pop")
#else
#define KORVO_API_BEGIN
#define KORVO_API_END
#endif
