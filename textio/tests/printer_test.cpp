/*
 * Checks the printer and the writer by comparing the characters they produce with expected ones.
 * Each test prints through a MemPrinter and compares what it collected, using either fixed texts
 * or results computed another way, by oracleDigits or snprintf. The tests cover the number bases,
 * widths and padding, the choice of print overload by argument type, the reset of the format after
 * each item, and the results the writer reports for null texts and short transfers.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <functional>

#include "textio_test_util.h"

namespace {

// Upper-case digits of v in base, from the standard library.

TEST(CharPrinter, NumbersInEveryBaseMatchTheStandardLibrary) {
  // The values take in zero, both signs and the limits of the 32-bit and 64-bit types, where
  // computing a magnitude could overflow.
  const i64 signedValues[] = {0, 1, -1, 7, -42, 255, 1234567, INT32_MIN, INT32_MAX, INT64_MIN,
                              INT64_MAX};
  const u64 unsignedValues[] = {0, 1, 255, 4294967295ull, 4294967296ull, UINT64_MAX};
  MemPrinter m;
  for (u32 base = 2; base <= 16; ++base) {
    for (i64 v : signedValues) {
      // The base is set again for each number, because each print restores decimal.
      m.p->base(base)->print(v);
      EXPECT_EQ(m.take(), oracleDigits(v, static_cast<int>(base))) << v << " base " << base;
      // Values that fit are printed as i32 as well, since that overload computes its magnitude in
      // 32 bits on its own.
      if (v >= INT32_MIN && v <= INT32_MAX) {
        m.p->base(base)->print(static_cast<i32>(v));
        EXPECT_EQ(m.take(), oracleDigits(static_cast<i32>(v), static_cast<int>(base))) << v;
      }
    }
    for (u64 v : unsignedValues) {
      m.p->base(base)->print(v);
      EXPECT_EQ(m.take(), oracleDigits(v, static_cast<int>(base))) << v << " base " << base;
      // The cast keeps the low 32 bits, so 4294967296 is printed as 0 and UINT64_MAX as
      // 4294967295.
      m.p->base(base)->print(static_cast<u32>(v));
      EXPECT_EQ(m.take(), oracleDigits(static_cast<u32>(v), static_cast<int>(base))) << v;
    }
  }
}

// The magnitudes 2147483648 and 9223372036854775808 do not fit the signed types they come from, so
// a plain negation would overflow.
TEST(CharPrinter, MostNegativeValuesPrintTheirExactDigits) {
  MemPrinter m;
  m.p->print(static_cast<i32>(INT32_MIN))->print(' ')->print(static_cast<i64>(INT64_MIN));
  EXPECT_EQ(m.text(), "-2147483648 -9223372036854775808");
}

// Base 0 would divide by zero, base 1 would never use up the number, and 17 or more would index
// past the digit table. So 123 must print nothing, yet still reset the format, which makes 45
// decimal.
TEST(CharPrinter, UnknownBasePrintsNothingAndTheNextNumberIsDecimal) {
  for (u32 base : {0u, 1u, 17u, 36u, 0xFFFFFFFFu}) {
    MemPrinter m;
    m.p->base(base)->print(static_cast<u32>(123))->print(static_cast<u32>(45));
    EXPECT_EQ(m.text(), "45") << base;
  }
}

// The default pad '0' corresponds to printf's 0 flag and a blank pad to its plain width. Widths
// from 0 to 14 run from no fill to more than the 11 characters of -2147483648.
TEST(CharPrinter, WidthsAndPaddingMatchPrintf) {
  const i32 values[] = {0, 7, -42, 12345, -2147483647 - 1, 2147483647};
  MemPrinter m;
  char want[64];
  for (u32 w = 0; w <= 14; ++w) {
    for (i32 v : values) {
      m.p->width(w)->print(v);
      std::snprintf(want, sizeof want, "%0*d", static_cast<int>(w), v);
      EXPECT_EQ(m.take(), want) << "zero pad " << v << " width " << w;
      m.p->width(w, ' ')->print(v);
      std::snprintf(want, sizeof want, "%*d", static_cast<int>(w), v);
      EXPECT_EQ(m.take(), want) << "blank pad " << v << " width " << w;
      m.p->sign()->width(w)->print(v);
      std::snprintf(want, sizeof want, "%+0*d", static_cast<int>(w), v);
      EXPECT_EQ(m.take(), want) << "signed " << v << " width " << w;
      // The cast makes a negative value print as its 32-bit pattern, as printf's %X does: -42
      // gives FFFFFFD6.
      m.p->hex()->width(w)->print(static_cast<u32>(v));
      std::snprintf(want, sizeof want, "%0*X", static_cast<int>(w), static_cast<unsigned>(v));
      EXPECT_EQ(m.take(), want) << "hex " << v << " width " << w;
    }
  }
}

// One row of the format table: a chain to run, the exact output it must give, and a name that
// identifies the row when it fails.
struct FormatCase {
  const char* name;
  std::function<void(const Ref<CharPrinter>&)> print;
  const char* want;
};

TEST(CharPrinter, FormatTable) {
  // Numbers and texts treat the maximum width differently. For a number 0 means no limit, and one
  // that is too long becomes '#' signs. A text is cut at the larger of minimum and maximum, so
  // maxWidth(0) with the default minimum of 1 turns "abc" into ".". The binary row with groups of
  // 1 needs the longest digit string possible: 64 digits and 63 separators, 127 characters. The
  // rows that print a second item show that even items which ignore the width, such as a bool, use
  // the format up.
  const FormatCase cases[] = {
      {"hex", [](auto p) { p->hex()->print(static_cast<u32>(255)); }, "FF"},
      {"bin", [](auto p) { p->bin()->print(static_cast<u32>(5)); }, "101"},
      {"dec after hex", [](auto p) { p->hex()->dec()->print(static_cast<u32>(255)); }, "255"},
      {"zero pad with sign", [](auto p) { p->width(6)->print(-42); }, "-00042"},
      {"blank pad", [](auto p) { p->width(6, ' ')->print(-42); }, "   -42"},
      {"star pad", [](auto p) { p->width(6, '*')->print(-42); }, "***-42"},
      {"plus", [](auto p) { p->sign()->print(7); }, "+7"},
      {"plus unsigned", [](auto p) { p->sign()->print(0xFFFFFFFFu); }, "+4294967295"},
      {"max 3", [](auto p) { p->maxWidth(3)->print(12345); }, "###"},
      {"max 5", [](auto p) { p->maxWidth(5)->print(12345); }, "12345"},
      {"max 3 sign", [](auto p) { p->maxWidth(3)->sign()->print(123); }, "###"},
      {"max 0 is none", [](auto p) { p->maxWidth(0)->print(123456789); }, "123456789"},
      {"max beats width", [](auto p) { p->width(8)->maxWidth(4)->print(123456); }, "####"},
      {"group 3", [](auto p) { p->group(3, '.')->print(1234567); }, "1.234.567"},
      {"group 3 exact", [](auto p) { p->group(3, '.')->print(123456); }, "123.456"},
      {"group 3 short", [](auto p) { p->group(3, '.')->print(12); }, "12"},
      {"group negative", [](auto p) { p->group(3, ',')->print(-1234567); }, "-1,234,567"},
      {"group pad", [](auto p) { p->group(3, '.')->width(10)->print(1234); }, "000001.234"},
      {"group hex 4", [](auto p) { p->hex()->group(4, ':')->print(0xDEADBEEFu); }, "DEAD:BEEF"},
      {"group counts in max", [](auto p) { p->group(3, '.')->maxWidth(5)->print(12345); },
       "#####"},
      {"group 64-bit bin",
       [](auto p) { p->bin()->group(1, '.')->print(static_cast<u64>(UINT64_MAX)); },
       "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1."
       "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1"},
      {"format is for one item",
       [](auto p) { p->width(8)->hex()->print(255u)->print(' ')->print(255u); }, "000000FF 255"},
      {"bool", [](auto p) { p->print(true)->print(false); }, "truefalse"},
      {"bool ignores width", [](auto p) { p->width(10)->print(true)->print(5); }, "true5"},
      {"char ignores width", [](auto p) { p->width(4, '*')->print('x')->print(5); }, "x5"},
      {"text padded", [](auto p) { p->width(5)->print("ab"); }, "ab   "},
      {"text star pad", [](auto p) { p->width(5, '*')->print("ab"); }, "ab***"},
      {"text cut", [](auto p) { p->maxWidth(6)->print("abcdefghij"); }, "abc..."},
      {"text cut short", [](auto p) { p->maxWidth(2)->print("abcdef"); }, ".."},
      {"text cut to 0", [](auto p) { p->width(0)->maxWidth(0)->print("abcdef"); }, ""},
      {"text max 0 cuts to width", [](auto p) { p->maxWidth(0)->print("abc"); }, "."},
      {"text never cut below width", [](auto p) { p->width(10)->maxWidth(3)->print("abcdef"); },
       "abcdef    "},
      {"text fits", [](auto p) { p->maxWidth(6)->print("abcdef"); }, "abcdef"},
      {"string", [](auto p) { p->width(4, '-')->print(S("ab")); }, "ab--"},
      {"null text", [](auto p) { p->width(6)->print(static_cast<const char*>(nullptr)); },
       "null"},
      {"null string", [](auto p) { p->print(Ref<String>()); }, "null"},
      {"null address", [](auto p) { p->print(static_cast<const void*>(nullptr)); }, "    null"},
      {"null object", [](auto p) { p->print(Ref<Object>()); }, "    null"},
      {"address", [](auto p) { p->print(reinterpret_cast<const void*>(0x1234)); }, "00001234"},
      {"address low 32 bits",
       [](auto p) { p->print(reinterpret_cast<const void*>(0x123456789Aull)); }, "3456789A"},
      {"address blank pad",
       [](auto p) { p->width(1, ' ')->print(reinterpret_cast<const void*>(0xABC)); },
       "     ABC"},
      {"address grouped",
       [](auto p) { p->group(2, '.')->print(reinterpret_cast<const void*>(0x1234)); },
       "00012.34"},
      {"address grouped too long",
       [](auto p) { p->group(2, '.')->print(reinterpret_cast<const void*>(0x12345678)); },
       "########"},
      {"newline", [](auto p) { p->width(9)->newline()->print(1); }, "\r\n1"},
      {"form feed", [](auto p) { p->formFeed(); }, "\f"},
  };
  for (const FormatCase& c : cases) {
    // A new printer for each row keeps the output and format of one row out of the next.
    MemPrinter m;
    c.print(m.p);
    EXPECT_EQ(m.text(), c.want) << c.name;
  }
}

// The variables have the built-in types themselves, so the test also fails to compile if one of
// them has no matching print overload or an ambiguous one.
TEST(CharPrinter, EveryIntegerTypePrintsWithoutACast) {
  MemPrinter m;
  int i = -5;
  unsigned u = 4000000000u;
  // This value and the unsigned long below need more than 32 bits, so the expected text holds
  // where long is 64 bits wide.
  long l = -9000000000L;
  unsigned long ul = 18000000000000000000ul;
  size_t z = 12345678901ull;
  long long ll = -77;
  unsigned long long ull = 88;
  short s = -300;
  unsigned short us = 60000;
  // signed char and u8 must come out as numbers, while plain char prints as a character.
  signed char sc = -100;
  u8 b = 200;
  char c = 'A';
  m.p->print(i)->print(' ')->print(u)->print(' ')->print(l)->print(' ')->print(ul)->print(' ');
  m.p->print(z)->print(' ')->print(ll)->print(' ')->print(ull)->print(' ')->print(s)->print(' ');
  m.p->print(us)->print(' ')->print(sc)->print(' ')->print(b)->print(' ')->print(c);
  EXPECT_EQ(m.text(),
            "-5 4000000000 -9000000000 18000000000000000000 12345678901 -77 88 -300 60000 -100 "
            "200 A");
}

// Prints three items through the printer it is given, so its output also passes through nested
// print calls that each reset the format.
class Point : public Object, public virtual CharPrintableInt {
 public:
  void printTo(const Ref<CharPrinter>& p) override { p->print('(')->print(3)->print(')'); }
};

// The same object is passed as two Ref types, and the static type alone selects the overload:
// CharPrintableInt calls printTo, Object prints the address.
TEST(CharPrinter, PrintableObjectsPrintThemselvesAndObjectsPrintTheirAddress) {
  MemPrinter m;
  Ref<Point> pt = makeRef<Point>();
  m.p->print(Ref<CharPrintableInt>(pt));
  EXPECT_EQ(m.take(), "(3)");
  m.p->print(Ref<Object>(pt));
  char want[16];
  // The pointer is converted to Object* first because that is the pointer the printer sees; the
  // address of a base part may differ from that of the whole object. The cast to unsigned keeps
  // the low 32 bits, as the printer does.
  std::snprintf(want, sizeof want, "%08X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(static_cast<Object*>(pt.get()))));
  EXPECT_EQ(m.take(), want);
}

TEST(CharWriter, WritesTextsAndLines) {
  MemPrinter m;
  // An empty text succeeds without output, whereas the null text below is refused.
  EXPECT_TRUE(m.writer->write(S("")));
  EXPECT_EQ(m.take(), "");
  EXPECT_TRUE(m.writer->writeLine(S("abc")));
  EXPECT_EQ(m.take(), "abc\r\n");
  EXPECT_TRUE(m.writer->write('x'));
  EXPECT_TRUE(m.writer->newline());
  EXPECT_EQ(m.take(), "x\r\n");
  EXPECT_FALSE(m.writer->write(Ref<String>()));
  // Without a target the factories give null rather than an object that fails later.
  EXPECT_TRUE(CharWriter::create(nullptr).isNull());
  EXPECT_TRUE(CharPrinter::create(nullptr).isNull());
}

TEST(CharWriter, ReportsAShortTransfer) {
  // Room for 4 bytes: "abc" leaves one place, so the next text is cut in the middle.
  Ref<MemOutStrm> out = MemOutStrm::create(4);
  Ref<CharWriter> w = CharWriter::create(out);
  EXPECT_TRUE(w->write(S("abc")));
  EXPECT_FALSE(w->writeLine(S("de")));  // "d" fits, "e" does not; no line end follows
  EXPECT_FALSE(w->newline());
  // The part of a short transfer that fitted stays in the stream, and the failed line end adds
  // nothing.
  std::vector<u8> b = out->bytes();
  EXPECT_EQ(std::string(b.begin(), b.end()), "abcd");
}

}  // namespace
