/*
 * Answers the platform's clock questions with Win32 calls: local time, tick counts, file times,
 * the performance counter and the timer resolution entry points. Tick counts and the system file
 * time ask for a replacement source first and turn to Windows only when there is none. File times
 * travel as one 64-bit number and are split into FILETIME halves just around the system calls.
 */
#include "korvo/platform/clock.h"

#include <windows.h>

#include <mutex>

#include "korvo/platform/clock_sources.h"

namespace korvo {

PlatformDateTime PlatformLocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return PlatformDateTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                          st.wMinute, st.wSecond, st.wMilliseconds};
}

// Read once: the regional settings do not change under a running program as far as the time
// stamps are concerned, and the stamps are written often.
char PlatformTimeSeparator() {
  static char separator = ':';
  static std::once_flag once;
  std::call_once(once, [] {
    char text[8] = {0};
    // The returned length includes the terminating zero, so more than 1 means at least one
    // character. Only the first is kept, and on failure, which returns 0, the colon stays.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, text, sizeof text) > 1 && text[0] != '\0')
      separator = text[0];
  });
  return separator;
}

void PlatformSleep(uint32_t milliseconds) { Sleep(milliseconds); }

namespace {

uint64_t FromFileTime(const FILETIME& ft) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 4294967298.
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

using GetTickCount64Fn = ULONGLONG(WINAPI*)();

// Looked up by name, so that the program still loads on a system without it; once, at program
// load, before any thread can ask.
GetTickCount64Fn LookUpGetTickCount64() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetTickCount64Fn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetTickCount64")));
}
const GetTickCount64Fn g_get_tick_count64 = LookUpGetTickCount64();

// What PlatformLookupTickCount64 hands out: the system's GetTickCount64 unless a test replaced
// the tick source.
uint64_t TickCount64() {
  if (PlatformTickSourceProc source = TickSourceNow()) return source();
  // The pointer is not null here, because PlatformLookupTickCount64 hands this function out only
  // when the lookup succeeded.
  return g_get_tick_count64();
}

}  // namespace

uint32_t PlatformTickCount() {
  // Keeps the low 32 bits, so a replaced source wraps as GetTickCount does: 4294967301 becomes 5.
  if (PlatformTickSourceProc source = TickSourceNow()) return static_cast<uint32_t>(source());
  return GetTickCount();
}

PlatformTickCount64Proc PlatformLookupTickCount64() {
  return g_get_tick_count64 != nullptr ? TickCount64 : nullptr;
}

uint64_t PlatformSystemFileTime() {
  if (PlatformFileTimeSourceProc source = SystemTimeSourceNow()) return source();
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return FromFileTime(ft);
}

bool PlatformFileTimeToLocal(uint64_t utc, uint64_t* local) {
  if (local == nullptr) return false;
  FILETIME in = ToFileTime(utc), out;
  // A failed conversion returns before the result is stored, so the caller's value stays as it
  // was.
  if (!FileTimeToLocalFileTime(&in, &out)) return false;
  *local = FromFileTime(out);
  return true;
}

bool PlatformQueryPerformanceCounter(int64_t* count) {
  LARGE_INTEGER value;
  if (count == nullptr || !QueryPerformanceCounter(&value)) return false;
  *count = value.QuadPart;
  return true;
}

bool PlatformQueryPerformanceFrequency(int64_t* frequency) {
  LARGE_INTEGER value;
  if (frequency == nullptr || !QueryPerformanceFrequency(&value)) return false;
  *frequency = value.QuadPart;
  return true;
}

uint32_t PlatformWindowsPlatformId() {
  OSVERSIONINFOA info = {};
  // GetVersionExA requires the structure's size to be filled in before the call.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&info)) return 0;
#pragma GCC diagnostic pop
  return info.dwPlatformId;
}

// Succeeds only with both functions found. The entry is reset first and filled last, so a failure
// leaves no stale pointers in it. On success it holds the library reference that keeps both
// pointers valid, until PlatformFreeTimerResolution gives it back.
bool PlatformLoadTimerResolution(PlatformTimerResolution* entry) {
  if (entry == nullptr) return false;
  *entry = PlatformTimerResolution();
  HMODULE library = LoadLibraryA("ntdll.dll");
  if (library == nullptr) return false;
  void* set_resolution = reinterpret_cast<void*>(GetProcAddress(library, "NtSetTimerResolution"));
  void* query_resolution =
      reinterpret_cast<void*>(GetProcAddress(library, "NtQueryTimerResolution"));
  if (set_resolution == nullptr || query_resolution == nullptr) {
    FreeLibrary(library);
    return false;
  }
  entry->library = library;
  entry->set_resolution = set_resolution;
  entry->query_resolution = query_resolution;
  return true;
}

void PlatformFreeTimerResolution(PlatformTimerResolution* entry) {
  if (entry == nullptr) return;
  // An entry that holds no library is accepted. The reset that follows drops the function
  // pointers, which must not be called once the library is released.
  if (entry->library != nullptr) FreeLibrary(static_cast<HMODULE>(entry->library));
  *entry = PlatformTimerResolution();
}

}  // namespace korvo
