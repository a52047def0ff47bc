/*
 * Checks the key tables, the layouts of the boot image, the parser for layout text and the
 * tracking of modifiers and locks. Keyboard keeps one state for the whole process, so tests that
 * change it use the KeyboardTest fixture, which puts the keys, locks and the US layout back around
 * each test. Expected characters are written in UTF-8 and converted by cp, so they do not depend
 * on code page numbers.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "basekit/codepage.h"
#include "svc/hid/keyboard.h"
#include "svc/hid/keys.h"

namespace {
// The code page byte of one UTF-8 character.
u8 cp(const char* utf8) {
  Ref<String> s = CodePage::fromUtf8(utf8, static_cast<u32>(std::string(utf8).size()));
  // 0 also stands for a character that cannot be converted, the same value Keyboard::character
  // gives for no character.
  return s && s->length() == 1 ? static_cast<u8>(s->charAt(0)) : 0;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Keyboard::resetState();
    ASSERT_TRUE(Keyboard::loadMap(S("/emb/us.klayout")));
  }
  // The layout outlives a test, so the default is put back for whatever runs next. SetUp uses the
  // "/emb/" form of the name and this the bare one, so both are exercised.
  void TearDown() override {
    Keyboard::resetState();
    ASSERT_TRUE(Keyboard::loadMap(S("us.klayout")));
  }
};
}  // namespace

TEST(Keys, EveryCodeHasOneNameAndTheFixedCodesSitWhereTheSystemExpectsThem) {
  std::set<std::string> names;
  for (u32 c = 1; c <= Key::kLast; ++c) {
    ASSERT_NE(Key::name(c), nullptr) << c;
    // insert reports false in second when the name was already there, which exposes two codes
    // sharing a name.
    EXPECT_TRUE(names.insert(Key::name(c)).second) << Key::name(c);
    EXPECT_EQ(Key::byName(Key::name(c)), c);
  }
  EXPECT_EQ(Key::name(0), nullptr);
  EXPECT_EQ(Key::byName("NoSuchKey"), Key::kNone);
  EXPECT_EQ(Key::kEscape, 1u);
  EXPECT_EQ(Key::kF1, 2u);
  EXPECT_EQ(Key::kEnter, 0x47u);
  EXPECT_EQ(Key::kUp, 0x55u);
  EXPECT_EQ(Key::kLeft, 0x56u);
  EXPECT_EQ(Key::kDown, 0x57u);
  EXPECT_EQ(Key::kRight, 0x58u);
  EXPECT_EQ(Key::kDelete, 82u);
  EXPECT_EQ(Key::kPadDelete, 105u);
  EXPECT_EQ(Key::kPadMinus, 92u);
  EXPECT_EQ(Key::kPadPlus, 96u);
}

TEST_F(KeyboardTest, LayoutsGiveTheirCharacters) {
  // Keys without a constant of their own are written as an offset in their row: kA + 8 is L, kZ +
  // 1 is X, k1 + 1 is Digit2 and kQ + 5 is Y.
  struct Case {
    const char* layout;
    u32 code;
    u32 mods;
    const char* ch;  // UTF-8, "" for none
  } cases[] = {
      {"us.klayout", Key::kA, 0, "a"},
      {"us.klayout", Key::kA, KeyMod::kLeftShift, "A"},
      {"us.klayout", Key::kA, KeyMod::kRightAlt, "ą"},
      {"us.klayout", Key::kA + 8, KeyMod::kRightShift | KeyMod::kRightAlt, "Ł"},
      {"us.klayout", Key::kZ + 1, KeyMod::kRightAlt, "ź"},
      {"us.klayout", Key::k1 + 1, KeyMod::kLeftShift, "@"},
      {"us.klayout", Key::kSpace, 0, " "},
      {"us.klayout", Key::kPad7, 0, "7"},
      {"us.klayout", Key::kEscape, 0, ""},
      {"de.klayout", Key::kQ + 5, 0, "z"},  // Y place
      {"de.klayout", Key::kZ, 0, "y"},
      {"de.klayout", Key::kSemicolon, 0, "ö"},
      {"de.klayout", Key::kQuote, KeyMod::kLeftShift, "Ä"},
      {"de.klayout", Key::kQ, KeyMod::kRightAlt, "@"},
      {"de.klayout", Key::kMinus, 0, "ß"},
      {"de.klayout", Key::kHash, 0, "#"},
      {"de.klayout", Key::kPadDelete, 0, ","},
      {"pt.klayout", Key::kSemicolon, 0, "ç"},
      {"pt.klayout", Key::kQuote, KeyMod::kLeftShift, "ª"},
      {"it.klayout", Key::kSemicolon, KeyMod::kRightAlt, "@"},
      {"it.klayout", Key::kBracketLeft, KeyMod::kLeftShift, "é"},
  };
  // The layout is loaded again for each case, so the cases do not depend on their order. An empty
  // ch expects 0.
  for (const Case& c : cases) {
    ASSERT_TRUE(Keyboard::loadMap(S(c.layout))) << c.layout;
    EXPECT_EQ(Keyboard::character(c.code, c.mods), *c.ch ? cp(c.ch) : 0)
        << c.layout << " " << Key::name(c.code) << " " << c.mods;
  }
}

TEST_F(KeyboardTest, CapsLockSwapsOnlyLetterPairsAndShortcutsGiveNoCharacter) {
  ASSERT_TRUE(Keyboard::loadMap(S("de.klayout")));
  // press answers the bits after the toggle, so the lock shows at once; modifiers below shows that
  // it survives the release.
  u32 m = Keyboard::press(Key::kCapsLock);
  Keyboard::release(Key::kCapsLock);
  EXPECT_EQ(m & KeyMod::kCapsLock, KeyMod::kCapsLock);
  m = Keyboard::modifiers();
  EXPECT_EQ(Keyboard::character(Key::kA, m), 'A');
  EXPECT_EQ(Keyboard::character(Key::kA, m | KeyMod::kLeftShift), 'a');
  EXPECT_EQ(Keyboard::character(Key::kSemicolon, m), cp("Ö"));
  // '1' and ß keep their plain character, because what Shift gives on these keys is not their
  // capital form.
  EXPECT_EQ(Keyboard::character(Key::k1, m), '1');
  EXPECT_EQ(Keyboard::character(Key::kMinus, m), cp("ß"));
  // The second full press and release switches the lock off again.
  Keyboard::press(Key::kCapsLock);
  Keyboard::release(Key::kCapsLock);
  EXPECT_EQ(Keyboard::modifiers() & KeyMod::kCapsLock, 0u);
  EXPECT_EQ(Keyboard::character(Key::kA, KeyMod::kLeftCtrl), 0);
  EXPECT_EQ(Keyboard::character(Key::kA, KeyMod::kLeftAlt), 0);
}

TEST_F(KeyboardTest, ModifierBitsFollowTheHeldKeys) {
  EXPECT_EQ(Keyboard::press(Key::kLeftShift), KeyMod::kLeftShift);
  EXPECT_EQ(Keyboard::press(Key::kRightCtrl), KeyMod::kLeftShift | KeyMod::kRightCtrl);
  EXPECT_EQ(Keyboard::press(Key::kLeftAlt),
            KeyMod::kLeftShift | KeyMod::kRightCtrl | KeyMod::kLeftAlt);
  // Releasing one key removes only its own bit; the other two stay.
  EXPECT_EQ(Keyboard::release(Key::kLeftShift), KeyMod::kRightCtrl | KeyMod::kLeftAlt);
  // A held lock key repeats without toggling again.
  Keyboard::press(Key::kNumLock);
  Keyboard::press(Key::kNumLock);
  EXPECT_EQ(Keyboard::modifiers() & KeyMod::kNumLock, KeyMod::kNumLock);
  // NumLock is both held and on at this point, and the reset has to clear both.
  Keyboard::resetState();
  EXPECT_EQ(Keyboard::modifiers(), 0u);
  // Shift is not a lock, so setLocks drops its bit and only Caps Lock remains.
  Keyboard::setLocks(KeyMod::kCapsLock | KeyMod::kLeftShift);
  EXPECT_EQ(Keyboard::modifiers(), KeyMod::kCapsLock);
}

TEST_F(KeyboardTest, BadLinesAreSkippedAndAFileWithoutGoodLinesChangesNothing) {
  const char text[] =
      "# comment\n"
      "\n"
      "Q  x  X\r\n"
      "NoSuchKey  a\n"
      "W\n"
      "E  a b c d e\n"
      "R  U+20AC\n"  // the euro sign is not in the code page
      "0x22  k\n"
      "T  none  t\n";
  // Taking one off sizeof keeps the terminating zero of the literal out of the layout text.
  ASSERT_TRUE(Keyboard::loadMapText(text, sizeof text - 1));
  EXPECT_EQ(Keyboard::character(Key::kQ, 0), 'x');
  EXPECT_EQ(Keyboard::character(Key::kQ, KeyMod::kLeftShift), 'X');
  // The line "W" has no character and is skipped. A load starts from an empty table, so the key
  // gives nothing rather than the w of the layout used before.
  EXPECT_EQ(Keyboard::character(Key::kQ + 1, 0), 0);
  // The line "E" with five characters was refused, so the later one by code is the only one that
  // counts.
  EXPECT_EQ(Keyboard::character(Key::kQ + 2, 0), 'k');  // 0x22 is E, given by code
  EXPECT_EQ(Keyboard::character(Key::kQ + 3, 0), 0);
  // "none" leaves the plain column empty but still holds its place, so t lands in the Shift
  // column.
  EXPECT_EQ(Keyboard::character(Key::kQ + 4, 0), 0);
  EXPECT_EQ(Keyboard::character(Key::kQ + 4, KeyMod::kLeftShift), 't');
  const char bad[] = "# nothing\nNoKey a\n";
  EXPECT_FALSE(Keyboard::loadMapText(bad, sizeof bad - 1));
  // The failed load leaves the layout from the first text in use.
  EXPECT_EQ(Keyboard::character(Key::kQ, 0), 'x');
}

TEST_F(KeyboardTest, LayoutFilesComeOnlyFromTheBootImage) {
  EXPECT_FALSE(Keyboard::loadMap(S("/emb/xx.klayout")));
  // Cutting the prefix leaves "../us.klayout", which must not be found even though us.klayout
  // exists.
  EXPECT_FALSE(Keyboard::loadMap(S("/emb/../us.klayout")));
  EXPECT_FALSE(Keyboard::loadMap(S("/etc/passwd")));
  EXPECT_FALSE(Keyboard::loadMap(nullptr));
  EXPECT_EQ(Keyboard::character(Key::kA, 0), 'a');  // the layout in use stays
}

TEST_F(KeyboardTest, KeyForFindsHowACharacterIsTyped) {
  ASSERT_TRUE(Keyboard::loadMap(S("de.klayout")));
  u32 code = 0, mods = 0;
  ASSERT_TRUE(Keyboard::keyFor('y', &code, &mods));
  EXPECT_EQ(code, Key::kZ);
  EXPECT_EQ(mods, 0u);
  // No plain or shifted key gives '@' in this layout, so the search reaches the AltGr level and
  // finds it on Q.
  ASSERT_TRUE(Keyboard::keyFor('@', &code, &mods));
  EXPECT_EQ(code, Key::kQ);
  EXPECT_EQ(mods, KeyMod::kRightAlt);
  ASSERT_TRUE(Keyboard::keyFor(cp("Ü"), &code, &mods));
  // Feeding the answer back into character proves the pair without fixing which key carries Ü.
  EXPECT_EQ(Keyboard::character(code, mods), cp("Ü"));
  EXPECT_FALSE(Keyboard::keyFor(0x01, &code, &mods));
}

TEST(KeyboardUsages, UsbUsagesMapToDistinctKeys) {
  EXPECT_EQ(Keyboard::codeForUsage(4), Key::kA);
  EXPECT_EQ(Keyboard::codeForUsage(29), Key::kZ);
  EXPECT_EQ(Keyboard::codeForUsage(28), Key::kQ + 5);  // Y
  EXPECT_EQ(Keyboard::codeForUsage(40), Key::kEnter);
  EXPECT_EQ(Keyboard::codeForUsage(41), Key::kEscape);
  EXPECT_EQ(Keyboard::codeForUsage(58), Key::kF1);
  EXPECT_EQ(Keyboard::codeForUsage(82), Key::kUp);
  EXPECT_EQ(Keyboard::codeForUsage(79), Key::kRight);
  EXPECT_EQ(Keyboard::codeForUsage(86), Key::kPadMinus);
  EXPECT_EQ(Keyboard::codeForUsage(230), Key::kRightAlt);
  EXPECT_EQ(Keyboard::codeForUsage(0), Key::kNone);
  EXPECT_EQ(Keyboard::codeForUsage(1000), Key::kNone);
  std::set<u32> seen;
  u32 mapped = 0;
  // Walks every usage that fits in a byte; two usages leading to the same key would fail the
  // insert.
  for (u32 u = 0; u < 256; ++u) {
    u32 c = Keyboard::codeForUsage(u);
    if (c == Key::kNone) continue;
    ++mapped;
    EXPECT_TRUE(seen.insert(c).second) << "usage " << u;
  }
  // The mapped codes are distinct and lie in 1 to kLast, so a count of kLast (0x6A, 106) means
  // that none is left out.
  EXPECT_EQ(mapped, Key::kLast);  // every key has its usage
}
