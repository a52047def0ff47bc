/*
 * Checks two things: the conversion between second counts and calendar records, and the bit-packed
 * DateTime value. Conversions are judged against the C library: expectSameAsGmtime takes one
 * moment to a record and back, and the table, sweep and leap-day tests feed it moments. The
 * remaining conversion tests cover what the oracle can't show: refused input, the
 * pointer-returning forms, threads and the current time. The DateTimeValue tests read the packed
 * word bit by bit and through the accessors.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

#include "engine/base/datetime.h"

namespace {

// The C library's conversion is the oracle.
void expectSameAsGmtime(i64 t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm want{};
  // A fatal assertion leaves only this helper, so a loop that calls it goes on to the next moment.
  ASSERT_NE(gmtime_r(&tt, &want), nullptr) << t;
  CalendarTime got;
  ASSERT_TRUE(secondsToCalendar(t, &got)) << t;
  EXPECT_EQ(got.second, want.tm_sec) << t;
  EXPECT_EQ(got.minute, want.tm_min) << t;
  EXPECT_EQ(got.hour, want.tm_hour) << t;
  EXPECT_EQ(got.day, want.tm_mday) << t;
  EXPECT_EQ(got.month, want.tm_mon) << t;
  EXPECT_EQ(got.year, want.tm_year) << t;
  EXPECT_EQ(got.weekday, want.tm_wday) << t;
  EXPECT_EQ(got.yearDay, want.tm_yday) << t;
  EXPECT_EQ(got.utcOffset, 0);

  // And back, against timegm.
  std::tm in = want;
  // timegm may normalise the record it is given, so it works on a copy and want stays intact for
  // the comparisons below.
  i64 oracle = static_cast<i64>(timegm(&in));
  CalendarTime back = got;
  // -9 is no possible weekday or day of the year. The checks at the end pass only if
  // calendarToSeconds ignores both fields on input and fills them in from the date.
  back.weekday = -9;
  back.yearDay = -9;
  i64 s = 0;
  ASSERT_TRUE(calendarToSeconds(&back, &s)) << t;
  EXPECT_EQ(s, oracle) << t;
  EXPECT_EQ(s, t);
  EXPECT_EQ(back.weekday, want.tm_wday) << t;
  EXPECT_EQ(back.yearDay, want.tm_yday) << t;
}

TEST(DateTimeConversion, TableAgainstGmtimeAndTimegm) {
  const i64 moments[] = {
      0,                 // 1970-01-01, a Thursday
      -1,                // 1969-12-31 23:59:59
      -86400,            // 1969-12-31
      -11644473600LL,    // 1601-01-01, the NTFS epoch
      -11644473601LL,    // the second before it
      -2208988800LL,     // 1900-01-01
      -2203891200LL,     // 1900-03-01 (1900 is no leap year)
      951782400,         // 2000-02-29
      951868800,         // 2000-03-01
      2147483647,        // 2038-01-19 03:14:07
      2147483648LL,      // one second later
      4107542400LL,      // 2100-03-01 (2100 is no leap year)
      13574563200LL,     // 2400-02-29
      kCalendarFirstSecond, kCalendarLastSecond,
      1230768000,        // 2009-01-01
      1234567890,
  };
  for (i64 t : moments) expectSameAsGmtime(t);
}

// The step is 7,777,780 seconds, which is 90 days and 1,780 seconds, so each visit falls 29
// minutes 40 seconds later in the day. That gives about 3,680 moments from 1601 into the 2500s.
TEST(DateTimeConversion, SweepAcrossCenturiesAgainstGmtime) {
  // A step that is no multiple of a day visits every time of day and every date kind.
  for (i64 t = -11644473600LL; t < 17000000000LL; t += 7777777 + 3) expectSameAsGmtime(t);
}

TEST(DateTimeConversion, LeapDaysAroundTheCenturies) {
  // Year 0 and the negative years follow the same rule as the others: -100 divides by 100 but not
  // by 400 and is no leap year, while 0 and -400 divide by 400 and are.
  struct Case {
    i32 year;
    bool leap;
  } cases[] = {{1600, true}, {1601, false}, {1900, false}, {1996, true}, {2000, true},
               {2100, false}, {2400, true}, {0, true}, {-4, true}, {-100, false}, {-400, true}};
  for (const Case& c : cases) EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
  for (i32 year : {1604, 1904, 2000, 2024, 2040, 2400}) {
    CalendarTime cal;
    // A record counts years from 1900 and months from 0, so February is month 1. yearDay also
    // starts at 0: 31 days of January plus 28 of February put the 29th at 59.
    cal.year = year - 1900;
    cal.month = 1;
    cal.day = 29;
    i64 s = 0;
    ASSERT_TRUE(calendarToSeconds(&cal, &s)) << year;
    EXPECT_EQ(cal.yearDay, 59);
    expectSameAsGmtime(s);
  }
}

TEST(DateTimeConversion, OutsideTheRangeIsRefused) {
  CalendarTime c;
  // A marker value: it must still be there after the four refusals, which shows that a refused
  // conversion writes nothing to the record.
  c.year = 123;
  EXPECT_FALSE(secondsToCalendar(kCalendarFirstSecond - 1, &c));
  EXPECT_FALSE(secondsToCalendar(kCalendarLastSecond + 1, &c));
  EXPECT_FALSE(secondsToCalendar(INT64_MIN, &c));
  EXPECT_FALSE(secondsToCalendar(INT64_MAX, &c));
  EXPECT_EQ(c.year, 123);  // untouched
  i64 t = INT64_MIN;
  // The pointer form has no flag to return, so null stands for a moment out of range as well as
  // for a missing argument.
  EXPECT_EQ(secondsToCalendar(&t), nullptr);
  EXPECT_EQ(secondsToCalendar(static_cast<const i64*>(nullptr)), nullptr);
  EXPECT_FALSE(secondsToCalendar(0, nullptr));
}

TEST(DateTimeConversion, RecordsOutOfRangeAreRefused) {
  // Each row is midnight on a valid date with one field broken. Two depend on the calendar: 29
  // February in year 101 (2001, no leap year) and 31 in month 3 (April, 30 days). Years -1900 and
  // 8100 are the calendar years 0 and 10000, just outside the accepted span. Second 60 is refused
  // too, so a leap second has no record.
  struct Case {
    i32 sec, min, hour, day, month, year;
  } cases[] = {{60, 0, 0, 1, 0, 100}, {0, 60, 0, 1, 0, 100}, {0, 0, 24, 1, 0, 100},
               {0, 0, 0, 0, 0, 100},  {0, 0, 0, 32, 0, 100}, {0, 0, 0, 29, 1, 101},
               {0, 0, 0, 31, 3, 100}, {0, 0, 0, 1, 12, 100}, {0, 0, 0, 1, -1, 100},
               {0, 0, 0, 1, 0, -1900}, {0, 0, 0, 1, 0, 8100}, {-1, 0, 0, 1, 0, 100}};
  for (const Case& c : cases) {
    CalendarTime cal;
    cal.second = c.sec;
    cal.minute = c.min;
    cal.hour = c.hour;
    cal.day = c.day;
    cal.month = c.month;
    cal.year = c.year;
    // 77 must survive the call: a refusal leaves the output alone, and the value form reports the
    // same refusal as -1.
    i64 s = 77;
    EXPECT_FALSE(calendarToSeconds(&cal, &s));
    EXPECT_EQ(s, 77);
    EXPECT_EQ(calendarToSeconds(&cal), -1);
  }
}

TEST(DateTimeConversion, ValueFormAnswersMinusOneBefore1970) {
  CalendarTime cal;
  cal.year = 100;
  cal.month = 2;
  cal.day = 1;
  EXPECT_EQ(calendarToSeconds(&cal), 951868800);
  cal.year = 69;
  cal.month = 11;
  cal.day = 31;
  // Midnight on 1969-12-31 is really -86400, but the value form answers -1 as it does for a
  // refused record. Callers that need earlier dates use the form with an output argument.
  EXPECT_EQ(calendarToSeconds(&cal), -1);
  cal.year = 70;
  cal.month = 0;
  cal.day = 1;
  cal.utcOffset = 3600;
  // The date itself is 1970-01-01, so the answer is 0 - 3600. A negative result can therefore come
  // from the offset alone and is not turned into -1.
  EXPECT_EQ(calendarToSeconds(&cal), -3600);  // the offset is taken off
}

TEST(DateTimeConversion, UtcRecordNamesItsZone) {
  i64 t = 0;
  CalendarTime* c = secondsToCalendarUtc(&t);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->zone, "UTC");
  // Weekdays count from Sunday as 0, so 4 is Thursday.
  EXPECT_EQ(c->weekday, 4);
  EXPECT_EQ(c->yearDay, 0);
  EXPECT_EQ(c->year, 70);
}

TEST(DateTimeConversion, ThreadsConvertWithoutSharingARecord) {
  // Compares the record behind the returned pointer with one the caller owns. The two threads
  // cover 20,000 days each, about 1601 to 1655 and 2038 to 2092, so a record shared between them
  // would show up as a wrong year. The outcome goes through a bool that is read only after join.
  auto worker = [](i64 base, bool* ok) {
    *ok = true;
    for (i64 i = 0; i < 20000; ++i) {
      i64 t = base + i * 86400;
      CalendarTime* c = secondsToCalendar(&t);
      CalendarTime want;
      if (!c || !secondsToCalendar(t, &want) || c->year != want.year || c->day != want.day ||
          c->month != want.month) {
        *ok = false;
      }
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread a(worker, -11644473600LL, &ok1);
  std::thread b(worker, 2147483648LL, &ok2);
  a.join();
  b.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(DateTimeConversion, CurrentTimeIsTheSystemsUtcTime) {
  i64 stored = 0;
  i64 before = static_cast<i64>(std::time(nullptr));
  i64 now = currentTimeSeconds(&stored);
  i64 after = static_cast<i64>(std::time(nullptr));
  EXPECT_EQ(now, stored);
  // time() may read a coarser clock, a second behind at most.
  EXPECT_GE(now, before);
  EXPECT_LE(now, after + 1);
  EXPECT_EQ(currentTimeSeconds(nullptr) >= now, true);
}

TEST(DateTimeValue, PacksItsFields) {
  Ref<DateTime> d = DateTime::create();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->packed(), 0u);
  d->setDate(2008, 7, 15);
  d->setTime(13, 45, 30);
  d->setMillisecond(999);
  u64 p = d->packed();
  // From the top: sign in bit 63, year 12 bits, month 4, day 5, hour 5, minute 6, second 6,
  // millisecond 10, and 15 low bits that stay zero. Together they make 64.
  EXPECT_EQ((p >> 51) & 0xFFF, 2008u);
  EXPECT_EQ((p >> 47) & 0xF, 7u);
  EXPECT_EQ((p >> 42) & 0x1F, 15u);
  EXPECT_EQ((p >> 37) & 0x1F, 13u);
  EXPECT_EQ((p >> 31) & 0x3F, 45u);
  EXPECT_EQ((p >> 25) & 0x3F, 30u);
  EXPECT_EQ((p >> 15) & 0x3FF, 999u);
  EXPECT_EQ(p & 0x7FFF, 0u);
  EXPECT_EQ(p >> 63, 0u);
  u32 h = 0, m = 0, s = 0, mo = 0, dd = 0;
  i32 y = 0;
  d->getTime(&h, &m, &s);
  d->getDate(&y, &mo, &dd);
  EXPECT_EQ(h, 13u);
  EXPECT_EQ(m, 45u);
  EXPECT_EQ(s, 30u);
  EXPECT_EQ(y, 2008);
  EXPECT_EQ(mo, 7u);
  EXPECT_EQ(dd, 15u);
}

TEST(DateTimeValue, FieldsAreMaskedToTheirWidths) {
  Ref<DateTime> d = DateTime::create();
  // Setters keep the low bits and neither clamp nor refuse: 75 & 0x3F is 11, 4101 & 0xFFF is 5.
  // Hour 25 fits in five bits and is stored as it is, so range checks are up to the caller.
  d->setMinute(75);
  EXPECT_EQ(d->minute(), 11u);
  d->setYear(4096 + 5);
  EXPECT_EQ(d->year(), 5u);
  d->setMonth(17);
  EXPECT_EQ(d->month(), 1u);
  d->setDay(33);
  EXPECT_EQ(d->day(), 1u);
  d->setHour(25);
  EXPECT_EQ(d->hour(), 25u & 0x1F);
  d->setSecond(64);
  EXPECT_EQ(d->second(), 0u);
  d->setMillisecond(1024 + 7);
  EXPECT_EQ(d->millisecond(), 7u);
}

TEST(DateTimeValue, NegativeYearsAndYearsSince) {
  Ref<DateTime> a = DateTime::create();
  Ref<DateTime> b = DateTime::create();
  // A negative year is kept as its magnitude plus the sign bit: year() gives 44 and only getDate
  // joins the two into -44. getDate accepts null for parts that aren't wanted.
  a->setDate(-44, 3, 15);
  EXPECT_TRUE(a->isNegative());
  EXPECT_EQ(a->year(), 44u);
  EXPECT_EQ(a->packed() >> 63, 1u);
  i32 y = 0;
  a->getDate(&y, nullptr, nullptr);
  EXPECT_EQ(y, -44);
  a->setDate(2000, 1, 1);
  b->setDate(2010, 6, 6);
  // The result is this year less the argument's: 2000 - 2010 gives magnitude 10 with the sign set.
  // It also shows that setDate cleared the sign left by -44. Month stays 0 because only the years
  // are subtracted.
  Ref<DateTime> d = a->yearsSince(b);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year(), 10u);
  EXPECT_TRUE(d->isNegative());
  EXPECT_EQ(d->month(), 0u);
  d = b->yearsSince(a);
  EXPECT_EQ(d->year(), 10u);
  EXPECT_FALSE(d->isNegative());
  EXPECT_TRUE(a->yearsSince(nullptr).isNull());
}

}  // namespace
