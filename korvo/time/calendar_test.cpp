/*
 * Checks the day-number arithmetic and the texts built on it, from fixed dates up to a full run
 * over the calendar against std::chrono. The tests share no changing state and can run in any
 * order. Both ends of the range are probed from inside and outside, because an input beyond them
 * must give zeros and empty texts rather than a wrong date. The text tests are tables over two
 * fixed moments and time zero.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "korvo/time/_rtc.h"

namespace korvo {
namespace {

struct Date {
  int32_t day_number;
  uint16_t year, month, day, day_of_week;
};

TEST(Calendar, DayNumbersOfKnownDates) {
  // The rows sit on the edges where the cycle arithmetic can slip by a day: ends of months, of a
  // leap year and of a 400-year cycle, and 1900, which is divisible by 4 but not a leap year.
  const Date dates[] = {
      {0, 1, 1, 1, 1},                                     // the first day, a Monday
      {30, 1, 1, 31, 3},                                   // end of the first month
      {31, 1, 2, 1, 4},                                    // and the next
      {1460, 4, 12, 31, 5},                                // the last day of the leap year 4
      {1461, 5, 1, 1, 6},       {146096, 400, 12, 31, 0},  // the last day of a 400-year cycle
      {146097, 401, 1, 1, 1},   {693595, 1900, 1, 1, 1},
      {730178, 2000, 2, 29, 2}, {738885, 2024, 1, 1, 1},  // a Monday
      {738944, 2024, 2, 29, 4}, {kLastCalendarDay, 65535, 12, 31, 2},
  };
  for (const Date& d : dates) {
    SCOPED_TRACE(d.day_number);
    // Starting from 9 makes an output that was never written show up as a mismatch.
    uint16_t year = 9, month = 9, day = 9, dow = 9;
    DayToDate(d.day_number, &year, &month, &day, &dow);
    EXPECT_EQ(year, d.year);
    EXPECT_EQ(month, d.month);
    EXPECT_EQ(day, d.day);
    EXPECT_EQ(dow, d.day_of_week);
  }
}

// std::chrono's years end at 32767: the second half of the range is checked 64000 years
// earlier, which the Gregorian calendar's 400-year period (146097 days, whole weeks) allows.
TEST(Calendar, EveryDayAgreesWithCivilDateArithmetic) {
  using namespace std::chrono;
  const sys_days first = sys_days(year{1} / January / 1);
  // 80 cycles are 32000 years, so shifting starts at year 32001, still below the limit of
  // std::chrono. Taking off 64000 years maps the second half to years -31999 to 1535.
  constexpr int32_t kHalf = 80 * 146097, kShift = 160 * 146097, kShiftYears = 64000;
  int32_t mismatches = 0;
  for (int32_t n = 0; n <= kLastCalendarDay; ++n) {
    const bool shifted = n >= kHalf;
    const sys_days at = first + days{shifted ? n - kShift : n};
    const year_month_day ymd{at};
    uint16_t y, m, d, w;
    DayToDate(n, &y, &m, &d, &w);
    if (y != static_cast<int>(ymd.year()) + (shifted ? kShiftYears : 0) ||
        m != static_cast<unsigned>(ymd.month()) || d != static_cast<unsigned>(ymd.day()) ||
        w != weekday{at}.c_encoding()) {
      // Only the first five mismatches are printed, as one slip could repeat over nearly 24
      // million days; the total is checked after the loop.
      if (++mismatches <= 5) ADD_FAILURE() << "day " << n << ": " << y << "-" << m << "-" << d;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Calendar, OutsideTheRangeEverythingIsZero) {
  // Holds the nearest day on each side of the range and the extremes of the type, where adding to
  // the number before checking it could overflow.
  for (int32_t n : {-1, -146097, std::numeric_limits<int32_t>::min(), kLastCalendarDay + 1,
                    std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(n);
    uint16_t y = 9, m = 9, d = 9, w = 9;
    DayToDate(n, &y, &m, &d, &w);
    EXPECT_EQ(y + m + d + w, 0);
  }
  // The first millisecond past the calendar. It is about 2.07e15, well below 2^53, so the double
  // is exact and last - 1.0 is a true whole millisecond.
  const double last = static_cast<double>((kLastCalendarDay + int64_t{1}) * kMSecPerDay);
  // -0.5 must be refused although it would truncate to zero, and NaN although it compares false
  // with everything.
  for (double t :
       {-1.0, -0.5, -1e300, last, last + 1.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(t);
    TSystemTime r = MSecToSystemTime(t);
    EXPECT_EQ(r.Year + r.Month + r.DayOfWeek + r.Day + r.Hour + r.Minute + r.Second + r.Millisecond,
              0);
    EXPECT_EQ(DateText('.', false, false, t), "");
    EXPECT_EQ(TimeText(':', true, t), "");
  }
  TSystemTime end = MSecToSystemTime(last - 1.0);  // the last millisecond still counts
  EXPECT_EQ(end.Year, 65535);
  EXPECT_EQ(end.Millisecond, 999);
  EXPECT_EQ(DateText('.', false, false, last - 1.0), "31.12.65535");
}

TEST(Calendar, SmallOperations) {
  // 400 and 2000 pass through the 400-year rule, 65532 is the last leap year in the range.
  for (uint16_t y : {4, 400, 2000, 2024, 65532}) EXPECT_TRUE(YearIsLeap(y)) << y;
  for (uint16_t y : {1, 100, 1900, 2023, 2100, 65535}) EXPECT_FALSE(YearIsLeap(y)) << y;
  int common = 0, leap = 0;
  for (int i = 0; i < 12; ++i) {
    common += MonthDays[0][i];
    leap += MonthDays[1][i];
  }
  EXPECT_EQ(common, 365);
  EXPECT_EQ(leap, 366);
  EXPECT_EQ(MonthDays[1][1], 29);

  uint16_t q = 1, r = 1;
  // 105555 - 65536 = 40019 is what the 16-bit quotient holds.
  DivMod16(738885, 7, &q, &r);
  EXPECT_EQ(q, static_cast<uint16_t>(105555));  // cut to 16 bits, as the callers are told
  DivMod16(1000, 7, &q, &r);
  EXPECT_EQ(q, 142);
  EXPECT_EQ(r, 6);
  // q and r still hold 142 and 6 here, so the zeros show that a zero divisor writes both outputs.
  DivMod16(5, 0, &q, &r);
  EXPECT_EQ(q + r, 0);
  DivMod16(5, 3, nullptr, nullptr);

  uint16_t h, m, s, ms;
  // The last millisecond of a day, where each field has its highest value.
  SplitMs(86399999, &h, &m, &s, &ms);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(m, 59);
  EXPECT_EQ(s, 59);
  EXPECT_EQ(ms, 999);
  SplitMs(61445250, &h, &m, &s, &ms);  // 17:04:05.250
  EXPECT_EQ(h, 17);
  EXPECT_EQ(m, 4);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(ms, 250);
  // Passes if it returns: null outputs are skipped.
  SplitMs(0, nullptr, nullptr, nullptr, nullptr);
}

// 2024-03-05 17:04:09.250 and 0400-02-01 00:00:00.000.
const double k20240305 = (738949.0 * 86400000.0) + 61449250.0;
// Year 400 begins on day 145731, and January adds 31. The date gives a short year of 00 and a time
// of all zeros.
const double k04000201 = 145762.0 * 86400000.0;

TEST(Calendar, RecordOfATime) {
  // Rounding would give 251 ms instead of 250.
  TSystemTime r = MSecToSystemTime(k20240305 + 0.75);  // fractions are cut off
  EXPECT_EQ(r.Year, 2024);
  EXPECT_EQ(r.Month, 3);
  EXPECT_EQ(r.Day, 5);
  EXPECT_EQ(r.DayOfWeek, 2);  // a Tuesday
  EXPECT_EQ(r.Hour, 17);
  EXPECT_EQ(r.Minute, 4);
  EXPECT_EQ(r.Second, 9);
  EXPECT_EQ(r.Millisecond, 250);
}

// A separator of 0 joins the fields directly. The '%' row shows that the separator is not read as
// part of a format, and the last row that time 0 is a valid date, not an empty text.
TEST(Calendar, DateTextInEveryForm) {
  struct Case {
    char separator;
    bool year_first, short_year;
    double time;
    const char* text;
  } cases[] = {
      {'.', false, false, k20240305, "05.03.2024"}, {'.', false, true, k20240305, "05.03.24"},
      {'.', true, false, k20240305, "2024.03.05"},  {'.', true, true, k20240305, "24.03.05"},
      {'-', true, true, k20240305, "24-03-05"},     {0, true, false, k20240305, "20240305"},
      {0, false, false, k20240305, "05032024"},     {0, true, true, k20240305, "240305"},
      {0, false, true, k20240305, "050324"},        {'/', false, false, k04000201, "01/02/0400"},
      {'.', true, true, k04000201, "00.02.01"},     {'%', true, false, k20240305, "2024%03%05"},
      {'.', false, false, 0.0, "01.01.0001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateText(c.separator, c.year_first, c.short_year, c.time), c.text) << c.text;
  }
}

// Midnight must give zeros, not the empty text of a time out of range. The separator also stands
// before the milliseconds.
TEST(Calendar, TimeTextInEveryForm) {
  struct Case {
    char separator;
    bool with_milliseconds;
    double time;
    const char* text;
  } cases[] = {
      {':', false, k20240305, "17:04:09"},    {':', true, k20240305, "17:04:09:250"},
      {0, false, k20240305, "170409"},        {0, true, k20240305, "170409250"},
      {'.', true, k04000201, "00.00.00.000"}, {':', false, k04000201, "00:00:00"},
      {'%', false, k20240305, "17%04%09"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeText(c.separator, c.with_milliseconds, c.time), c.text);
}

}  // namespace
}  // namespace korvo
