/*
 * Writes through FileLog streams and reads the log files back by path, often while the stream is
 * still open, to see exactly which bytes have been passed on and which still wait. The files lie
 * in the real log folder, so their names carry the process id, and the tests that create them
 * unlink them at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/logsink/filelog.h"

namespace {
std::string logPath(const std::string& name) {
  return std::string(Settings::rootFolder()->chars()) + "/logs/" + name;
}
std::string contents(const std::string& path) {
  // Binary mode keeps "\r\n" as written, which the exact comparisons need.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
std::string uniqueLog(const char* tag) {
  return std::string("test-") + tag + "-" + std::to_string(getpid()) + ".log";
}
// Checks that the stream took all the bytes, whether they reached the file or still wait in the
// buffer.
void put(const Ref<OutStrm>& s, const std::string& text) {
  EXPECT_EQ(s->write(text.data(), static_cast<u32>(text.size())), text.size());
}
}  // namespace

TEST(FileLog, PassesWholeLinesOn) {
  std::string name = uniqueLog("lines");
  Ref<OutStrm> s = FileLog::out(name.c_str(), false, 0);
  ASSERT_TRUE(s);
  put(s, "abc");
  EXPECT_EQ(contents(logPath(name)), "");
  // This completes the waiting "abc", so one line goes out and "second" stays behind.
  put(s, "def\r\nsecond");
  EXPECT_EQ(contents(logPath(name)), "abcdef\r\n");
  put(s, " line\r\nthird ");
  EXPECT_EQ(contents(logPath(name)), "abcdef\r\nsecond line\r\n");
  s = nullptr;  // the unfinished line is not lost
  EXPECT_EQ(contents(logPath(name)), "abcdef\r\nsecond line\r\nthird ");
  // append keeps, no append empties
  s = FileLog::out(S(name.c_str()), true, 0);
  // The file ends in "third " without a newline, so the appended text continues that line.
  put(s, "more\n");
  s = nullptr;
  EXPECT_EQ(contents(logPath(name)), "abcdef\r\nsecond line\r\nthird more\n");
  s = FileLog::out(S(name.c_str()), false, 0);
  put(s, "new\n");
  EXPECT_EQ(contents(logPath(name)), "new\n");
  unlink(logPath(name).c_str());
}

TEST(FileLog, SizeBoundStartsANewFileOnce) {
  std::string name = uniqueLog("size");
  std::string line(29, 'x');
  line += "\n";  // 30 bytes
  Ref<OutStrm> s = FileLog::out(name.c_str(), false, 100);
  ASSERT_TRUE(s);
  // Three lines of 30 bytes make 90, still within the bound of 100; a fourth would make 120.
  for (int i = 0; i < 3; ++i) put(s, line);
  EXPECT_EQ(contents(logPath(name)).size(), 90u);
  put(s, std::string(29, 'y') + "\n");  // would pass 100 bytes
  EXPECT_EQ(contents(logPath(name) + ".old").size(), 90u);
  EXPECT_EQ(contents(logPath(name)), std::string(29, 'y') + "\n");
  // Two lines in one write are checked one by one: the file grows from 30 to 60 and then to 90
  // bytes, and no new file is begun.
  put(s, line + line);
  EXPECT_EQ(contents(logPath(name)).size(), 90u);
  std::string longLine(150, 'z');
  put(s, longLine + "\n");  // longer than the bound on its own: written whole to a new file
  EXPECT_EQ(contents(logPath(name)), longLine + "\n");
  // The 90 bytes that were current until now have replaced the older .old file, so only one
  // earlier file is kept.
  EXPECT_EQ(contents(logPath(name) + ".old").size(), 90u);
  s = nullptr;
  unlink(logPath(name).c_str());
  unlink((logPath(name) + ".old").c_str());
}

TEST(FileLog, LinesOfSeveralThreadsStayWhole) {
  std::string name = uniqueLog("threads");
  Ref<OutStrm> s = FileLog::out(name.c_str(), false, 0);
  ASSERT_TRUE(s);
  struct Writer : Object, virtual Exec {
    Ref<OutStrm> s;
    char c = 'a';
    void run() override {
      for (int i = 0; i < 200; ++i) {
        std::string l(40, c);
        // Other threads can write between these three calls; a buffer shared by all of them would
        // mix letters within a line.
        s->write(l.data(), 20);  // each line in two pieces
        s->write(l.data() + 20, 20);
        s->write("\n", 1);
      }
    }
  };
  std::vector<Ref<Thd>> ts;
  for (char c : {'a', 'b', 'c', 'd'}) {
    Ref<Writer> w = makeRef<Writer>();
    w->s = s;
    w->c = c;
    ts.push_back(Thd::create(w));
    ASSERT_TRUE(ts.back()->start());
  }
  for (auto& t : ts) EXPECT_TRUE(t->wait());
  // Each line ended in a newline and has already been passed on, so the count below does not
  // depend on this release.
  s = nullptr;
  std::istringstream in(contents(logPath(name)));
  std::string l;
  u32 lines = 0;
  while (std::getline(in, l)) {
    ++lines;
    EXPECT_EQ(l.size(), 40u);
    // A line made of one letter only came from a single thread, since each writer has its own
    // letter.
    EXPECT_EQ(l.find_first_not_of(l[0]), std::string::npos);
  }
  // Four writers with 200 lines each give 800, so no line was lost or split.
  EXPECT_EQ(lines, 800u);
  unlink(logPath(name).c_str());
}

TEST(FileLog, NamesThatAreNoPlainFileGiveNull) {
  for (const char* n : {"", "a/b", "../x", "a\\b", "..", "/abs"})
    EXPECT_FALSE(FileLog::out(n, true, 0)) << n;
  EXPECT_FALSE(FileLog::out(Ref<String>(), true, 0));
  EXPECT_FALSE(FileLog::out(static_cast<const char*>(nullptr), true, 0));
}
