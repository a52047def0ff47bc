// The SDL back end in a real window: Xvfb serves an X screen of 640 x 480, gui-showcase shows
// the showcase screen in an SDL window there, xwd takes a picture of the X screen and
// ImageMagick turns it into a PNG; it must match, pixel for pixel, the headless screen's
// picture of the same screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "svc/display/png.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {
// The name goes into a shell command as it is, so pass plain tool names only.
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts a program found through PATH, with env added to the inherited environment, and returns
// its pid or -1. args must not be empty. With outFd the child writes its standard output there.
// The caller has to collect the child with waitExit or stop.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            int outFd = -1) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Filled completely before any pointer into it is taken: a later push_back could move the
  // strings and leave envp dangling.
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) all.push_back(*e);
  for (const std::string& e : env) all.push_back(e);
  for (std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Gives -1 when the wait fails or a signal ended the child; real exit codes run from 0 to 255, so
// the two cannot be confused.
int waitExit(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void stop(pid_t pid) {
  // To kill(), 0 means the own process group and -1 every process it may signal, so a failed spawn
  // must stop here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool waitForFile(const std::string& path, int realMs) {
  // Looks every 20 ms: 60000 gives 3000 tries. Only the existence of the file counts, not its
  // content.
  for (int i = 0; i < realMs / 20; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(20000);
  }
  return false;
}
}  // namespace

TEST(SdlScreen, ARealWindowShowsWhatTheHeadlessScreenShows) {
  if (!have("Xvfb") || !have("xwd") || !have("convert"))
    GTEST_SKIP() << "needs Xvfb, xwd and ImageMagick's convert (tools/setup installs them)";
  std::string root = Settings::rootFolder()->chars();
  std::string showcase = std::string(TARVIK_BINARY_DIR) + "/bin/gui-showcase";
  std::string headless = root + "/sdl-headless.png", shot = root + "/sdl-window.png";
  std::string xwdFile = root + "/sdl-window.xwd", ready = root + "/sdl-ready";
  // A file left by an earlier run would end the wait below before the window is up.
  std::remove(ready.c_str());

  // The headless picture.
  pid_t h = spawn({showcase, "headless", headless}, {"TARVIK_DISPLAY=headless"});
  ASSERT_GT(h, 0);
  ASSERT_EQ(waitExit(h), 0);

  // An X server on a free display; it writes the number it took to the pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The child inherits the write end of the pipe under the same number, so the number can be
  // passed as text.
  pid_t x = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24",
                   "-nolisten", "tcp"},
                  {});
  // With this copy open, the read below would never see the end of the pipe if Xvfb died.
  close(fds[1]);
  if (x <= 0) {
    close(fds[0]);
    GTEST_SKIP() << "Xvfb did not start";
  }
  std::string display;
  char buf[32];
  ssize_t n;
  // The number may arrive in pieces, so reading goes on to the newline; "99\n" becomes "99" and
  // then ":99".
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    display.append(buf, static_cast<size_t>(n));
    if (display.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!display.empty() && (display.back() == '\n' || display.back() == '\r')) display.pop_back();
  if (display.empty()) {
    stop(x);
    GTEST_SKIP() << "Xvfb gave no display (no X server can run here)";
  }
  std::string env = ":" + display;

  pid_t app = spawn({showcase, "sdl", ready}, {"TARVIK_DISPLAY=sdl", "DISPLAY=" + env});
  ASSERT_GT(app, 0);
  bool up = waitForFile(ready, 60000);
  if (!up) {
    stop(app);
    stop(x);
    FAIL() << "the SDL window did not come up on display " << env;
  }
  int out = open(xwdFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  pid_t cap = spawn({"xwd", "-root", "-silent", "-display", env}, {}, out);
  close(out);
  ASSERT_GT(cap, 0);
  // EXPECT rather than ASSERT, so that a failure still reaches the two stops below.
  EXPECT_EQ(waitExit(cap), 0);
  // The showcase sleeps in an endless loop after writing its file, so it has to be ended from
  // here, before its X server.
  stop(app);
  stop(x);
  pid_t conv = spawn({"convert", "xwd:" + xwdFile, "png:" + shot}, {});
  ASSERT_EQ(waitExit(conv), 0);

  Ref<Image> want = Png::read(headless.c_str());
  Ref<Image> got = Png::read(shot.c_str());
  ASSERT_TRUE(want && got);
  ASSERT_EQ(got->width(), 640u);
  ASSERT_EQ(got->height(), 480u);
  // Counts all differing pixels instead of stopping at the first, so the message tells how large
  // the difference is.
  u32 differ = 0;
  for (i32 y = 0; y < 480; ++y)
    for (i32 x2 = 0; x2 < 640; ++x2)
      if (got->pixel(x2, y) != want->pixel(x2, y)) ++differ;
  EXPECT_EQ(differ, 0u) << "the window differs from the headless picture in " << differ
                        << " pixels: " << shot << " and " << headless;
}
