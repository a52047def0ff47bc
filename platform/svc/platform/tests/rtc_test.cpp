/*
 * Checks the clock at fixed moments and then running live. The fixed moment holds for the whole
 * process, so the test returns to kLive before comparing with the system's time.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "svc/platform/rtc.h"

TEST(RTC, AnswersUtcCalendarFields) {
  struct Case {
    i64 secs;
    u32 y, mo, d, h, mi, s;
  } cases[] = {{0, 1970, 1, 1, 0, 0, 0},
               {951782400, 2000, 2, 29, 0, 0, 0},     // leap day
               {1798761599, 2026, 12, 31, 23, 59, 59},
               {4102444800, 2100, 1, 1, 0, 0, 0}};
  Ref<RTC> r = RTC::create();
  ASSERT_TRUE(r);
  for (const Case& c : cases) {
    RTC::setForTest(c.secs);
    // The time fields start at 9 because three of the cases expect 0, which an untouched variable
    // would otherwise match.
    u32 y = 0, mo = 0, d = 0, h = 9, mi = 9, s = 9;
    r->date(y, mo, d);
    r->time(&h, &mi, &s);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(mo, c.mo);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(mi, c.mi);
    EXPECT_EQ(s, c.s);
    i32 sy = 0, sm = 0, sd = 0, sh = -1, smi = -1, ss = -1;
    r->date(&sy, nullptr, nullptr);
    EXPECT_EQ(sy, static_cast<i32>(c.y));
    r->date(sy, sm, sd);
    r->time(sh, smi, ss);
    EXPECT_EQ(sd, static_cast<i32>(c.d));
    EXPECT_EQ(ss, static_cast<i32>(c.s));
  }
  RTC::setForTest(RTC::kLive);
  i64 t = static_cast<i64>(std::time(nullptr));
  // Two seconds of slack cover the clock moving on between the two reads.
  EXPECT_LE(std::abs(r->seconds() - t), 2);
  u32 y = 0, mo = 0, d = 0;
  r->date(y, mo, d);
  EXPECT_GE(y, 2024u);
  EXPECT_GE(mo, 1u);
  EXPECT_LE(mo, 12u);
}
