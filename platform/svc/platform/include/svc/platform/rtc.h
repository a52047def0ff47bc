// The real-time clock: the calendar date and time of day in UTC. Each query reads the clock
// anew. Tests can fix the clock at a chosen moment for the whole process.
#pragma once
#include "basekit/basekit.h"

class RTC : public Object {
 public:
  // Null only when memory runs out.
  static Ref<RTC> create();

  // Full year (such as 2026), month 1-12, day 1-31. Null pointers are passed over.
  void date(u32& year, u32& month, u32& day);
  void date(u32* year, u32* month, u32* day);
  void date(i32* year, i32* month, i32* day);
  void date(i32& year, i32& month, i32& day) { date(&year, &month, &day); }
  // Hour 0-23, minute 0-59, second 0-59 (a leap second reads as 59).
  void time(u32& hour, u32& minute, u32& second);
  void time(u32* hour, u32* minute, u32* second);
  void time(i32* hour, i32* minute, i32* second);
  void time(i32& hour, i32& minute, i32& second) { time(&hour, &minute, &second); }
  // Seconds since 1970-01-01 00:00 UTC.
  i64 seconds();

  // Fixes the clock at secondsSince1970 for this process (kLive lets it run again).
  static constexpr i64 kLive = INT64_MIN;
  static void setForTest(i64 secondsSince1970);

 private:
  RTC() = default;
  struct Fields {
    u32 year, month, day, hour, minute, second;
  };
  Fields now();
};
