/*
 * Runs W32FileSys against real folders on the host. The fixture maps drive E: to one folder
 * through a config file named in an environment variable, and keeps a second folder beside it that
 * must stay out of reach. The tests open drive paths to get handles, where 0 means refused, act
 * through those handles, and then look at the host folder directly to see what really arrived.
 * Both the variable and the config file have to be in place before create is called.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/hostwin/w32filesys.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A host folder as drive E:, and a second folder outside it that nothing may reach.
class W32FileSysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side in separate processes out of each
    // other's folders.
    base = std::string(TARVIK_BINARY_DIR) + "/w32fs-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A folder left by an earlier run under the same process id would upset the entry counts, so
    // it goes first.
    std::system(("rm -rf '" + base + "'").c_str());
    drive = base + "/drive";
    outside = base + "/outside";
    ::mkdir(base.c_str(), 0755);
    ::mkdir(drive.c_str(), 0755);
    ::mkdir(outside.c_str(), 0755);
    std::ofstream(outside + "/secret.txt") << "secret";
    std::string conf = base + "/w32host.conf";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so create finds the line complete.
    std::ofstream(conf) << "folder E " << drive << "\n";
    ::setenv("TARVIK_W32_CONFIG", conf.c_str(), 1);
    fs = W32FileSys::create();
    ASSERT_TRUE(fs);
  }
  void TearDown() override {
    // The file system is released before the folder it works on is removed.
    fs = nullptr;
    ::unsetenv("TARVIK_W32_CONFIG");
    std::system(("rm -rf '" + base + "'").c_str());
  }
  std::string base, drive, outside;
  Ref<W32FileSys> fs;
};

TEST_F(W32FileSysTest, FilesAndFoldersMapToTheDrivesHostFolder) {
  // The second argument is the kind, 1 for a folder and 2 for a file; the third is 1 to open for
  // writing and 0 for reading only.
  u32 root = fs->open(S("E:\\"), 1, 1);
  ASSERT_NE(root, 0u);
  EXPECT_TRUE(fs->create(root, S("Tarvik Images"), 1));
  EXPECT_TRUE(fs->create(root, S("Tarvik Images"), 1));  // there already: fine
  EXPECT_FALSE(fs->create(root, S("Tarvik Images"), 2));  // but not as a file
  fs->close(root);
  u32 dir = fs->open(S("E:\\Tarvik Images"), 1, 1);
  ASSERT_NE(dir, 0u);
  EXPECT_TRUE(fs->create(dir, S("data"), 2));
  fs->close(dir);

  u32 f = fs->open(S("e:\\Tarvik Images\\data"), 2, 1);
  ASSERT_NE(f, 0u);
  // Writing 5 bytes at offset 5 of an empty file leaves a gap of zeros in bytes 0 to 4 and makes
  // the size 10.
  EXPECT_EQ(fs->write(f, 5, 5, "hello"), 5u);
  EXPECT_EQ(fs->size(f), 10u);
  char buf[16] = {};
  // From offset 3 only 7 of the 16 bytes asked for exist: two zeros of the gap, then "hello",
  // which is why the text is looked for at buf + 2.
  EXPECT_EQ(fs->read(f, 3, 16, buf), 7u);
  EXPECT_EQ(std::string(buf + 2, 5), "hello");
  EXPECT_TRUE(fs->setSize(f, 7));
  EXPECT_EQ(fs->size(f), 7u);
  EXPECT_TRUE(fs->flush(f));
  fs->close(f);
  // Cutting the file to 7 bytes keeps the five zeros and the first two letters.
  EXPECT_EQ(slurp(drive + "/Tarvik Images/data"), std::string(5, '\0') + "he");
  EXPECT_EQ(fs->read(f, 0, 4, buf), 0u);  // closed

  // A folder does not open as a file, nor a file as a folder.
  EXPECT_EQ(fs->open(S("E:\\Tarvik Images"), 2, 0), 0u);
  EXPECT_EQ(fs->open(S("E:\\Tarvik Images\\data"), 1, 0), 0u);
  EXPECT_EQ(fs->open(S("E:\\Tarvik Images\\missing"), 2, 0), 0u);
}

TEST_F(W32FileSysTest, RefusedPathsOpenNothing) {
  std::ofstream(drive + "/a.txt") << "a";
  ::mkdir((drive + "/sub").c_str(), 0755);
  // The plain path opens, so the refusals below that spell a.txt differently come from the
  // spelling and not from a missing file.
  ASSERT_NE(fs->open(S("E:\\a.txt"), 2, 0), 0u);
  // Several of these would lead to an existing file if the path were tidied up first, such as
  // sub\..\a.txt; they must be refused as written. The attribute file's name is refused in either
  // case and with a suffix.
  const char* refused[] = {
      "E:\\..\\outside\\secret.txt", "E:\\sub\\..\\a.txt", "E:\\.\\a.txt", "E:\\sub\\\\a.txt",
      "E:\\a.txt\\",                 "E:/a.txt",           "E:\\sub/../a.txt", "E:a.txt",
      "E:\\a:txt",                   "E:\\a.txt?",         "E:\\.w32attributes", "F:\\a.txt",
      "1:\\a.txt",                   "",                   "E",             "E:\\sub\\.W32ATTRIBUTES.new",
  };
  for (const char* p : refused) EXPECT_EQ(fs->open(S(p), 2, 0), 0u) << p;
  // The length of 10 takes in the zero byte and the x behind it. Code that stopped at the zero
  // would see E:\a.txt, which does open.
  EXPECT_EQ(fs->open(String::create("E:\\a.txt\0x", 10), 2, 0), 0u);
  // Names given to create follow the same rules.
  u32 root = fs->open(S("E:"), 1, 1);
  ASSERT_NE(root, 0u);
  for (const char* n : {"", ".", "..", "a\\b", "a/b", "x\x01", ".w32attributes", "a|b"})
    EXPECT_FALSE(fs->create(root, S(n), 2)) << n;
  fs->close(root);
  // Indexes run from 0 for A to 25 for Z, so 26 is the first one without a drive.
  EXPECT_EQ(W32FileSys::driveRoot(26), nullptr);
  EXPECT_STREQ(W32FileSys::driveRoot(0)->chars(), "A:");
  EXPECT_STREQ(W32FileSys::driveRoot(25)->chars(), "Z:");
}

TEST_F(W32FileSysTest, SymbolicLinksAreNeverFollowed) {
  ASSERT_EQ(::symlink(outside.c_str(), (drive + "/out").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (drive + "/s.txt").c_str()), 0);
  // Three positions of a link are tried: as a folder in the middle of a path, as the folder
  // opened, and as the file opened.
  EXPECT_EQ(fs->open(S("E:\\out\\secret.txt"), 2, 0), 0u);
  EXPECT_EQ(fs->open(S("E:\\out"), 1, 0), 0u);
  EXPECT_EQ(fs->open(S("E:\\s.txt"), 2, 0), 0u);
  u32 root = fs->open(S("E:\\"), 1, 1);
  ASSERT_NE(root, 0u);
  EXPECT_EQ(fs->entryCount(root), 0u);  // links are not listed
  EXPECT_FALSE(fs->create(root, S("s.txt"), 2));  // nor written through
  EXPECT_FALSE(fs->create(root, S("out"), 1));
  fs->close(root);
  EXPECT_FALSE(fs->replace(S("E:\\s.txt"), S("E:\\x.txt")));
  // The target's text is unchanged, so none of the refused calls wrote through the link.
  EXPECT_EQ(slurp(outside + "/secret.txt"), "secret");
}

TEST_F(W32FileSysTest, AttributesLiveBesideTheFilesAndListingsHideThem) {
  u32 root = fs->open(S("E:\\"), 1, 1);
  ASSERT_TRUE(fs->create(root, S("b.ini"), 2));
  ASSERT_TRUE(fs->create(root, S("a"), 1));
  fs->close(root);
  u32 f = fs->open(S("E:\\b.ini"), 2, 1);
  ASSERT_NE(f, 0u);
  EXPECT_TRUE(fs->setAttributes(f, 0, 1));
  fs->close(f);
  u32 d = fs->open(S("E:\\a"), 1, 1);
  EXPECT_TRUE(fs->setAttributes(d, 1, 0));
  fs->close(d);
  // Each flag starts as the opposite of what is expected, so a call that left it alone would fail
  // the test. The second call gets the same effect from the first one's results: false and true
  // must turn into true and false.
  bool ro = true, hidden = false;
  EXPECT_TRUE(fs->getAttributes(S("E:\\b.ini"), &ro, &hidden));
  EXPECT_FALSE(ro);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(fs->getAttributes(S("E:\\a"), &ro, &hidden));
  EXPECT_TRUE(ro);
  EXPECT_FALSE(hidden);
  struct stat st;
  EXPECT_EQ(::stat((drive + "/.w32attributes").c_str(), &st), 0);  // beside the files

  root = fs->open(S("E:\\"), 1, 0);
  // The host folder now holds three names, but the attribute file is not counted.
  ASSERT_EQ(fs->entryCount(root), 2u);
  // "a" comes first although b.ini was created before it.
  EXPECT_STREQ(fs->entry(root, 0)->name()->chars(), "a");
  EXPECT_TRUE(fs->entry(root, 0)->isFolder());
  EXPECT_STREQ(fs->entry(root, 1)->name()->chars(), "b.ini");
  EXPECT_EQ(fs->entry(root, 2), nullptr);
  fs->close(root);

  // A read-only file does not open for writing; a read-only folder still takes entries.
  f = fs->open(S("E:\\b.ini"), 2, 1);
  EXPECT_TRUE(fs->setAttributes(f, 1, 1));
  fs->close(f);
  // The same file is refused for writing but still opens for reading, so the flag blocks only the
  // write access.
  EXPECT_EQ(fs->open(S("E:\\b.ini"), 2, 1), 0u);
  EXPECT_NE(fs->open(S("E:\\b.ini"), 2, 0), 0u);
  d = fs->open(S("E:\\a"), 1, 1);
  EXPECT_TRUE(fs->create(d, S("inside"), 2));
  fs->close(d);
  root = fs->open(S("E:"), 1, 0);
  EXPECT_FALSE(fs->setAttributes(root, 1, 1));  // the root has no folder to hold them
}

TEST_F(W32FileSysTest, ReplaceMovesAFileWithItsAttributesInOneStep) {
  // The target exists beforehand, so the move has to take the place of a file and not just fill a
  // free name.
  std::ofstream(drive + "/h.img") << "old";
  std::ofstream(drive + "/h.img.new") << "new header";
  u32 f = fs->open(S("E:\\h.img.new"), 2, 1);
  ASSERT_TRUE(fs->setAttributes(f, 0, 1));
  fs->close(f);
  EXPECT_TRUE(fs->replace(S("E:\\h.img.new"), S("E:\\h.img")));
  EXPECT_EQ(slurp(drive + "/h.img"), "new header");
  struct stat st;
  EXPECT_NE(::stat((drive + "/h.img.new").c_str(), &st), 0);
  bool ro = false, hidden = false;
  // The hidden flag was set under the old name only; finding it here shows that it moved along
  // with the file.
  EXPECT_TRUE(fs->getAttributes(S("E:\\h.img"), &ro, &hidden));
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(fs->replace(S("E:\\h.img.new"), S("E:\\h.img")));  // nothing left to move
  EXPECT_FALSE(fs->replace(S("E:\\h.img"), S("F:\\h.img")));      // across drives
}

TEST_F(W32FileSysTest, SpaceIsTheHostFolderFileSystems) {
  u64 total = 0, free = 0;
  ASSERT_TRUE(fs->space(S("E:\\"), &total, &free));
  struct statvfs st;
  ASSERT_EQ(::statvfs(drive.c_str(), &st), 0);
  // statvfs counts f_blocks in units of f_frsize, so that is the factor that gives bytes.
  EXPECT_EQ(total, static_cast<u64>(st.f_blocks) * st.f_frsize);
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
  EXPECT_TRUE(fs->space(S("E:"), nullptr, nullptr));
  EXPECT_FALSE(fs->space(S("E:\\sub"), &total, &free));
  EXPECT_FALSE(fs->space(S("Q:\\"), &total, &free));
}

}  // namespace
