/*
 * Feeds short texts to the INI parser and checks the sections, keys and values that come out, byte
 * for byte. Most cases go through the local parse helper; the last test also opens files of the
 * boot image by name.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/cfgfile/inifile.h"

namespace {
Ref<IniFile> parse(const std::string& t) {
  return IniFile::parse(t.data(), static_cast<u32>(t.size()));
}
// Null becomes "<null>", so that a missing key cannot pass for an empty value such as that of "pt
// =".
std::string str(const Ref<String>& s) { return s ? std::string(s->chars(), s->length()) : "<null>"; }
}  // namespace

TEST(IniFile, SectionsStayInFileOrderAndRepeatedNamesStayApart) {
  Ref<IniFile> f = parse("[1]\nde = \"eins\"\n[2]\nde=\"zwei\"\n[1]\nde = \"drei\"\n");
  ASSERT_TRUE(f);
  Ref<TVector<Ref<IniSection>>> s = f->sections();
  ASSERT_EQ(s->count(), 3u);
  EXPECT_EQ(str(s->get(0)->name()), "1");
  EXPECT_EQ(str(s->get(0)->get("de")), "\"eins\"");
  EXPECT_EQ(str(s->get(1)->get("de")), "\"zwei\"");
  EXPECT_EQ(str(s->get(2)->name()), "1");
  EXPECT_EQ(str(s->get(2)->get("de")), "\"drei\"");
}

TEST(IniFile, ValuesKeepTheirQuotesTheirBytesAndWhatLooksLikeComments) {
  // The text mixes CR LF, a lone CR after the "pl" line, and LF. The three bytes at the start must
  // be skipped before the first line is read; otherwise "[" would not come first and the section
  // would be lost.
  std::string text =
      "\xEF\xBB\xBF[text] ignored\r\n"
      "  en =  \"a; b # c\"  \r\n"
      "pl=\"\x81\x82 \xA0\"\r"
      "it = no quotes\n"
      "pt =\n"
      "de = \"first\"\n"
      "de = \"second\"\n"
      "eq = a=b\n";
  Ref<IniFile> f = parse(text);
  ASSERT_EQ(f->sections()->count(), 1u);
  Ref<IniSection> s = f->sections()->get(0);
  EXPECT_EQ(str(s->name()), "text");
  EXPECT_EQ(str(s->get("en")), "\"a; b # c\"");
  EXPECT_EQ(str(s->get("pl")), "\"\x81\x82 \xA0\"");
  EXPECT_EQ(str(s->get("it")), "no quotes");
  EXPECT_EQ(str(s->get("pt")), "");
  EXPECT_EQ(str(s->get("de")), "\"first\"");
  EXPECT_EQ(str(s->get("eq")), "a=b");
  EXPECT_EQ(s->get("fr"), nullptr);
  EXPECT_EQ(s->get("DE"), nullptr);
  // The six are en, pl, it, pt, de and eq, at positions 0 to 5, so position 6 is past the end.
  EXPECT_EQ(s->keyCount(), 6u);  // the second "de" is not kept
  EXPECT_EQ(str(s->key(1)), "pl");
  EXPECT_EQ(s->key(6), nullptr);
  EXPECT_EQ(str(s->get(S("en"))), "\"a; b # c\"");
}

TEST(IniFile, CommentsStrayLinesAndBrokenHeadersAreSkipped) {
  // Ten lines leave two sections with one key each. "[broken" opens no section, so "k = v" still
  // belongs to "one", while "[]" does open one, with an empty name.
  Ref<IniFile> f = parse(
      "key = before any section\n"
      "; comment\n"
      "  # another\n"
      "[ one ]\n"
      "just text\n"
      "= no key\n"
      "[broken\n"
      "k = v\n"
      "[]\n"
      "x = y");  // no line end at the end
  ASSERT_EQ(f->sections()->count(), 2u);
  EXPECT_EQ(str(f->sections()->get(0)->name()), "one");
  EXPECT_EQ(str(f->sections()->get(0)->get("k")), "v");
  EXPECT_EQ(f->sections()->get(0)->keyCount(), 1u);
  EXPECT_EQ(str(f->sections()->get(1)->name()), "");
  EXPECT_EQ(str(f->sections()->get(1)->get("x")), "y");
}

TEST(IniFile, EmptyTextHasNoSectionsAndMissingFilesGiveNull) {
  EXPECT_EQ(parse("")->sections()->count(), 0u);
  EXPECT_EQ(IniFile::parse(nullptr, 0)->sections()->count(), 0u);
  EXPECT_FALSE(IniFile::create(S("no-such.txt")));
  // Without the prefix this asks for "../x.txt", which must not lead out of the boot image.
  EXPECT_FALSE(IniFile::create(S("/emb/../x.txt")));
  EXPECT_FALSE(IniFile::create(nullptr));
  EXPECT_TRUE(IniFile::create(S("/emb/us.klayout")));  // any file of the boot image reads
}
