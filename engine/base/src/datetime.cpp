/*
 * Converts between seconds since 1970 and calendar fields by pure day arithmetic, without the C
 * library's time functions, and keeps a separate calendar value that packs into 64 bits. Seconds
 * are split into a day number and a second of the day; the day number becomes a date through
 * 400-year cycles, and the way back reverses this. Both directions check the range before they
 * write anything. The pointer-returning forms share one record per thread; the other conversions
 * work only on what the caller passes.
 */
#include "engine/base/datetime.h"

#include <chrono>

namespace {

// Keeps the fields apart and joins them only in packed(). Setters mask but do not validate: month
// 13 stays 13, while month 17 becomes 1.
class DateTimeImpl final : public Object, public virtual DateTime {
 public:
  u64 packed() override {
    // Each field is widened before its shift, because shifting a 32-bit value by 32 or more is
    // undefined. The masks in the setters keep neighbouring fields from overlapping.
    return (static_cast<u64>(negative_) << 63) | (static_cast<u64>(year_) << 51) |
           (static_cast<u64>(month_) << 47) | (static_cast<u64>(day_) << 42) |
           (static_cast<u64>(hour_) << 37) | (static_cast<u64>(minute_) << 31) |
           (static_cast<u64>(second_) << 25) | (static_cast<u64>(ms_) << 15);
  }
  void setTime(u32 hour, u32 minute, u32 second) override {
    setHour(hour);
    setMinute(minute);
    setSecond(second);
  }
  void getTime(u32* hour, u32* minute, u32* second) override {
    if (hour) *hour = hour_;
    if (minute) *minute = minute_;
    if (second) *second = second_;
  }
  void setDate(i32 year, u32 month, u32 day) override {
    negative_ = year < 0;
    // Negating as unsigned also works for the smallest i32, whose magnitude does not fit an i32.
    // Only 12 bits survive: -5000 is stored as 904 with the negative flag set.
    setYear(year < 0 ? 0u - static_cast<u32>(year) : static_cast<u32>(year));
    setMonth(month);
    setDay(day);
  }
  void getDate(i32* year, u32* month, u32* day) override {
    if (year) *year = negative_ ? -static_cast<i32>(year_) : static_cast<i32>(year_);
    if (month) *month = month_;
    if (day) *day = day_;
  }
  void setNegative(bool negative) override { negative_ = negative; }
  bool isNegative() override { return negative_; }
  void setYear(u32 year) override { year_ = year & 0xFFF; }
  u32 year() override { return year_; }
  void setMonth(u32 month) override { month_ = month & 0xF; }
  u32 month() override { return month_; }
  void setDay(u32 day) override { day_ = day & 0x1F; }
  u32 day() override { return day_; }
  void setHour(u32 hour) override { hour_ = hour & 0x1F; }
  u32 hour() override { return hour_; }
  void setMinute(u32 minute) override { minute_ = minute & 0x3F; }
  u32 minute() override { return minute_; }
  void setSecond(u32 second) override { second_ = second & 0x3F; }
  u32 second() override { return second_; }
  void setMillisecond(u32 ms) override { ms_ = ms & 0x3FF; }
  u32 millisecond() override { return ms_; }

  Ref<DateTime> yearsSince(const Ref<DateTime>& other) override {
    if (!other) return nullptr;
    Ref<DateTime> r = DateTime::create();
    if (!r) return nullptr;
    // Signed 64-bit values let the difference go below zero: 2000 against 2024 gives -24, stored
    // as year 24 and negative.
    i64 diff = static_cast<i64>(year_) - static_cast<i64>(other->year());
    r->setYear(static_cast<u32>(diff < 0 ? -diff : diff));
    r->setNegative(diff < 0);
    return r;
  }

