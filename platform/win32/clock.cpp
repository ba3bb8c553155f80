#include "platform/clock.h"

#include <windows.h>

#include <mutex>

namespace korvo {

PlatformDateTime PlatformLocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  // The fields are filled by position; the weekday that SYSTEMTIME also carries is left out.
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
    // character. On failure it is 0 and the colon stays.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, text, sizeof text) > 1 && text[0] != '\0')
      separator = text[0];
  });
  return separator;
}

void PlatformSleep(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace korvo
