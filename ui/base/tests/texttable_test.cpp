// The language table: lookup by position, the fallback to English and then to the empty text,
// ids past the end, short values; and the program's own language file in every language.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "lib/cfgfile/inifile.h"
#include "ui/base/resources.h"
#include "ui/base/texttable.h"
#include "ui/text_ids.h"
#include "uitest.h"

using uitest::str;

namespace {

Ref<TextTable> table(const char* ini, const char* language) {
  return TextTable::create(IniFile::parse(ini, static_cast<u32>(std::strlen(ini))),
                           language ? S(language) : Ref<String>());
}

const char* kFile =
    "[first]\nde=\"Erster\"\nen=\"First\"\npt=\"Primeiro\"\n"
    "[second]\nen=\"Second\"\n"
    "[third]\nde=\"Dritter\"\n"
    "[first]\nen=\"Again\"\n"
    "[short]\nen=\"\"\nde=x\nit=\n"
    "[bare]\nen=abc\n";

TEST(TextTable, LooksUpByPositionWithFallbacks) {
  struct Case {
    const char* language;
    u32 id;
    const char* text;
  } cases[] = {
      {"de", 0, "Erster"},      {"pt", 0, "Primeiro"},
      {"pt", 1, "Second"},      // no "pt": the English text
      {"pt", 2, ""},            // neither "pt" nor "en": empty
      {"de", 2, "Dritter"},
      {"de", 3, "Again"},       // a repeated name is a section of its own
      {"en", 4, ""},            // two quotes and nothing between
      {"de", 4, ""},            // one character: no text
      {"it", 4, ""},            // an empty value
      {"en", 5, "b"},           // without quotes the first and last character go all the same
      {"fr", 0, "First"},       // an unknown language reads English
      {nullptr, 1, "Second"},
      {"en", 6, "<undefined>"}, // past the end
      {"en", 0xFFFFFFFFu, "<undefined>"},
  };
  for (const Case& k : cases) {
    Ref<TextTable> t = table(kFile, k.language);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->count(), 6u);
    EXPECT_EQ(str(t->get(k.id)), k.text) << (k.language ? k.language : "null") << " " << k.id;
  }
}

TEST(TextTable, AMissingFileIsAnEmptyTable) {
  Ref<TextTable> t = TextTable::create(S("no-such-language-file.txt"), S("en"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->count(), 0u);
  EXPECT_EQ(str(t->get(0)), "<undefined>");
  EXPECT_EQ(str(TextTable::create(Ref<String>(), S("en"))->get(0)), "<undefined>");
  Ref<TextTable> empty = table("", "de");
  EXPECT_EQ(empty->count(), 0u);
}

TEST(TextTable, EachGetIsItsOwnReference) {
  Ref<TextTable> t = table(kFile, "en");
  Ref<String> a = t->get(0), b = t->get(0);
  EXPECT_EQ(str(a), "First");
  EXPECT_EQ(str(b), "First");
}

const char* const kLanguages[] = {"de", "en", "it", "pt", "pl"};

// The language file of the build: every section has all five languages, the separators are one
// character each, and the table answers the file's own values.
TEST(LanguageFile, EveryLanguageReadsEveryText) {
  Ref<IniFile> file = IniFile::create(S("tarvik.i18n.txt"));
  ASSERT_TRUE(file) << "the build's language file is missing";
  u32 n = file->sections()->count();
  EXPECT_EQ(n, TextId::kCount);
  for (const char* lang : kLanguages) {
    Ref<TextTable> t = TextTable::create(S("tarvik.i18n.txt"), S(lang));
    ASSERT_EQ(t->count(), n);
    EXPECT_EQ(t->get(TextId::kFormatGroupSeparator)->length(), 1u) << lang;
    EXPECT_EQ(t->get(TextId::kFormatDecimalSeparator)->length(), 1u) << lang;
    EXPECT_EQ(t->get(383)->charAt(0), '<') << lang;
    EXPECT_EQ(t->get(527)->charAt(0), '<') << lang;
    EXPECT_EQ(str(t->get(n)), "<undefined>");
  }
}

// Every id that the program's code names (by its constant or as a number given to uiText) is a
// section of the language file with a text in every language. The code of every group is read,
// so a text that a screen asks for and nobody wrote shows up here.
TEST(LanguageFile, EveryIdTheCodeUsesHasATextInEveryLanguage) {
  // The constants of the generated header.
  std::map<std::string, u32> constants;
  {
    std::ifstream h(std::string(TARVIK_BINARY_DIR) + "/ui/resources/include/ui/text_ids.h");
    ASSERT_TRUE(h) << "ui/text_ids.h was not generated";
    std::regex def("inline constexpr u32 (k[A-Za-z0-9]+) = ([0-9]+);");
    std::string line;
    std::smatch m;
    while (std::getline(h, line))
      if (std::regex_search(line, m, def)) constants[m[1]] = static_cast<u32>(std::stoul(m[2]));
  }
  ASSERT_GT(constants.size(), 400u);
  // The ids the sources use.
  std::set<u32> used;
  std::set<std::string> files;
  std::regex byName("TextId::(k[A-Za-z0-9]+)"), byNumber("uiText\\(([0-9]+)\\)");
  std::string out;
  FILE* list = ::popen(("find " + std::string(TARVIK_SOURCE_DIR) + "/ui " + std::string(TARVIK_SOURCE_DIR) +
                        "/app -name '*.cpp' -o -name '*.h'")
                           .c_str(),
                       "r");
  ASSERT_TRUE(list);
  char buf[4096];
  while (std::fgets(buf, sizeof buf, list)) {
    std::string path(buf);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.find("/tests/") != std::string::npos) continue;
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    for (std::sregex_iterator it(text.begin(), text.end(), byName), end; it != end; ++it) {
      std::string name = (*it)[1];
      if (name == "kCount") continue;
      auto c = constants.find(name);
      EXPECT_NE(c, constants.end()) << path << " names " << name << ", which the language file lacks";
      if (c != constants.end()) used.insert(c->second);
      files.insert(path);
    }
    for (std::sregex_iterator it(text.begin(), text.end(), byNumber), end; it != end; ++it)
      used.insert(static_cast<u32>(std::stoul((*it)[1])));
  }
  ::pclose(list);
  ASSERT_FALSE(used.empty());
  EXPECT_FALSE(files.empty());
  Ref<IniFile> file = IniFile::create(S("tarvik.i18n.txt"));
  ASSERT_TRUE(file);
  Ref<TVector<Ref<IniSection>>> sections = file->sections();
  for (u32 id : used) {
    ASSERT_LT(id, sections->count()) << "text " << id << " is past the end of the language file";
    Ref<IniSection> s = sections->get(id);
    for (const char* lang : kLanguages) {
      Ref<String> v = s->get(lang);
      ASSERT_TRUE(v) << "text " << id << " (" << str(s->name()) << ") has no " << lang;
      EXPECT_GT(v->length(), 2u) << "text " << id << " (" << str(s->name()) << ") is empty in " << lang;
    }
  }
}

}  // namespace
