/*
 * Turns Unix seconds into UTC calendar fields. The date and time overloads all go through now(),
 * which takes its moment from seconds(), so the one process-wide value stored by setForTest moves
 * every answer together.
 */
#include "svc/platform/rtc.h"

#include <ctime>

#include <atomic>

namespace {
std::atomic<i64> gFixed{RTC::kLive};
}

Ref<RTC> RTC::create() { return Ref<RTC>(new (std::nothrow) RTC()); }

void RTC::setForTest(i64 secondsSince1970) { gFixed.store(secondsSince1970); }

i64 RTC::seconds() {
  i64 f = gFixed.load();
  if (f != kLive) return f;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<i64>(ts.tv_sec);
}

RTC::Fields RTC::now() {
  time_t t = static_cast<time_t>(seconds());
  tm parts{};
  // The epoch is the answer when gmtime_r cannot express the moment, such as a year too large for
  // an int.
  Fields f{1970, 1, 1, 0, 0, 0};
  if (!gmtime_r(&t, &parts)) return f;
  // tm counts years from 1900 and months from 0, so 2000-02-29 arrives as 100, 1 and 29.
  f.year = static_cast<u32>(parts.tm_year + 1900);
  f.month = static_cast<u32>(parts.tm_mon + 1);
  f.day = static_cast<u32>(parts.tm_mday);
  f.hour = static_cast<u32>(parts.tm_hour);
  f.minute = static_cast<u32>(parts.tm_min);
  f.second = static_cast<u32>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  return f;
}

void RTC::date(u32& year, u32& month, u32& day) { date(&year, &month, &day); }

void RTC::date(u32* year, u32* month, u32* day) {
  Fields f = now();
  if (year) *year = f.year;
  if (month) *month = f.month;
  if (day) *day = f.day;
}

void RTC::date(i32* year, i32* month, i32* day) {
  u32 y, m, d;
  // The addresses of u32 locals select the unsigned overload, and the caller's pointers are tested
  // for null afterwards.
  date(&y, &m, &d);
  if (year) *year = static_cast<i32>(y);
  if (month) *month = static_cast<i32>(m);
  if (day) *day = static_cast<i32>(d);
}

void RTC::time(u32& hour, u32& minute, u32& second) { time(&hour, &minute, &second); }

void RTC::time(u32* hour, u32* minute, u32* second) {
  Fields f = now();
  if (hour) *hour = f.hour;
  if (minute) *minute = f.minute;
  if (second) *second = f.second;
}

void RTC::time(i32* hour, i32* minute, i32* second) {
  u32 h, m, s;
  time(&h, &m, &s);
  if (hour) *hour = static_cast<i32>(h);
  if (minute) *minute = static_cast<i32>(m);
  if (second) *second = static_cast<i32>(s);
}
