// The runtime folder holds every channel of the user: it is used only when it is the user's own
// private folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "basekit/basekit.h"

namespace {
// Points TARVIK_RUN at a path below a fresh folder for each test and puts the old value back
// afterwards. The process id in the name keeps test processes that run side by side apart.
class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TARVIK_RUN");
    // Kept apart from the value, so that a variable that was unset is unset again rather than set
    // to an empty text.
    had_ = old != nullptr;
    if (old) old_ = old;
    base_ = "/tmp/tarvik-runtest-" + std::to_string(getpid());
    std::filesystem::remove_all(base_);
    ASSERT_EQ(::mkdir(base_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (had_) ::setenv("TARVIK_RUN", old_.c_str(), 1);
    else ::unsetenv("TARVIK_RUN");
    std::filesystem::remove_all(base_);
  }
  static void use(const std::string& path) { ::setenv("TARVIK_RUN", path.c_str(), 1); }
  static mode_t modeOf(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, not at its target. A path that cannot be examined gives 0,
    // which matches none of the expected modes.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  std::string base_, old_;
  bool had_ = false;
};
}  // namespace

TEST_F(RuntimeFolder, AMissingFolderIsMadePrivateAndMadeAgainWhenRemoved) {
  std::string run = base_ + "/run";
  use(run);
  Ref<String> f = Settings::runtimeFolder();
  ASSERT_TRUE(f);
  EXPECT_EQ(std::string(f->chars()), run);
  EXPECT_EQ(modeOf(run), 0700u);
  // rmdir removes only an empty folder, so this also shows that asking for the folder left nothing
  // in it.
  ASSERT_EQ(::rmdir(run.c_str()), 0);
  ASSERT_TRUE(Settings::runtimeFolder()) << "a folder removed meanwhile is made again";
  EXPECT_EQ(modeOf(run), 0700u);
  Ref<Chn> c = Chn::create(nullptr, S("RunTestName"));
  EXPECT_TRUE(c);
  if (c) c->close();
}

TEST_F(RuntimeFolder, AFolderOthersMayEnterIsClosedFirst) {
  std::string run = base_ + "/open";
  ASSERT_EQ(::mkdir(run.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022; chmod sets it exactly.
  ASSERT_EQ(::chmod(run.c_str(), 0777), 0);
  use(run);
  ASSERT_TRUE(Settings::runtimeFolder());
  EXPECT_EQ(modeOf(run), 0700u);
  // Opened again by someone behind the program's back: closed again at the next use.
  ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
  ASSERT_TRUE(Settings::runtimeFolder());
  EXPECT_EQ(modeOf(run), 0700u);
}

TEST_F(RuntimeFolder, ALinkInPlaceOfTheFolderIsNotUsed) {
  std::string target = base_ + "/elsewhere", run = base_ + "/link";
  // The target is private and the user's own, so the link is the only reason left for refusing.
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), run.c_str()), 0);
  use(run);
  EXPECT_FALSE(Settings::runtimeFolder());
  EXPECT_FALSE(Chn::create(nullptr, S("RunTestName")));
  EXPECT_FALSE(Con::create(S("RunTestName"), 0));
}

TEST_F(RuntimeFolder, AFolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  std::string run = base_ + "/theirs";
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  // The effective user is 0 here, so 65534 is certainly someone else. The mode stays 0700, which
  // leaves the owner as the only thing wrong, and root's own rights would not keep it out.
  ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
  use(run);
  EXPECT_FALSE(Settings::runtimeFolder());
  EXPECT_FALSE(Chn::create(nullptr, S("RunTestName"))) << "nothing is served from there";
  EXPECT_FALSE(Con::create(S("RunTestName"), 0)) << "nothing there is reached";
  // Taken over by its user again, it is used.
  ASSERT_EQ(::chown(run.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_TRUE(Settings::runtimeFolder());
}
