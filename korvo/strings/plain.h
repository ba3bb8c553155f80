// The plain forms of the primitives whose fast paths no C library routine does with the same
// rules (the case tables of code page 1251, byte sets, the exact byte difference of a compare):
// one byte at a time, as the contracts in korvo/strings/primitives.h read. The fast paths must
// give exactly what these give; the suites and the fuzz targets hold them to it, and the
// benchmarks show what the fast paths gain over them.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/strings/primitives.h"

namespace korvo {

int32_t ZComparePlain(const char* a, const char* b);
int32_t ZCompareMaxPlain(const char* a, const char* b, int32_t n);
int32_t ZCompareMaxNoCasePlain(const char* a, const char* b, int32_t n);
const char* ZFindCharNoCasePlain(const char* s, char c);
const char* ZFindTextNoCasePlain(const char* s, const char* t);
const char* ZSkipSetPlain(const char* s, const ByteSet* set);
char* ZLowerCasePlain(char* s);
BoundedString SUpperCasePlain(const BoundedString& s);
BoundedString SLowerCasePlain(const BoundedString& s);
bool BSameTextPlain(const std::string& a, const std::string& b);

}  // namespace korvo
