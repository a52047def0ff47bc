/*
 * Feeds short in-memory texts to CharReader and CharScanner and compares what comes back, item by
 * item, with hand-written expectations. One tiny helper wraps the text in a stream and a reader,
 * another puts a scanner on top of that reader, and a third turns a returned string into a
 * printable one. Reads consume the text in order, so within a test the sequence of calls matters:
 * a later expectation depends on how much the earlier calls took, including the calls that failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "textio/charreader.h"

namespace {

Ref<CharReader> readerOn(const std::string& s) {
  return CharReader::create(MemInStrm::create(s.data(), static_cast<u32>(s.size())));
}

// Null becomes "<null>", which keeps the end of input apart from an empty line, shown as "".
std::string str(const Ref<String>& s) { return s ? std::string(s->chars(), s->length()) : "<null>"; }

// Everything readLine (or readWord) gives until the end, "<null>" last.
template <class F>
std::vector<std::string> drain(const Ref<CharReader>& r, F next) {
  std::vector<std::string> got;
  // The cap turns a reader that never reports its end into a failed comparison instead of a hang.
  // A case can therefore expect at most 31 items and the closing "<null>".
  for (int i = 0; i < 32; ++i) {
    Ref<String> s = next(r);
    got.push_back(str(s));
    if (!s) break;
  }
  return got;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> want;
};

TEST(CharReader, LineTable) {
  // CR ends a line and takes a directly following LF with it; any other LF is ordinary text. In
  // "x\r\n\ny\r\n" the first LF goes with the CR, the second opens the next line, giving "x" and
  // "\ny". A last line without an end is still returned, but a final line end adds no empty line.
  const Case cases[] = {
      {"CRLF and CR, no end", "one\r\ntwo\rthree", {"one", "two", "three", "<null>"}},
      {"lone LF inside a line", "a\nb\r", {"a\nb", "<null>"}},
      {"consecutive CRs", "\r\r", {"", "", "<null>"}},
      {"CR CR LF", "x\r\r\ny", {"x", "", "y", "<null>"}},
      {"LF after CRLF", "x\r\n\ny\r\n", {"x", "\ny", "<null>"}},
      {"empty input", "", {"<null>"}},
      {"only CRLF", "\r\n", {"", "<null>"}},
      {"blanks kept", " a\tb \r", {" a\tb ", "<null>"}},
      {"bytes above 127", "\xE4\xFF\r", {"\xE4\xFF", "<null>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drain(readerOn(c.input), [](auto r) { return r->readLine(); }), c.want) << c.name;
  }
}

TEST(CharReader, WordTable) {
  // Runs of separators never yield empty words, so a text of blanks gives null at once. In "e\ff"
  // the escape is a form feed and the second f is a letter, hence the separate words "e" and "f".
  const Case cases[] = {
      {"blanks and tab", "  ab\tcd\r\n", {"ab", "cd", "<null>"}},
      {"only blanks", " \t\r\n\f ", {"<null>"}},
      {"every blank kind", "a b\tc\rd\ne\ff", {"a", "b", "c", "d", "e", "f", "<null>"}},
      {"runs of blanks", "\f\f x \r\n\t y", {"x", "y", "<null>"}},
      {"other control bytes are word bytes", "a\vb\x01", {"a\vb\x01", "<null>"}},
      {"empty", "", {"<null>"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drain(readerOn(c.input), [](auto r) { return r->readWord(); }), c.want) << c.name;
  }
}

TEST(CharReader, PeekKeepsTheCharacterForTheNextRead) {
  Ref<CharReader> r = readerOn("xy");
  char c = 0;
  ASSERT_TRUE(r->peek(&c));
  EXPECT_EQ(c, 'x');
  ASSERT_TRUE(r->peek(&c));
  EXPECT_EQ(c, 'x');
  ASSERT_TRUE(r->read(&c));
  EXPECT_EQ(c, 'x');
  ASSERT_TRUE(r->read(&c));
  EXPECT_EQ(c, 'y');
  EXPECT_FALSE(r->peek(&c));
  EXPECT_FALSE(r->read(&c));
  EXPECT_TRUE(CharReader::create(nullptr).isNull());
}

TEST(CharReader, TheBlankThatEndsAWordIsConsumed) {
  Ref<CharReader> r = readerOn("ab cd\r\nef");
  // Had the blank stayed in the reader, the following readLine would give " cd" instead of "cd".
  EXPECT_EQ(str(r->readWord()), "ab");
  EXPECT_EQ(str(r->readLine()), "cd");
  EXPECT_EQ(str(r->readLine()), "ef");
}

TEST(CharReader, ThreadsSharingAReaderLoseAndDoubleNoLine) {
  std::string input;
  const int kLines = 4000;
  for (int i = 0; i < kLines; ++i) input += "line " + std::to_string(i) + "\r\n";
  Ref<CharReader> r = readerOn(input);
  std::vector<std::string> got[2];
  auto worker = [&](int t) {
    // The loop tests the reference, not the length, so only the end of input stops it. Each thread
    // appends to its own vector, which needs no lock; the main thread reads both after the joins.
    for (Ref<String> s = r->readLine(); s; s = r->readLine()) got[t].push_back(str(s));
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  std::vector<bool> seen(kLines, false);
  for (auto& v : got) {
    for (const std::string& s : v) {
      // rfind with position 0 is a prefix test. It catches a line torn between the threads before
      // its number is parsed.
      ASSERT_EQ(s.rfind("line ", 0), 0u) << s;
      int n = std::stoi(s.substr(5));
      ASSERT_FALSE(seen[static_cast<size_t>(n)]) << s;
      seen[static_cast<size_t>(n)] = true;
    }
  }
  // With duplicates already ruled out, a total of 4000 proves that no line is missing.
  EXPECT_EQ(got[0].size() + got[1].size(), static_cast<size_t>(kLines));
}

Ref<CharScanner> scannerOn(const std::string& s) { return CharScanner::create(readerOn(s)); }

TEST(CharScanner, NumbersWithAndWithoutBase) {
  Ref<CharScanner> s = scannerOn("0x10 -5 5x ff 4294967295 4294967296 -2147483648 7");
  i32 v = 0;
  u32 u = 0;
  ASSERT_TRUE(s->readNum(&v));
  EXPECT_EQ(v, 16);
  ASSERT_TRUE(s->readNum(&v));
  EXPECT_EQ(v, -5);
  EXPECT_FALSE(s->readNum(&v));  // "5x" is consumed
  ASSERT_TRUE(s->readNum(&u, 16u));
  EXPECT_EQ(u, 255u);
  ASSERT_TRUE(s->readNum(&u));
  EXPECT_EQ(u, 4294967295u);
  // 4294967296 is one more than a u32 holds. The refusal also clears u, which held 4294967295
  // until now.
  EXPECT_FALSE(s->readNum(&u));
  EXPECT_EQ(u, 0u);
  ASSERT_TRUE(s->readNum(&v, 10u));
  EXPECT_EQ(v, -2147483647 - 1);
  EXPECT_FALSE(s->readNum(&u, 1u));  // a bad base still takes the word
  EXPECT_FALSE(s->readNum(&v));      // no word left
  EXPECT_EQ(str(s->readWord()), "<null>");
}

TEST(CharScanner, Booleans) {
  Ref<CharScanner> s = scannerOn("TRUE False yes true");
  bool b = false;
  ASSERT_TRUE(s->readBool(&b));
  EXPECT_TRUE(b);
  ASSERT_TRUE(s->readBool(&b));
  EXPECT_FALSE(b);
  // Set to true first, so that a refused word that wrote false would be noticed.
  b = true;
  EXPECT_FALSE(s->readBool(&b));  // "yes" is consumed, b untouched
  EXPECT_TRUE(b);
  b = false;
  ASSERT_TRUE(s->readBool(&b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(s->readBool(&b));
}

TEST(CharScanner, PassesWordsCharactersAndLinesOn) {
  Ref<CharScanner> s = scannerOn("w x\r\nline two\r");
  EXPECT_EQ(str(s->readWord()), "w");
  char c = 0;
  ASSERT_TRUE(s->read(&c));
  EXPECT_EQ(c, 'x');
  // The word took "w" and its blank, and read took "x", so only the CRLF is left of this line and
  // the result is empty, not null.
  EXPECT_EQ(str(s->readLine()), "");
  EXPECT_EQ(str(s->readLine()), "line two");
  EXPECT_EQ(str(s->readLine()), "<null>");
  EXPECT_TRUE(CharScanner::create(nullptr).isNull());
}

}  // namespace
