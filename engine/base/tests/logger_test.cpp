/*
 * Exercises the process-wide Logger through in-memory streams. The fixture installs a fresh stream
 * at level ERROR before each test; a test then prints through the printer that Logger::log returns
 * and compares the bytes that arrived. Covered are the prefix, filtering by level, replacing the
 * output, the printer that discards everything, and logging from several threads during
 * replacement.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "basekit/sys.h"
#include "basekit/thd.h"
#include "engine/base/logger.h"

namespace {

std::string bytes(const Ref<MemOutStrm>& m) {
  std::vector<u8> b = m->bytes();
  return std::string(b.begin(), b.end());
}

// Upper-case hex without leading zeros, the form in which the prefix shows process and thread
// numbers.
std::string hexOf(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// The logger is process-wide: each test sets its own output and level and puts the level back.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = MemOutStrm::create();
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against an
    // output left by another.
    ASSERT_TRUE(Logger::setOutput(0, out));
    Logger::setLevel(kLogError);
  }
  // Only the level is put back. The last output installed stays in place until the next SetUp
  // replaces it.
  void TearDown() override { Logger::setLevel(kLogError); }
  Ref<MemOutStrm> out;
};

TEST_F(LoggerTest, LineHasTheExactPrefix) {
  // SetUp leaves the level at ERROR, which would drop this warning.
  Logger::setLevel(kLogWarning);
  // The tick in the prefix can't be known in advance, so it is bracketed by readings taken before
  // and after the line.
  u64 before = Sys::info(0);
  Logger::log(kLogWarning)->print("disk ")->print(3u)->print(" odd")->newline();
  u64 after = Sys::info(0);
  std::string line = bytes(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(\[([0-9]+) ([0-9A-F]+):([0-9A-F]+) WARNING\] disk 3 odd\r\n)")))
      << line;
  u64 tick = std::stoull(m[1].str());
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
  EXPECT_EQ(m[2].str(), hexOf(static_cast<u32>(getpid())));
  EXPECT_EQ(m[3].str(), hexOf(Thd::currentId()));
}

TEST_F(LoggerTest, EveryLevelHasItsName) {
  Logger::setLevel(kLogTrace);
  const char* names[] = {"INFO", "FATAL", "ERROR", "WARNING", "TRACE"};
  for (u32 level = 1; level <= 5; ++level) {
    out->clear();
    EXPECT_STREQ(Logger::levelName(level), names[level - 1]);
    Logger::log(level)->print("m")->newline();
    // Only the end of the line is compared, since the tick, process and thread before it vary.
    std::string want = std::string(" ") + names[level - 1] + "] m\r\n";
    std::string got = bytes(out);
    // Without this check a short line would make the unsigned subtraction below wrap, and substr
    // would throw.
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(got.substr(got.size() - want.size()), want);
    EXPECT_EQ(got[0], '[');
  }
  EXPECT_EQ(Logger::levelName(0), nullptr);
  EXPECT_EQ(Logger::levelName(6), nullptr);
}

TEST_F(LoggerTest, LevelsAboveTheMaximumAreDiscarded) {
  EXPECT_EQ(Logger::level(), static_cast<u32>(kLogError));
  // A dropped line still has to accept the whole chain, formatting calls included, so callers need
  // not test the level first.
  Logger::log(kLogWarning)->print("dropped ")->hex()->width(8)->print(17u)->newline();
  Logger::log(kLogTrace)->print("dropped")->newline();
  EXPECT_EQ(bytes(out), "");
  Logger::log(kLogError)->print("kept")->newline();
  EXPECT_NE(bytes(out).find("ERROR] kept\r\n"), std::string::npos);
  out->clear();
  EXPECT_TRUE(Logger::setLevel(kLogWarning));
  Logger::log(kLogWarning)->print("now")->newline();
  EXPECT_NE(bytes(out).find("WARNING] now\r\n"), std::string::npos);
}

TEST_F(LoggerTest, LevelWithoutANameHasNoPrefix) {
  // Level 0 lies below every maximum, so it passes, and having no name it gets no prefix. Level 7
  // needs the maximum raised to 9 first and is then treated the same way.
  Logger::log(0)->print("bare")->newline();
  EXPECT_EQ(bytes(out), "bare\r\n");
  Logger::setLevel(9);
  out->clear();
  Logger::log(7)->print("seven")->newline();
  EXPECT_EQ(bytes(out), "seven\r\n");
}

TEST_F(LoggerTest, OnlySelectorZeroReplacesTheOutput) {
  Ref<MemOutStrm> other = MemOutStrm::create();
  // A refused call, whether for its selector or for a null stream, must leave the current output
  // in use; the line logged below proves it.
  EXPECT_FALSE(Logger::setOutput(1, other));
  EXPECT_FALSE(Logger::setOutput(0, nullptr));
  Logger::log(kLogInfo)->print("x")->newline();
  EXPECT_EQ(bytes(other), "");
  EXPECT_NE(bytes(out).find("INFO] x"), std::string::npos);
}

TEST_F(LoggerTest, ALineStartedBeforeAReplacementEndsOnTheOldOutput) {
  // The printer is bound to its output here, before the replacement, so both prefix and text of
  // this line belong to the old stream.
  Ref<CharPrinter> p = Logger::log(kLogInfo);
  Ref<MemOutStrm> other = MemOutStrm::create();
  ASSERT_TRUE(Logger::setOutput(0, other));
  p->print("old")->newline();
  Logger::log(kLogInfo)->print("new")->newline();
  EXPECT_NE(bytes(out).find("INFO] old\r\n"), std::string::npos);
  EXPECT_EQ(bytes(other).find("old"), std::string::npos);
  EXPECT_NE(bytes(other).find("INFO] new\r\n"), std::string::npos);
}

TEST_F(LoggerTest, NullPrinterPrintsNothingAndChains) {
  Ref<CharPrinter> n = NullPrinter::create();
  ASSERT_TRUE(n);
  Ref<CharPrinter> r = n->print("a")->print(1)->print(S("s"))->hex()->width(3, ' ')->newline();
  // Every call in the chain hands back the same object rather than a new printer.
  EXPECT_TRUE(sameObject(r, n));
}

// Threads log while another replaces the output and changes the level (run under ThreadSanitizer
// too). A line goes to the output its log call found; lines of different threads may mix between
// items, so the check is that no line and no text was lost.
TEST_F(LoggerTest, OutputReplacedWhileOtherThreadsLog) {
  std::atomic<bool> stop{false};
  // Filled before the threads start and not changed until they are joined, so the swapper can
  // index it without a lock.
  std::vector<Ref<MemOutStrm>> outs;
  for (int i = 0; i < 8; ++i) outs.push_back(MemOutStrm::create());
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        Logger::log(kLogInfo)->print("thread ")->print(t)->print(' ')->hex()->print(255u)->newline();
      }
    });
  }
  std::thread swapper([&] {
    for (int i = 0; !stop.load(); ++i) {
      Logger::setOutput(0, outs[static_cast<size_t>(i) % outs.size()]);
      // Switches between two levels that both let INFO through, so the changing level can't
      // account for a missing line.
      Logger::setLevel(i % 2 ? kLogError : kLogWarning);
    }
  });
  for (auto& t : loggers) t.join();
  // Set only after the loggers have ended, so that replacement goes on for as long as they write.
  stop = true;
  swapper.join();
  // Lines logged before the first replacement went to the fixture's stream and must be counted
  // too.
  outs.push_back(out);
  size_t lines = 0;
  size_t texts = 0;
  for (auto& o : outs) {
    std::string s = bytes(o);
    for (size_t pos = s.find("\r\n"); pos != std::string::npos; pos = s.find("\r\n", pos + 2))
      ++lines;
    for (size_t pos = s.find("thread "); pos != std::string::npos; pos = s.find("thread ", pos + 1))
      ++texts;
  }
  EXPECT_EQ(texts, 4u * 500u);
  EXPECT_EQ(lines, 4u * 500u);  // no line lost: level INFO always passes
}

}  // namespace
