/*
 * Points the process-wide standard streams at memory streams or a file and checks which bytes
 * reach them. StdIO::stdOut with an argument sets the target; without one it returns a lasting
 * proxy that the shared printer and writer write through, so objects fetched earlier follow a
 * later redirection. Standard error and standard input are redirected in the same way. The targets
 * are global state, which the fixture clears after each test. The last two tests share one printer
 * between threads, checking whole lines first and then per-thread formats.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "textio/stdio.h"
#include "textio_test_util.h"

namespace {

std::string bytes(const Ref<MemOutStrm>& m) {
  std::vector<u8> b = m->bytes();
  return std::string(b.begin(), b.end());
}

// A test's own file as an output stream.
class FileOutStrm : public Object, public virtual OutStrm {
 public:
  explicit FileOutStrm(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {}
  // Closing also flushes, so the content is certain to be in the file only once the last reference
  // has gone.
  ~FileOutStrm() override {
    if (f_) std::fclose(f_);
  }
  // An item size of 1 makes fwrite return a byte count, which is short when writing fails. A file
  // that did not open takes 0 bytes.
  u32 write(const void* buf, u32 len) override {
    return f_ ? static_cast<u32>(std::fwrite(buf, 1, len, f_)) : 0;
  }
  bool ok() const { return f_ != nullptr; }

 private:
  std::FILE* f_;
};

// Standard streams are process-wide: every test leaves them without a target.
class StdIOTest : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT leaves the test early, so no target leaks into the next one.
  void TearDown() override {
    StdIO::stdOut(nullptr);
    StdIO::stdErr(nullptr);
    StdIO::stdIn(nullptr);
  }
};

TEST_F(StdIOTest, OutputBeforeAnyTargetIsDiscarded) {
  StdIO::stdOut(nullptr);
  Ref<CharPrinter> p = StdIO::stdOutPrinter();
  ASSERT_TRUE(p);
  p->print("lost")->print(12345)->newline();
  EXPECT_EQ(StdIO::stdOut()->write("x", 1), 0u);
  EXPECT_FALSE(StdIO::stdOutWriter()->write('x'));
  char c = 0;
  EXPECT_EQ(StdIO::stdIn()->read(&c, 1), 0u);
  Ref<MemOutStrm> a = MemOutStrm::create();
  StdIO::stdOut(a);
  p->print("kept");
  // Only "kept" arrives: the text printed without a target was dropped, not held back for the
  // first target.
  EXPECT_EQ(bytes(a), "kept");
}

TEST_F(StdIOTest, RedirectionMovesTheSamePrinterToTheNewTarget) {
  Ref<OutStrm> proxy = StdIO::stdOut();
  Ref<MemOutStrm> a = MemOutStrm::create();
  Ref<MemOutStrm> b = MemOutStrm::create();
  // Built on the proxy before a target is set, this private writer must still follow both
  // redirections: '1' lands in a, '2' in b.
  Ref<CharWriter> own = CharWriter::create(StdIO::stdOut());
  StdIO::stdOut(a);
  StdIO::stdOutPrinter()->print("one")->newline();
  own->write('1');
  StdIO::stdOut(b);
  StdIO::stdOutPrinter()->hex()->print(255u)->newline();
  own->write('2');
  EXPECT_EQ(bytes(a), "one\r\n1");
  EXPECT_EQ(bytes(b), "FF\r\n2");
  EXPECT_TRUE(sameObject(proxy, StdIO::stdOut()));
  StdIO::stdOut(nullptr);
  StdIO::stdOutPrinter()->print("gone");
  EXPECT_EQ(bytes(b), "FF\r\n2");
}

TEST_F(StdIOTest, TheProxyAsItsOwnTargetChangesNothing) {
  Ref<MemOutStrm> a = MemOutStrm::create();
  StdIO::stdOut(a);
  // A proxy that forwarded to itself would never finish a write, so this call has to leave a in
  // place as the target.
  StdIO::stdOut(StdIO::stdOut());
  StdIO::stdOutPrinter()->print("still here")->newline();
  EXPECT_EQ(bytes(a), "still here\r\n");
}

TEST_F(StdIOTest, StandardErrorIsSeparate) {
  Ref<MemOutStrm> o = MemOutStrm::create();
  Ref<MemOutStrm> e = MemOutStrm::create();
  StdIO::stdOut(o);
  StdIO::stdErr(e);
  StdIO::stdErrPrinter()->print("err");
  StdIO::stdOutPrinter()->print("out");
  StdIO::stdErrWriter()->newline();
  EXPECT_EQ(bytes(o), "out");
  EXPECT_EQ(bytes(e), "err\r\n");
  EXPECT_FALSE(sameObject(StdIO::stdOut(), StdIO::stdErr()));
}

TEST_F(StdIOTest, StandardOutputIntoAFile) {
  // The process id keeps test runs going on at the same time from writing to one file.
  std::string path = std::string(TARVIK_BINARY_DIR) + "/stdio_file_" + std::to_string(getpid()) +
                     ".txt";
  {
    // f holds a reference of its own, so the file is closed at the end of this block, before the
    // ifstream below reads it.
    Ref<FileOutStrm> f = makeRef<FileOutStrm>(path);
    ASSERT_TRUE(f->ok());
    StdIO::stdOut(f);
    StdIO::stdOutPrinter()->print("line ")->width(4)->print(7)->newline();
    StdIO::stdOutPrinter()->print(true)->newline();
    StdIO::stdOut(nullptr);  // the last count on the file: closes it
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "line 0007\r\ntrue\r\n");
  std::remove(path.c_str());
}

TEST_F(StdIOTest, ObjectsAreSharedAndStable) {
  EXPECT_TRUE(sameObject(StdIO::stdOutPrinter(), StdIO::stdOutPrinter()));
  EXPECT_TRUE(sameObject(StdIO::stdInReader(), StdIO::stdInReader()));
  EXPECT_TRUE(StdIO::stdInScanner());
  EXPECT_TRUE(StdIO::stdErrPrinter());
}

TEST_F(StdIOTest, LookAheadIsKeptAcrossARedirectionOfStandardInput) {
  StdIO::stdIn(MemInStrm::create("ab", 2));
  char c = 0;
  ASSERT_TRUE(StdIO::stdInReader()->peek(&c));
  EXPECT_EQ(c, 'a');
  // The peeked 'a' sits in the reader and survives the switch, while 'b' stays behind in the old
  // stream. The scanner then continues at "xy", because it reads through the same shared reader.
  StdIO::stdIn(MemInStrm::create("xy\r", 3));
  ASSERT_TRUE(StdIO::stdInReader()->read(&c));
  EXPECT_EQ(c, 'a');
  Ref<String> line = StdIO::stdInScanner()->readLine();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->equals("xy"));
  EXPECT_TRUE(StdIO::stdInReader()->readLine().isNull());
}

// Each line is one printed text, so it crosses the proxy in one transfer and arrives whole.
TEST_F(StdIOTest, TwoThreadsPrintingLinesLoseNoByteAndInterleaveNoLine) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  StdIO::stdOut(out);
  const int kLines = 2000;
  auto worker = [&](char tag) {
    Ref<CharPrinter> p = StdIO::stdOutPrinter();
    for (int i = 0; i < kLines; ++i) {
      char line[64];
      // The line is formatted in a local buffer first so that print receives it as one text. Five
      // digits for the number give all lines the same length.
      std::snprintf(line, sizeof line, "%c thread line %05d of the test\r\n", tag, i);
      p->print(line);
      // Numbers go out digit by digit: they must not lose a byte either, and each thread
      // keeps its own format.
      p->hex()->width(4)->print(static_cast<u32>(i));
    }
  };
  std::thread t1(worker, 'x');
  std::thread t2(worker, 'y');
  t1.join();
  t2.join();
  StdIO::stdOut(nullptr);
  std::string all = bytes(out);
  // Lines (tags x and y) and upper-case hex digits: take the digits out, then every line must be intact.
  size_t lineLen = std::string("A thread line 00000 of the test\r\n").size();
  // A line has 33 characters and its number adds 4 digits, so 4000 rounds make 148,000 bytes.
  EXPECT_EQ(all.size(), 2 * kLines * (lineLen + 4));
  std::multiset<std::string> lines;
  size_t pos = 0;
  std::string digits;
  while (pos < all.size()) {
    // x and y are not hex digits, so a tag met here can only be the start of a line. A torn line
    // would be stored mangled and missed by the count below.
    if (all[pos] == 'x' || all[pos] == 'y') {
      lines.insert(all.substr(pos, lineLen));
      pos += lineLen;
    } else {
      digits.push_back(all[pos]);
      ++pos;
    }
  }
  for (char tag : {'x', 'y'}) {
    for (int i = 0; i < kLines; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%c thread line %05d of the test\r\n", tag, i);
      // A count of exactly 1 catches lost and doubled lines alike.
      EXPECT_EQ(lines.count(line), 1u) << line;
    }
  }
  // Digits of the two threads may mix, so only their number, 16,000, and their character set are
  // checked, not their order.
  EXPECT_EQ(digits.size(), 2u * kLines * 4);
  EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// A thread's format settings on the shared printer never reach another thread's item.
TEST_F(StdIOTest, TheSharedPrinterKeepsItsFormatPerThread) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  StdIO::stdOut(out);
  Ref<CharPrinter> p = StdIO::stdOutPrinter();
  // The two promises force the order: the thread sets its format, the main thread prints, and only
  // then does the thread print. Without them the expected text would depend on scheduling.
  std::promise<void> formatSet, otherPrinted;
  std::thread a([&] {
    p->hex()->width(6, '*');
    formatSet.set_value();
    otherPrinted.get_future().wait();
    // FF is two characters, so width 6 puts four stars in front: "****FF".
    p->print(255u)->print(' ');
  });
  formatSet.get_future().wait();
  p->print(255u)->print(' ');  // decimal, width 1: this thread set nothing
  otherPrinted.set_value();
  a.join();
  p->print(255u);
  EXPECT_EQ(bytes(out), "255 ****FF 255");
}

}  // namespace
