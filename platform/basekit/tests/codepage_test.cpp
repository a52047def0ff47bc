/*
 * Checks the conversion of one-byte text to UTF-16, UTF-8 and single code points and back, where
 * the way back also reports whether the result is exact.
 */
#include <gtest/gtest.h>

#include "basekit/codepage.h"

TEST(CodePage, EveryByteRoundTripsThroughUtf16AndUtf8) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  Ref<String> text = String::create(all.data(), static_cast<u32>(all.size()));
  std::vector<u16> units = CodePage::toUtf16(*text);
  ASSERT_EQ(units.size(), all.size());
  bool exact = false;
  Ref<String> back = CodePage::fromUtf16(units.data(), static_cast<u32>(units.size()), &exact);
  EXPECT_TRUE(exact);
  EXPECT_EQ(back->compare(*text), 0);
  std::string utf8 = CodePage::toUtf8(*text);
  back = CodePage::fromUtf8(utf8.data(), static_cast<u32>(utf8.size()), &exact);
  EXPECT_TRUE(exact);
  EXPECT_EQ(back->compare(*text), 0);
}

TEST(CodePage, PolishLettersAndLatin1) {
  struct Case {
    u8 byte;
    u32 cp;
  } cases[] = {{0x81, 0x0104}, {0x88, 0x0142}, {0x90, 0x017C}, {0xD3, 0x00D3},
               {0xF3, 0x00F3}, {0xE9, 0x00E9}, {0x80, 0x0080}, {0xA0, 0x00A0}};
  for (const Case& c : cases) {
    EXPECT_EQ(CodePage::toUnicode(c.byte), c.cp);
    EXPECT_EQ(CodePage::fromUnicode(c.cp), c.byte);
  }
  // Latin-1's own C1 code points that the Polish letters replaced have no byte.
  EXPECT_EQ(CodePage::fromUnicode(0x0081), -1);
  EXPECT_EQ(CodePage::fromUnicode(0x20AC), -1);
  // The literal is split before d because d is a hex digit and would be read as part of the \xF3
  // escape.
  EXPECT_EQ(CodePage::toUtf8(*S("\x87\xF3" "d\x8A")), "\xC5\x81\xC3\xB3\x64\xC5\x84");  // Łódń
}

TEST(CodePage, UnknownAndMalformedInputIsReplacedAndReported) {
  bool exact = true;
  const u16 units[] = {'a', 0x20AC, 0xD83D, 0xDE00, 0xDC00, 'b'};
  // The euro sign, the surrogate pair as a whole and the lone 0xDC00 give one underscore each, so
  // six units become five characters.
  Ref<String> s = CodePage::fromUtf16(units, 6, &exact);
  EXPECT_FALSE(exact);
  EXPECT_TRUE(s->equals("a___b"));
  const char bad[] = "x\xC3(\xE0\x80\x80\xF8y";
  // 0xC3 lacks its continuation byte and is replaced, while the parenthesis after it is kept. The
  // overlong E0 80 80 gives one underscore and 0xF8 another.
  s = CodePage::fromUtf8(bad, static_cast<u32>(sizeof bad - 1), &exact);
  EXPECT_FALSE(exact);
  EXPECT_TRUE(s->equals("x_(__y")) << s->chars();
}
