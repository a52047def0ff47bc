// Date and time of the engine: a packed calendar value (DateTime), conversions between seconds
// since 1970-01-01 00:00 UTC and a calendar record, and the current time. Everything is UTC.
//
// Seconds are 64-bit and may be negative (NTFS time stamps reach back to 1601). The conversions
// cover the years 1 to 9999 and refuse anything outside (false, or a null record); they share no
// state between threads.
#pragma once
#include "basekit/object.h"

// A calendar date and time packed into 64 bits (most significant first): bit 63 negative year,
// 62-51 year, 50-47 month, 46-42 day, 41-37 hour, 36-31 minute, 30-25 second, 24-15 millisecond,
// 14-0 zero. Each field is kept masked to its width.
class DateTime : public virtual RefCount {
 public:
  // All fields zero; null when memory runs out.
  [[nodiscard]] static Ref<DateTime> create();

  virtual u64 packed() = 0;
  virtual void setTime(u32 hour, u32 minute, u32 second) = 0;
  virtual void getTime(u32* hour, u32* minute, u32* second) = 0;
  // The year's sign goes to the negative flag, its magnitude to the year.
  virtual void setDate(i32 year, u32 month, u32 day) = 0;
  // The year comes back negative when the negative flag is set.
  virtual void getDate(i32* year, u32* month, u32* day) = 0;
  virtual void setNegative(bool negative) = 0;
  virtual bool isNegative() = 0;
  virtual void setYear(u32 year) = 0;  // 12 bits kept
  virtual u32 year() = 0;              // the magnitude
  virtual void setMonth(u32 month) = 0;  // 4 bits
  virtual u32 month() = 0;
  virtual void setDay(u32 day) = 0;  // 5 bits
  virtual u32 day() = 0;
  virtual void setHour(u32 hour) = 0;  // 5 bits
  virtual u32 hour() = 0;
  virtual void setMinute(u32 minute) = 0;  // 6 bits
  virtual u32 minute() = 0;
  virtual void setSecond(u32 second) = 0;  // 6 bits
  virtual u32 second() = 0;
  virtual void setMillisecond(u32 ms) = 0;  // 10 bits
  virtual u32 millisecond() = 0;
  // A new value whose year is |this year - other year| (years as stored, without sign) and
  // negative when the difference is; every other field zero. Null when other is null.
  virtual Ref<DateTime> yearsSince(const Ref<DateTime>& other) = 0;

 protected:
  ~DateTime() override = default;
};

// The calendar form of a moment.
struct CalendarTime {
  i32 second = 0;   // 0 to 59
  i32 minute = 0;   // 0 to 59
  i32 hour = 0;     // 0 to 23
  i32 day = 1;      // of the month, 1 to 31
  i32 month = 0;    // 0 = January to 11
  i32 year = 70;    // year - 1900
  i32 weekday = 4;  // 0 = Sunday to 6
  i32 yearDay = 0;  // 0 to 365
  i32 reserved = 0;
  i32 utcOffset = 0;           // seconds east of UTC
  const char* zone = nullptr;  // static text, never freed by the caller
};

// The first and last second that the conversions accept: 0001-01-01 00:00:00 and
// 9999-12-31 23:59:59.
inline constexpr i64 kCalendarFirstSecond = -62135596800LL;
inline constexpr i64 kCalendarLastSecond = 253402300799LL;

// Divisible by 4 and not by 100, or divisible by 400 (negative years alike).
bool isLeapYear(i32 year);

// Fills *out (offset 0, zone untouched) from seconds; false (and *out untouched) outside the
// accepted range or for a null out.
bool secondsToCalendar(i64 seconds, CalendarTime* out);
// The same, with offset 0 and zone "UTC".
bool secondsToCalendarUtc(i64 seconds, CalendarTime* out);
// The same into the calling thread's own record, which the next call on that thread overwrites;
// null for a null pointer or a time outside the range.
CalendarTime* secondsToCalendar(const i64* seconds);
CalendarTime* secondsToCalendarUtc(const i64* seconds);

// Seconds of the record's moment minus its offset; also writes the weekday and day of the year
// into it. False (nothing written) when a field is out of range: month 0-11, day within the
// month, hour 0-23, minute 0-59, second 0-59, year 1 to 9999.
bool calendarToSeconds(CalendarTime* cal, i64* seconds);
// The same as a value: -1 for years before 1970 and for records out of range.
i64 calendarToSeconds(CalendarTime* cal);

// The current time in seconds since 1970 (UTC), also stored through out when it is not null.
i64 currentTimeSeconds(i64* out);
