// Wall-clock facts for time stamps, and the system's clocks in Win32's shapes: the millisecond
// tick counts, the system time as a file time (100 ns since 1601-01-01, UTC), its local form,
// the performance counter, and the timer-resolution entry points.
//
// Tests can replace the tick source and the system-time source (PlatformSetTickSource,
// PlatformSetSystemTimeSource), so that a wrap of the 32-bit count or a given date is reached
// for real rather than by waiting.
#pragma once

#include <cstdint>

#include "korvo/platform/api.h"

KORVO_API_BEGIN
namespace korvo {

struct PlatformDateTime {
  int32_t year, month, day, hour, minute, second, millisecond;
};

// The current local date and time.
PlatformDateTime PlatformLocalNow();

// The time separator of the user's regional settings (':' in most of them).
char PlatformTimeSeparator();

// Sleeps for at least the given milliseconds (0 yields the processor).
void PlatformSleep(uint32_t milliseconds);

// GetTickCount: milliseconds since the system started, wrapping at 2^32. POSIX: the low 32 bits
// of CLOCK_MONOTONIC in milliseconds, which never jumps.
uint32_t PlatformTickCount();

// A function shaped like GetTickCount64: milliseconds since the system started, 64 bits.
using PlatformTickCount64Proc = uint64_t (*)();

// GetTickCount64, looked up by name in "kernel32.dll"; null on a system without it. POSIX: the
// whole CLOCK_MONOTONIC count in milliseconds, always present. Either way the function given
// honours a replaced tick source.
PlatformTickCount64Proc PlatformLookupTickCount64();

// GetSystemTimeAsFileTime: the current UTC time, 100 ns units since 1601-01-01 (POSIX:
// CLOCK_REALTIME).
uint64_t PlatformSystemFileTime();

// FileTimeToLocalFileTime: the local form of a UTC file time, with the bias the system applies
// (POSIX: localtime_r's offset from UTC). False, and *local untouched, when the conversion
// fails or local is null.
bool PlatformFileTimeToLocal(uint64_t utc, uint64_t* local);

// QueryPerformanceCounter and QueryPerformanceFrequency (POSIX: CLOCK_MONOTONIC in nanoseconds,
// frequency 10^9). False for a null address or when the system refuses.
bool PlatformQueryPerformanceCounter(int64_t* count);
bool PlatformQueryPerformanceFrequency(int64_t* frequency);

// The platform id of the Windows version (VER_PLATFORM_WIN32_NT is 2 for the NT family); 0 on
// POSIX, which has no such family.
uint32_t PlatformWindowsPlatformId();

// The timer-resolution entry points of "ntdll.dll": the library handle and the addresses of
// "NtSetTimerResolution" and "NtQueryTimerResolution". Nothing here calls them.
struct PlatformTimerResolution {
  void* library = nullptr;
  void* set_resolution = nullptr;
  void* query_resolution = nullptr;
};

// Loads "ntdll.dll" and looks up both names; when the library or either name is missing, the
// library is released again and all three stay null (false). POSIX: the entry points are
// absent, false. A null record: false.
bool PlatformLoadTimerResolution(PlatformTimerResolution* entry);
// Releases the library when loaded and clears all three; a null record does nothing.
void PlatformFreeTimerResolution(PlatformTimerResolution* entry);

// Test switches. A replaced tick source answers PlatformTickCount (its low 32 bits) and the
// function of PlatformLookupTickCount64 (the whole value); a replaced system-time source answers
// PlatformSystemFileTime. Null puts the system's clock back. Any thread may read the sources
// while a test replaces them.
using PlatformTickSourceProc = uint64_t (*)();
using PlatformFileTimeSourceProc = uint64_t (*)();
void PlatformSetTickSource(PlatformTickSourceProc source);
void PlatformSetSystemTimeSource(PlatformFileTimeSourceProc source);

}  // namespace korvo
KORVO_API_END
