# korvo_cxx23_flag(OUT): the flag that makes this compiler build a file as C++23 with the
# standard library's C++23 string (-std=gnu++23, or -std=gnu++2b on compilers that name the
# draft so, as clang 14 does), or "" where none does. The test compile is built without the
# project's C++20 flag: CMake would put -std=c++20 after the one tested, and a compiler that
# reads the last -std never looks at an earlier one it does not know, so any flag would pass.
function(korvo_cxx23_flag out)
  include(CheckCXXSourceCompiles)
  unset(CMAKE_CXX_STANDARD)
  unset(CMAKE_CXX_STANDARD_REQUIRED)
  unset(CMAKE_CXX_EXTENSIONS)
  set(found "")
  foreach(flag -std=gnu++23 -std=gnu++2b)
    string(MAKE_C_IDENTIFIER "KORVO_CXX23${flag}" var)
    set(CMAKE_REQUIRED_FLAGS ${flag})
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("
      #include <string>
      #if __cplusplus <= 202002L
      #error the flag gives no C++23
      #endif
      int main() {
        std::string text;
      #ifdef __cpp_lib_string_resize_and_overwrite
        text.resize_and_overwrite(4, [](char*, std::size_t size) { return size; });
      #endif
        return static_cast<int>(text.size());
      }" ${var})
    if(${var})
      set(found ${flag})
      break()
    endif()
  endforeach()
  message(STATUS "korvo: C++23 flag for the receive queue: ${found}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
