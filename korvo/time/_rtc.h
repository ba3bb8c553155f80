// The time module: the day-number calendar with its date and time texts, and the library's one
// clock, MSecNow: milliseconds since 0001-01-01 00:00:00.000 of the proleptic Gregorian
// calendar, local time or UTC.
//
// The calendar keeps no state and uses no platform date routine. The clock is driven by the
// system's millisecond tick count, which never jumps, and is tied to the wall clock once, by
// CalibrateClock at the module's start-up; MSecSystemClock reads the system clock instead.
// The clock may be used from any thread between RtcStart and RtcStop.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/platform/api.h"
#include "korvo/platform/clock.h"
#include "korvo/platform/lock.h"

KORVO_API_BEGIN
namespace korvo {

// ---------------------------------------------------------------------------------------------
// Calendar. A day number counts days since 0001-01-01, day 0, a Monday. The calendar's range is
// day 0 to day 23936165, the last day of the year 65535.

constexpr int32_t kLastCalendarDay = 23936165;
constexpr int64_t kMSecPerDay = 86400000;

// Eight 16-bit fields in the order of Win32's SYSTEMTIME. The zero record (every field 0) stands
// for a time outside the calendar's range.
struct TSystemTime {
  uint16_t Year = 0;
  uint16_t Month = 0;      // 1 to 12
  uint16_t DayOfWeek = 0;  // 0 = Sunday to 6 = Saturday
  uint16_t Day = 0;        // 1 to 31
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Millisecond = 0;
};

// Month lengths: row 0 common years, row 1 leap years.
extern const uint16_t MonthDays[2][12];

// One division: the quotient (cut to 16 bits; callers pass only values whose quotient fits)
// and the remainder. A divisor of 0 gives 0 and 0. Null outputs are skipped.
void DivMod16(uint32_t dividend, uint16_t divisor, uint16_t* quotient, uint16_t* remainder);

// Milliseconds of the day (0 to 86399999) as hour, minute, second and millisecond. Null outputs
// are skipped.
void SplitMs(uint32_t value, uint16_t* hour, uint16_t* minute, uint16_t* second,
             uint16_t* millisecond);

// Divisible by 4, and either not by 100 or by 400.
bool YearIsLeap(uint16_t year);

// The date of a day number. Outside 0 .. kLastCalendarDay all four are 0. Null outputs are
// skipped.
void DayToDate(int32_t day_number, uint16_t* year, uint16_t* month, uint16_t* day,
               uint16_t* day_of_week);

// The calendar record of a time in milliseconds since 0001-01-01 (fractions cut off). A negative
// time, one beyond the last day of the year 65535, NaN or infinity gives the zero record.
TSystemTime MSecToSystemTime(double time);

// The date of a time: day, month, year (or year, month, day with year_first), the year in four
// digits or more (two with short_year: the year mod 100), every field zero-padded, and the
// separator between the fields (none when it is 0). Empty for a time outside the calendar's
// range.
std::string DateText(char separator, bool year_first, bool short_year, double time);

// The time of day of a time: hours, minutes, seconds in two digits each and, with
// with_milliseconds, the milliseconds in three, the separator between every two fields (none
// when it is 0). Empty for a time outside the calendar's range.
std::string TimeText(char separator, bool with_milliseconds, double time);

// ---------------------------------------------------------------------------------------------
// The millisecond clock.

// MSecNow flags.
constexpr uint8_t MSecSystemClock = 1;  // read the system clock now, not the calibrated ticks
constexpr uint8_t MSecUtc = 2;          // UTC instead of local time

// Module state. The epochs and offsets are written by CalibrateClock during the start-up, before
// other threads use the clock, and only read afterwards; the tick extension (WrapBase, LastTick,
// LastValue) is read and written under ClockLock.
extern PlatformLock* ClockLock;                // created at start-up, deleted at shut-down
extern PlatformTickCount64Proc TickCount64Fn;  // GetTickCount64, or null on systems without it
extern bool UseTickCount64;                    // true; a switch that nothing changes
extern uint64_t WrapBase;                      // 2^32 times the wraps seen
extern uint32_t LastTick;                      // the last 32-bit tick read
extern uint64_t LastValue;                     // the last ExtendedTickCount result
extern int32_t MonotoneViolations;             // readings that came out below the previous one
// 0001-01-01 to 1601-01-01 in 100 ns units: 584388 days of 864000000000.
constexpr int64_t kUtcEpoch = 504911232000000000;
extern int64_t UtcEpoch;                            // kUtcEpoch once calibrated
extern int64_t LocalEpoch;                          // UtcEpoch plus the local bias at start-up
extern int64_t EmuUtcOffset, EmuLocalOffset;        // add to ExtendedTickCount for MSecNow
extern int64_t Tick64UtcOffset, Tick64LocalOffset;  // add to TickCount64Fn() for MSecNow
// "ntdll.dll" and its two timer-resolution entry points, looked up at start-up on Windows NT
// and never called.
extern PlatformTimerResolution TimerResolution;
// The performance-counter sample of the start-up (all 0 when the counter is not there).
extern int64_t PerfStartCount;
extern int64_t PerfFrequency;
extern long double PerfMicrosecondsPerCount;

// Milliseconds since 0001-01-01 00:00:00.000, local time unless MSecUtc. Without
// MSecSystemClock: the tick count plus the offset of the calibration, so it moves at the tick
// rate and ignores later changes of the system clock or the time zone; with it: the system
// clock now. Local time always uses the bias of the start-up. The default path is one 64-bit
// tick read and one addition, with no lock.
int64_t MSecNow(uint8_t flags);
// MSecNow as a double, for callers that compute in floating point.
double MSecNowFloat(uint8_t flags);

// The 32-bit tick count extended to 64 bits: grows by 2^32 at each wrap, seen when the count
// drops by 2^16 ms or more since the last call, so one call per 49.7 days (2^32 - 2^16 ms)
// keeps it. Two calls within one tick give the same value. A smaller drop is the count going
// backwards: it is counted in MonotoneViolations and returned as read.
uint64_t ExtendedTickCount();
// TickCount64Fn() when the system has it, else ExtendedTickCount().
uint64_t TickCount64();
// The system time as a file time, in local time unless MSecUtc (left in UTC when the conversion
// fails).
int64_t SystemFileTime(uint8_t flags);
// The local file time of a UTC file time minus itself; 0 when the conversion fails.
int64_t LocalBias(int64_t utc_file_time);
// Ties the tick clock to the system clock: the epochs and the four offsets from one tick-count,
// 64-bit tick and system-time reading taken within one tick (nine tries at most).
void CalibrateClock();

// The module's start-up: the timer-resolution entry points (Windows NT only), CalibrateClock,
// the performance-counter sample. Its shut-down deletes ClockLock, writes the statistics line
// "MSecNow.Monotone.Violations" and releases the entry points. A repeated start does nothing;
// only the matching last stop acts.
void RtcStart();
void RtcStop();

}  // namespace korvo
KORVO_API_END
