/*
 * Checks StrConv in both directions: str turns numbers into text and num parses text back. Where
 * the standard library has the same rules, to_chars and from_chars supply the expected answers for
 * bases 2 to 16. Fixed tables cover the rules StrConv adds: base prefixes, empty text read as
 * zero, and what a refused parse leaves in the result. Those leftovers differ between the integer
 * types, so results are preset to a marker value wherever this matters.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <string>

#include "textio/strconv.h"
#include "textio_test_util.h"

namespace {


std::string text(const Ref<String>& s) { return s ? std::string(s->chars(), s->length()) : "<null>"; }

TEST(StrConv, StrMatchesTheStandardLibraryInEveryBase) {
  const i64 values[] = {0, 1, -1, 255, -255, 5, 1000000, INT32_MIN, INT32_MAX, INT64_MIN,
                        INT64_MAX};
  for (u32 base = 2; base <= 16; ++base) {
    int b = static_cast<int>(base);
    for (i64 v : values) {
      EXPECT_EQ(text(StrConv::str(v, base)), oracleDigits(v, b)) << v << " base " << base;
      // Casting wraps the value, so one list also tests the other types: -1 becomes the largest
      // u64, and INT64_MIN becomes 0 in 32 bits. The oracle gets the same cast value.
      EXPECT_EQ(text(StrConv::str(static_cast<u64>(v), base)), oracleDigits(static_cast<u64>(v), b));
      EXPECT_EQ(text(StrConv::str(static_cast<i32>(v), base)), oracleDigits(static_cast<i32>(v), b));
      EXPECT_EQ(text(StrConv::str(static_cast<u32>(v), base)), oracleDigits(static_cast<u32>(v), b));
    }
  }
}

TEST(StrConv, StrEdgeCases) {
  EXPECT_EQ(text(StrConv::str(255, 16u)), "FF");
  EXPECT_EQ(text(StrConv::str(-255, 16u)), "-FF");
  EXPECT_EQ(text(StrConv::str(5, 2u)), "101");
  // The magnitude of this value does not fit in an i64, so simply negating it before producing
  // digits would overflow.
  EXPECT_EQ(text(StrConv::str(static_cast<i64>(INT64_MIN))), "-9223372036854775808");
  EXPECT_EQ(text(StrConv::str(static_cast<u64>(UINT64_MAX), 16u)), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(text(StrConv::str(static_cast<i32>(INT32_MIN))), "-2147483648");
  // The values next to the valid range 2 to 16, and the largest u32, must give null in all four
  // integer forms.
  for (u32 base : {0u, 1u, 17u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(StrConv::str(7, base).isNull());
    EXPECT_TRUE(StrConv::str(7u, base).isNull());
    EXPECT_TRUE(StrConv::str(static_cast<i64>(7), base).isNull());
    EXPECT_TRUE(StrConv::str(static_cast<u64>(7), base).isNull());
  }
  // Zero has no significant digit, so a loop that stops when the value reaches zero must still
  // produce one.
  for (u32 base = 2; base <= 16; ++base) EXPECT_EQ(text(StrConv::str(0, base)), "0");
  // Any integer type picks a form without a cast.
  size_t z = 42;
  long l = -42;
  unsigned short us = 7;
  EXPECT_EQ(text(StrConv::str(z)), "42");
  EXPECT_EQ(text(StrConv::str(l)), "-42");
  EXPECT_EQ(text(StrConv::str(us)), "7");
}

// Parses with every form and compares with from_chars in every base.
TEST(StrConv, NumMatchesFromCharsInEveryBase) {
  // Most numbers sit at or just past a 32-bit or 64-bit limit; the rest are malformed in some or
  // all bases. Empty text and a lone minus are left out because from_chars refuses them while num
  // reads them as zero.
  const char* texts[] = {"0", "1", "7", "10", "ff", "FF", "777", "101", "-1", "-80000000",
                         "7fffffff", "80000000", "ffffffff", "100000000", "2147483647",
                         "2147483648", "4294967295", "4294967296", "-2147483648", "-2147483649",
                         "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                         "-9223372036854775809", "18446744073709551615", "18446744073709551616",
                         "ffffffffffffffff", "10000000000000000", "-8000000000000000",
                         "zz", "12a", "1 ", " 1", "+1", "--1", "1-"};
  for (u32 base = 2; base <= 16; ++base) {
    for (const char* t : texts) {
      std::string s(t);
      int b = static_cast<int>(base);
      // The argument only carries the integer type; its value is not used.
      auto check = [&](auto sample) {
        using T = decltype(sample);
        T want{};
        auto r = std::from_chars(s.data(), s.data() + s.size(), want, b);
        // from_chars succeeds on a valid beginning, so the whole text must also be used up. "12a"
        // in base 10 stops at the a and counts as refused, but in base 16 it is 298.
        bool ok = r.ec == std::errc() && r.ptr == s.data() + s.size();
        T got{};
        bool res = StrConv::num(S(t), &got, base);
        EXPECT_EQ(res, ok) << t << " base " << base << " " << sizeof(T) << std::is_signed_v<T>;
        // Values are compared only when both sides accept, as the result after a refusal depends
        // on the integer type.
        if (ok && res) {
          EXPECT_EQ(got, want) << t << " base " << base;
        }
      };
      check(i32{});
      check(u32{});
      check(i64{});
      check(u64{});
    }
  }
}

TEST(StrConv, NumOverflowLimits) {
  struct Case {
    const char* text;
    bool ok32s, ok32u;
  } cases[] = {
      {"4294967295", false, true},   {"4294967296", false, false}, {"2147483647", true, true},
      {"2147483648", false, true},   {"-2147483648", true, false}, {"-2147483649", false, false},
      {"-1", true, false},
  };
  for (const Case& c : cases) {
    // 99 is the result of none of these texts, so it shows whether a refused call wrote to the
    // variable.
    i32 s = 99;
    u32 u = 99;
    EXPECT_EQ(StrConv::num(S(c.text), &s, 10u), c.ok32s) << c.text;
    EXPECT_EQ(StrConv::num(S(c.text), &u, 10u), c.ok32u) << c.text;
    if (!c.ok32s) {  // untouched
      EXPECT_EQ(s, 99) << c.text;
    }
    if (!c.ok32u) {  // the unsigned 32-bit form leaves 0
      EXPECT_EQ(u, 0u) << c.text;
    }
  }
  i32 s = 0;
  ASSERT_TRUE(StrConv::num(S("-2147483648"), &s, 10u));
  EXPECT_EQ(s, INT32_MIN);
  i64 l = 0;
  ASSERT_TRUE(StrConv::num(S("-9223372036854775808"), &l, 10u));
  EXPECT_EQ(l, INT64_MIN);
  EXPECT_FALSE(StrConv::num(S("9223372036854775808"), &l, 10u));
  u64 q = 5;
  EXPECT_FALSE(StrConv::num(S("18446744073709551616"), &q, 10u));
  // Unlike the u32 form, which clears its result on overflow, the u64 form leaves the old value.
  EXPECT_EQ(q, 5u);
}

TEST(StrConv, EmptyTextAndLoneMinusAreZero) {
  for (const char* t : {"", "-"}) {
    // Starting from 9 proves that the zero is really stored and not just left over.
    i32 s = 9;
    i64 l = 9;
    EXPECT_TRUE(StrConv::num(S(t), &s, 10u)) << t;
    EXPECT_TRUE(StrConv::num(S(t), &l)) << t;
    EXPECT_EQ(s, 0);
    EXPECT_EQ(l, 0);
  }
  u32 u = 9;
  u64 q = 9;
  EXPECT_TRUE(StrConv::num(S(""), &u));
  EXPECT_TRUE(StrConv::num(S(""), &q, 16u));
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(q, 0u);
  EXPECT_FALSE(StrConv::num(S("-"), &u));  // no sign in the unsigned forms
}

TEST(StrConv, NumRefusesNullTextAndBadBases) {
  for (u32 base : {0u, 1u, 17u}) {
    u32 u = 9;
    i32 s = 9;
    EXPECT_FALSE(StrConv::num(S("1"), &u, base));
    EXPECT_FALSE(StrConv::num(S("1"), &s, base));
    EXPECT_EQ(u, 9u);  // base refused before the result is cleared
    EXPECT_EQ(s, 9);
  }
  u32 u = 9;
  // Null text is refused with and without a base, and before the u32 result is cleared, so 9
  // survives here although an overflow would leave 0.
  EXPECT_FALSE(StrConv::num(Ref<String>(), &u));
  EXPECT_FALSE(StrConv::num(Ref<String>(), &u, 10u));
  EXPECT_EQ(u, 9u);
}

TEST(StrConv, PrefixTable) {
  // Without a base argument the prefix picks it, in either case of letter, and no prefix means
  // decimal: "017" is 17, not octal 15. "0x" alone leaves empty digits and reads as 0. A minus in
  // front prevents the prefix from counting, so "-0x10" is refused, and "0b2" fails because 2 is
  // no binary digit.
  struct Case {
    const char* text;
    bool ok;
    i64 value;
  } cases[] = {
      {"0x1f", true, 31}, {"0X1F", true, 31},  {"0o17", true, 15},   {"0O17", true, 15},
      {"0b101", true, 5}, {"0B101", true, 5},  {"0x", true, 0},      {"017", true, 17},
      {"-0x10", false, 0}, {"-5", true, -5},   {"5x", false, 0},     {"0", true, 0},
      {"0b2", false, 0},  {"0o8", false, 0},   {"0xg", false, 0},    {"10", true, 10},
      {"0xffffffff", true, 0xFFFFFFFFll},      {"0x100000000", true, 0x100000000ll},
  };
  for (const Case& c : cases) {
    i64 l = 0;
    EXPECT_EQ(StrConv::num(S(c.text), &l), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(l, c.value) << c.text;
    }
    u32 u = 0;
    // The u32 expectation is derived from the i64 one: "-5" and "0x100000000" parse as i64 but
    // must fail here, one for its sign and the other for being one past the u32 maximum.
    bool fits32u = c.ok && c.value >= 0 && c.value <= 0xFFFFFFFFll;
    EXPECT_EQ(StrConv::num(S(c.text), &u), fits32u) << c.text;
    if (fits32u) {
      EXPECT_EQ(u, static_cast<u32>(c.value));
    }
  }
}

TEST(StrConv, DigitValue) {
  u32 v = 0;
  EXPECT_TRUE(StrConv::digitValue('f', 16, &v));
  EXPECT_EQ(v, 15u);
  EXPECT_TRUE(StrConv::digitValue('F', 16, &v));
  // The largest digit is one below the base, so 8 is refused in base 8 while 7 passes.
  EXPECT_FALSE(StrConv::digitValue('8', 8, &v));
  EXPECT_TRUE(StrConv::digitValue('7', 8, &v));
  EXPECT_FALSE(StrConv::digitValue('1', 1, &v));
  // The digit itself would be valid; the call fails because 17 lies outside the supported bases.
  EXPECT_FALSE(StrConv::digitValue('1', 17, &v));
  EXPECT_FALSE(StrConv::digitValue('g', 16, &v));
}

}  // namespace
