// The day-number calendar and the date and time texts, with their own arithmetic.
#include <cmath>

#include "korvo/strings/_str.h"
#include "korvo/time/_rtc.h"

namespace korvo {

// Row 0 holds a common year and row 1 a leap year; the column is the month minus one.
const uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// The quotient is cut to 16 bits, so 738885 / 7 = 105555 comes out as 40019. A zero divisor gives
// two zeros.
void DivMod16(uint32_t dividend, uint16_t divisor, uint16_t* quotient, uint16_t* remainder) {
  uint16_t q = 0, r = 0;
  if (divisor != 0) {
    q = static_cast<uint16_t>(dividend / divisor);
    r = static_cast<uint16_t>(dividend % divisor);
  }
  if (quotient != nullptr) *quotient = q;
  if (remainder != nullptr) *remainder = r;
}

// The hour is not reduced to a day: 86400000 gives hour 24. 61445250 is 1024 whole minutes and
// 5250 ms, so 17:04 and 5.250 seconds.
void SplitMs(uint32_t value, uint16_t* hour, uint16_t* minute, uint16_t* second,
             uint16_t* millisecond) {
  uint32_t minutes = value / 60000, rest = value % 60000;
  if (hour != nullptr) *hour = static_cast<uint16_t>(minutes / 60);
  if (minute != nullptr) *minute = static_cast<uint16_t>(minutes % 60);
  if (second != nullptr) *second = static_cast<uint16_t>(rest / 1000);
  if (millisecond != nullptr) *millisecond = static_cast<uint16_t>(rest % 1000);
}

bool YearIsLeap(uint16_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Day 0 is 1 January of year 1; a number outside the calendar sets each output to zero. Whole
// cycles are taken off from the longest down. Day 738944 leaves 8459 after five 400-year cycles,
// 1154 after five 4-year ones and 59 after three years: 29 February 2024.
void DayToDate(int32_t day_number, uint16_t* year, uint16_t* month, uint16_t* day,
               uint16_t* day_of_week) {
  uint32_t y = 0, m = 0, d = 0, w = 0;
  if (day_number >= 0 && day_number <= kLastCalendarDay) {
    uint32_t n = static_cast<uint32_t>(day_number);
    // Taken from the full day number, since centuries and years are not whole weeks. Sunday is 0.
    w = (n + 1) % 7;
    y = 1 + 400 * (n / 146097);
    n %= 146097;
    uint32_t c = n / 36524;
    n %= 36524;
    // Four centuries of 36524 days are one day short of the cycle, so day 146096 divides to
    // century 4 with 0 left. It belongs to century 3 as day 36524, or it would land in year 401.
    if (c == 4) {  // the last day of a 400-year cycle
      c = 3;
      n += 36524;
    }
    y += 100 * c;
    y += 4 * (n / 1461);
    n %= 1461;
    c = n / 365;
    n %= 365;
    // Likewise day 1460 divides to year 4 with 0 left, but is day 365 of the fourth year, 31
    // December.
    if (c == 4) {  // the last day of a leap year
      c = 3;
      n += 365;
    }
    y += c;
    const uint16_t* lengths = MonthDays[YearIsLeap(static_cast<uint16_t>(y)) ? 1 : 0];
    // What is left of n lies within the chosen year, so the loop stops at December at the latest.
    m = 1;
    while (n >= lengths[m - 1]) n -= lengths[m++ - 1];
    d = n + 1;
  }
  if (year != nullptr) *year = static_cast<uint16_t>(y);
  if (month != nullptr) *month = static_cast<uint16_t>(m);
  if (day != nullptr) *day = static_cast<uint16_t>(d);
  if (day_of_week != nullptr) *day_of_week = static_cast<uint16_t>(w);
}

TSystemTime MSecToSystemTime(double time) {
  TSystemTime record;
  // The last millisecond of the year 65535 is the end of the range; NaN fails both tests.
  constexpr double kEnd = static_cast<double>((kLastCalendarDay + int64_t{1}) * kMSecPerDay);
  // The test must come before the casts below, which are undefined for a double the integer type
  // cannot hold.
  if (!(time >= 0.0 && time < kEnd)) return record;
  double days = std::trunc(time / static_cast<double>(kMSecPerDay));
  double rest = std::trunc(time - days * static_cast<double>(kMSecPerDay));
  // These limits keep the unsigned cast valid and the hour at 23 or less.
  if (rest < 0) rest = 0;
  if (rest > static_cast<double>(kMSecPerDay - 1)) rest = static_cast<double>(kMSecPerDay - 1);
  SplitMs(static_cast<uint32_t>(rest), &record.Hour, &record.Minute, &record.Second,
          &record.Millisecond);
  DayToDate(static_cast<int32_t>(days), &record.Year, &record.Month, &record.Day,
            &record.DayOfWeek);
  return record;
}

namespace {

// The separator as pattern text: none for 0, and a '%' written as itself.
std::string SeparatorPattern(char separator) {
  if (separator == '\0') return std::string();
  if (separator == '%') return "%%";
  return std::string(1, separator);
}

// Month tells a failed conversion apart, as it is at least 1 for a real day, while midnight has
// zeros in the time fields too.
bool InRange(const TSystemTime& record) { return record.Month != 0; }

std::string Bounded(std::string text) {
  if (text.size() > static_cast<size_t>(kBoundedMax)) text.resize(kBoundedMax);
  return text;
}

}  // namespace

std::string DateText(char separator, bool year_first, bool short_year, double time) {
  TSystemTime record = MSecToSystemTime(time);
  if (!InRange(record)) return std::string();
  const std::string sep = SeparatorPattern(separator);
  // Year 400 becomes 0 here and is written as "00".
  const int32_t year = short_year ? record.Year % 100 : record.Year;
  const std::string year_pattern = short_year ? "%2.2d" : "%4.4d";
  if (year_first) {
    return Bounded(SafeFormat(year_pattern + sep + "%2.2d" + sep + "%2.2d", year,
                              int32_t{record.Month}, int32_t{record.Day}));
  }
  return Bounded(SafeFormat("%2.2d" + sep + "%2.2d" + sep + year_pattern, int32_t{record.Day},
                            int32_t{record.Month}, year));
}

std::string TimeText(char separator, bool with_milliseconds, double time) {
  TSystemTime record = MSecToSystemTime(time);
  if (!InRange(record)) return std::string();
  const std::string sep = SeparatorPattern(separator);
  std::string pattern = "%2.2d" + sep + "%2.2d" + sep + "%2.2d";
  if (with_milliseconds) pattern += sep + "%3.3d";
  // The milliseconds are passed in either case; without "%3.3d" the pattern just does not use
  // them.
  return Bounded(SafeFormat(pattern, int32_t{record.Hour}, int32_t{record.Minute},
                            int32_t{record.Second}, int32_t{record.Millisecond}));
}

}  // namespace korvo
