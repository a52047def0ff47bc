/*
 * Tests launching by starting this same test program again in a child role. An environment
 * variable set just around create selects the role, and the constructor of a global object acts on
 * it before main, so a child exits without running any test. One role writes its arguments to a
 * file and exits with 7; the other waits for a gate file and exits with 3. The parent then checks
 * the statuses, the file and the refusals.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "svc/launch/binary.h"

namespace {
// The started program: this test program again, told by the environment what to do. It takes
// its command line through Binary::setArgs, as a main() does.
struct ChildRole {
  ChildRole() {
    const char* echo = std::getenv("TARVIK_LAUNCH_ECHO");
    const char* gate = std::getenv("TARVIK_LAUNCH_GATE");
    // The normal test run has neither variable and goes on to main.
    if (!echo && !gate) return;
    std::ifstream cl("/proc/self/cmdline", std::ios::binary);
    std::stringstream all;
    all << cl.rdbuf();
    std::string raw = all.str();
    std::vector<const char*> argv;
    // The raw text holds the arguments, each ended by a NUL. Stepping by length + 1 keeps empty
    // ones: "a\0\0b\0" yields "a", "" and "b".
    for (size_t i = 0; i < raw.size(); i += std::strlen(raw.c_str() + i) + 1)
      argv.push_back(raw.c_str() + i);
    Binary::setArgs(static_cast<i32>(argv.size()), argv.data());
    if (echo) {
      std::ofstream out(echo, std::ios::binary);
      out << Binary::argCount() << '\n';
      for (u32 i = 0; i < Binary::argCount(); ++i) out << Binary::arg(i)->chars() << '\n';
      // Asks for the index just past the last argument, which must be null, so the file ends with
      // "end".
      out << (Binary::arg(Binary::argCount()) ? "extra" : "end");
      // _exit runs no destructors, so the stream must be closed first or its buffered text would
      // be lost.
      out.close();
      _exit(7);
    }
    struct stat st;
    // Gives up after 30000 rounds of about 1 ms, so a child does not linger for good when the
    // parent dies before opening the gate.
    for (int i = 0; i < 30000 && stat(gate, &st) != 0; ++i) usleep(1000);
    _exit(3);
  }
} gChildRole;

std::string temp(const char* tag) {
  return std::string(TARVIK_BINARY_DIR) + "/launch-" + tag + "-" + std::to_string(getpid());
}
std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// Must be the file name of this test program in the bin folder.
const char* kSelf = "svc_launch_tests";
}  // namespace

TEST(Binary, RefusesNamesThatAreNoPlainProgramName) {
  for (const char* n : {"../x", "..", "a/b", "/bin/sh", "a\\b", "", "x/../y", "sh\n"})
    EXPECT_EQ(Binary::create(n), 0u) << n;
  EXPECT_EQ(Binary::create(Ref<String>()), 0u);
  EXPECT_EQ(Binary::create("no-such-program-here"), 0u);
  // The explicit length of 3 keeps the NUL inside the string.
  Ref<String> withNul[1] = {String::create("a\0b", 3)};
  EXPECT_EQ(Binary::create(kSelf, 0, withNul, 1), 0u);
  // The null comes second, which shows that the check goes on past a good first argument.
  Ref<String> withNull[2] = {S("x"), nullptr};
  EXPECT_EQ(Binary::create(kSelf, 0, withNull, 2), 0u);
  EXPECT_EQ(Binary::create(kSelf, 0, nullptr, 1), 0u);
  EXPECT_FALSE(Binary::wait(0));
  EXPECT_FALSE(Binary::wait(1));  // not a program started here
}

TEST(Binary, StartsAProgramWithItsArgumentsVerbatim) {
  std::string out = temp("echo");
  std::string marker = temp("marker");
  ASSERT_EQ(setenv("TARVIK_LAUNCH_ECHO", out.c_str(), 1), 0);
  // The third argument would create the marker file if a shell expanded it; the last one would
  // make the test framework list its tests if the child reached main.
  Ref<String> args[5] = {S("two words"), S("it's \"quoted\" \\ too"),
                         S(("$(touch " + marker + "); *").c_str()), S(""), S("--gtest_list_tests")};
  // The 16 is a flags value, which create ignores.
  u32 id = Binary::create("svc_launch_tests.exe", 16, args, 5);
  unsetenv("TARVIK_LAUNCH_ECHO");
  ASSERT_NE(id, 0u);
  i32 code = 0;
  ASSERT_TRUE(Binary::wait(id, kInfinite, &code));
  EXPECT_EQ(code, 7);
  // Six is the program name plus five arguments. The name appears without ".exe", and the empty
  // argument shows as an empty line.
  std::string expect = std::string("6\n") + kSelf + "\ntwo words\nit's \"quoted\" \\ too\n$(touch " +
                       marker + "); *\n\n--gtest_list_tests\nend";
  EXPECT_EQ(contents(out), expect);
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0);  // no shell ever ran the text
  unlink(out.c_str());
}

TEST(Binary, WaitTimesOutThenAnswersTheExitStatus) {
  std::string gate = temp("gate");
  ASSERT_EQ(setenv("TARVIK_LAUNCH_GATE", gate.c_str(), 1), 0);
  u32 id = Binary::create(kSelf);
  u32 other = Binary::create(kSelf);
  unsetenv("TARVIK_LAUNCH_GATE");
  ASSERT_NE(id, 0u);
  ASSERT_NE(other, 0u);
  // 99 is no status either child produces, so finding it again after the time-out proves that wait
  // left the variable alone.
  i32 code = 99;
  EXPECT_FALSE(Binary::wait(id, 50, &code));
  EXPECT_EQ(code, 99);
  ASSERT_EQ(kill(static_cast<pid_t>(other), SIGKILL), 0);
  EXPECT_TRUE(Binary::wait(other, kInfinite, &code));
  EXPECT_EQ(code, -SIGKILL);
  // Creating the file opens the gate, and the first child leaves its loop and exits with 3.
  std::ofstream(gate).put('x');
  EXPECT_TRUE(Binary::wait(id, kInfinite, &code));
  EXPECT_EQ(code, 3);
  code = 0;
  // The status was already collected by the call before, so this answer comes from the table, even
  // with no time to wait.
  EXPECT_TRUE(Binary::wait(id, 0, &code));  // the end stays known
  EXPECT_EQ(code, 3);
  unlink(gate.c_str());
}

TEST(Binary, ProgramsComeFromTheBinSetting) {
  std::string bin = temp("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  std::string script = bin + "/five";
  std::ofstream(script) << "#!/bin/sh\nexit 5\n";
  ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  // Created without execute permission, so create refuses it although it is a regular file in the
  // folder.
  std::ofstream(bin + "/plain") << "not a program\n";
  std::string before = Binary::binFolder()->chars();
  // Takes effect at once, because create asks binFolder for the setting on each call.
  ASSERT_EQ(setenv("TARVIK_BIN", bin.c_str(), 1), 0);
  EXPECT_TRUE(Binary::binFolder()->equals(bin.c_str()));
  EXPECT_EQ(Binary::create(kSelf), 0u);   // not in this folder
  EXPECT_EQ(Binary::create("plain"), 0u);  // not executable
  EXPECT_EQ(Binary::create("FIVE"), 0u);  // names are exact, only ".exe" is dropped
  u32 id = Binary::create("five.EXE");
  ASSERT_NE(id, 0u);
  i32 code = 0;
  EXPECT_TRUE(Binary::wait(id, kInfinite, &code));
  EXPECT_EQ(code, 5);
  unlink(script.c_str());
  unlink((bin + "/plain").c_str());
  rmdir(bin.c_str());
  // Puts the former folder back, since later tests in this process start programs too.
  setenv("TARVIK_BIN", before.c_str(), 1);
}

TEST(Binary, CommandLineBeforeAndAfterSetArgs) {
  // Clears what an earlier call may have left, and shows that a null vector is accepted.
  Binary::setArgs(0, nullptr);
  EXPECT_EQ(Binary::argCount(), 0u);
  EXPECT_FALSE(Binary::arg(0));
  const char* argv[] = {"logsave", "log", "--nousb"};
  Binary::setArgs(3, argv);
  EXPECT_EQ(Binary::argCount(), 3u);
  EXPECT_TRUE(Binary::arg(2)->equals("--nousb"));
  EXPECT_FALSE(Binary::arg(3));
  // The largest u32 index is simply past the end and gives null like 3 does.
  EXPECT_FALSE(Binary::arg(0xFFFFFFFFu));
}