 private:
  u32 year_ = 0;
  u32 month_ = 0;
  u32 day_ = 0;
  u32 hour_ = 0;
  u32 minute_ = 0;
  u32 second_ = 0;
  u32 ms_ = 0;
  bool negative_ = false;
};

// Days before each month in a common year; yearDayOf adds the leap day.
const i32 kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Rounds down where C++ division rounds toward zero, so that moments before 1970 land on the right
// day: second -1 is day -1 with 86399 seconds left, not day 0. The divisor must not be zero.
i64 floorDiv(i64 a, i64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1 to 12).
i64 daysFromCivil(i64 y, i64 m, i64 d) {
  // Years are counted from March here, so the leap day comes last and month lengths follow one
  // formula. 1970-01-01 thus belongs to year 1969, as day 306.
  y -= m <= 2 ? 1 : 0;
  i64 era = floorDiv(y, 400);
  i64 yoe = y - era * 400;
  i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year cycle has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + doe - 719468;
}

// The date of a day number (days since 1970-01-01); month 1 to 12.
void civilFromDays(i64 z, i64* y, i64* m, i64* d) {
  z += 719468;
  i64 era = floorDiv(z, 146097);
  i64 doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of a
  // cycle: day 146096 gives 145999 / 365 = 399, and would give year 400 without it.
  i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0: day 306 gives 1532 / 153 = 10, which is January.
  i64 mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

// month0 indexes the table unchecked, so callers must validate the month first.
i32 daysInMonth(i32 year, i32 month0) {
  static const i32 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month0] + (month0 == 1 && isLeapYear(year) ? 1 : 0);
}

i32 yearDayOf(i32 year, i32 month0, i32 day) {
  // The leap day counts only from March on: 2024-03-01 is 59 + 0 + 1 = 60.
  return kDaysBefore[month0] + day - 1 + (month0 > 1 && isLeapYear(year) ? 1 : 0);
}

thread_local CalendarTime tRecord;

}  // namespace

Ref<DateTime> DateTime::create() { return makeRef<DateTimeImpl>(); }

bool isLeapYear(i32 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool secondsToCalendar(i64 seconds, CalendarTime* out) {
  if (!out || seconds < kCalendarFirstSecond || seconds > kCalendarLastSecond) return false;
  i64 days = floorDiv(seconds, 86400);
  i64 r = seconds - days * 86400;
  i64 y = 0, m = 0, d = 0;
  civilFromDays(days, &y, &m, &d);
  out->second = static_cast<i32>(r % 60);
  out->minute = static_cast<i32>((r / 60) % 60);
  out->hour = static_cast<i32>(r / 3600);
  out->day = static_cast<i32>(d);
  out->month = static_cast<i32>(m - 1);
  out->year = static_cast<i32>(y - 1900);
  // The remainder can be negative before 1970: day -5 gives -1, which becomes 6, a Saturday.
  i64 wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  out->weekday = static_cast<i32>(wd < 0 ? wd + 7 : wd);
  out->yearDay = yearDayOf(static_cast<i32>(y), out->month, out->day);
  out->utcOffset = 0;
  return true;
}

bool secondsToCalendarUtc(i64 seconds, CalendarTime* out) {
  if (!secondsToCalendar(seconds, out)) return false;
  out->utcOffset = 0;
  out->zone = "UTC";
  return true;
}

CalendarTime* secondsToCalendar(const i64* seconds) {
  return seconds && secondsToCalendar(*seconds, &tRecord) ? &tRecord : nullptr;
}

CalendarTime* secondsToCalendarUtc(const i64* seconds) {
  return seconds && secondsToCalendarUtc(*seconds, &tRecord) ? &tRecord : nullptr;
}

bool calendarToSeconds(CalendarTime* cal, i64* seconds) {
  if (!cal || !seconds) return false;
  // Widened before adding, so a huge year field cannot overflow and slip through the range check.
  i64 year = static_cast<i64>(cal->year) + 1900;
  if (year < 1 || year > 9999) return false;
  i32 y = static_cast<i32>(year);
  if (cal->month < 0 || cal->month > 11) return false;
  if (cal->day < 1 || cal->day > daysInMonth(y, cal->month)) return false;
  if (cal->hour < 0 || cal->hour > 23 || cal->minute < 0 || cal->minute > 59 || cal->second < 0 ||
      cal->second > 59)
    return false;
  // The weekday and day of the year follow the record's own local date; the offset is subtracted
  // only from the seconds. 01:00 on 1970-01-01 with offset 3600 gives 0.
  i64 days = daysFromCivil(year, cal->month + 1, cal->day);
  i64 wd = (days + 4) % 7;
  cal->weekday = static_cast<i32>(wd < 0 ? wd + 7 : wd);
  cal->yearDay = yearDayOf(y, cal->month, cal->day);
  *seconds = ((days * 24 + cal->hour) * 60 + cal->minute) * 60 + cal->second -
             static_cast<i64>(cal->utcOffset);
  return true;
}

i64 calendarToSeconds(CalendarTime* cal) {
  if (!cal || cal->year < 70) return -1;
  i64 s = 0;
  return calendarToSeconds(cal, &s) ? s : -1;
}

i64 currentTimeSeconds(i64* out) {
  i64 now = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  if (out) *out = now;
  return now;
}
