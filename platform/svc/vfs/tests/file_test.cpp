/*
 * Exercises files, folder listings and path refusal against the real root folder. The two tests
 * that make files work in a folder named after the process id, so that test processes running side
 * by side stay apart. The path test needs no files, since it expects refusals or only maps names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "svc/vfs/file.h"

namespace {
std::string folder() { return "/vfstest-" + std::to_string(getpid()); }
// Removes the test folder when the test ends, also when a failed ASSERT returns early.
struct Cleanup {
  ~Cleanup() {
    std::string cmd = "rm -rf '" + std::string(Settings::rootFolder()->chars()) + folder() + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
};
}  // namespace

TEST(Vfs, FilesAreMadeWrittenAndReadUnderTheRoot) {
  Cleanup c;
  ASSERT_TRUE(Directory::open((folder() + "/sub").c_str(), true));
  std::string path = folder() + "/a.txt";
  Ref<File> f = File::create(path.c_str());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->write("hello world", 11), 11u);
  f->close();
  EXPECT_EQ(f->write("x", 1), 0u);
  Ref<String> host = vfsHostPath(S(path.c_str()));
  ASSERT_TRUE(host);
  EXPECT_EQ(access(host->chars(), R_OK), 0);
  EXPECT_TRUE(host->startsWith(Settings::rootFolder()->chars()));

  f = File::open(S(path.c_str()), false);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 11u);
  char buf[32] = {};
  EXPECT_EQ(f->read(buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // 5 of the 11 bytes are already read, so a request for 32 gets the remaining 6.
  EXPECT_EQ(f->read(buf, 32), 6u);
  EXPECT_EQ(f->read(buf, 32), 0u);
  EXPECT_EQ(f->write("x", 1), 0u);  // read-only
  f = File::open(path.c_str(), true);
  ASSERT_TRUE(f->seek(6));
  // Six bytes from position 6 replace "world" and add one more, so the size grows from 11 to 12.
  EXPECT_EQ(f->write("WORLD!", 6), 6u);
  EXPECT_EQ(f->size(), 12u);
  // Reading in 512-byte pieces: a 1,024-byte file gives 512, 512 and 0.
  f = File::create(path.c_str());
  std::vector<u8> k(1024, 7);
  EXPECT_EQ(f->write(k.data(), 1024), 1024u);
  f = File::open(path.c_str());
  std::vector<u8> piece(512);
  EXPECT_EQ(f->read(piece.data(), 512), 512u);
  EXPECT_EQ(f->read(piece.data(), 512), 512u);
  EXPECT_EQ(f->read(piece.data(), 512), 0u);
}

TEST(Vfs, DirectoryListsSortedEntriesWithoutDots) {
  Cleanup c;
  ASSERT_TRUE(Directory::open((folder() + "/logs/inner").c_str(), true));
  for (const char* n : {"b.log", "a.log", "C.log"}) {
    Ref<File> f = File::create((folder() + "/logs/" + n).c_str());
    ASSERT_TRUE(f);
    // Only the first three characters of the name are written, which gives the size of 3 checked
    // below.
    f->write(n, 3);
  }
  Ref<Directory> d = Directory::open((folder() + "/logs/").c_str());
  ASSERT_TRUE(d);
  ASSERT_EQ(d->count(), 4u);
  // Bytewise order puts "C" (0x43) before "a" (0x61).
  const char* want[] = {"C.log", "a.log", "b.log", "inner"};
  for (u32 i = 0; i < 4; ++i) EXPECT_TRUE(d->name(i)->equals(want[i])) << i;
  EXPECT_FALSE(d->entry(0)->isDirectory());
  EXPECT_EQ(d->entry(0)->size(), 3u);
  EXPECT_TRUE(d->entry(3)->isDirectory());
  EXPECT_FALSE(d->entry(4));
  EXPECT_FALSE(d->name(0xFFFFFFFFu));
  EXPECT_FALSE(File::open((folder() + "/logs/inner").c_str()));  // a folder is no file
  EXPECT_FALSE(File::open((folder() + "/logs/missing").c_str()));
  EXPECT_FALSE(Directory::open((folder() + "/nothing").c_str()));
  EXPECT_FALSE(Directory::open((folder() + "/logs/a.log").c_str()));
  std::string fifo = std::string(Settings::rootFolder()->chars()) + folder() + "/logs/fifo";
  // Nothing writes to this FIFO, so a blocking open for reading would hang the test. O_NONBLOCK
  // lets the open return, and the regular-file check then refuses it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(File::open((folder() + "/logs/fifo").c_str()));  // refused, without waiting
}

TEST(Vfs, PathsThatLeaveTheRootAreRefused) {
  // "/logs/.." would still end at the root, yet it is refused: a ".." component is never resolved.
  for (const char* p : {"/../etc/passwd", "/logs/../../x", "..", "/logs/..", "a\\b", "/x\n"}) {
    EXPECT_FALSE(File::open(p)) << p;
    EXPECT_FALSE(File::create(p)) << p;
    EXPECT_FALSE(Directory::open(p)) << p;
    EXPECT_FALSE(vfsHostPath(S(p))) << p;
  }
  EXPECT_FALSE(File::open(Ref<String>()));
  // The explicit length of 4 covers the NUL and the "b" behind it; the plain char pointer form
  // would stop at "/a".
  EXPECT_FALSE(File::open(String::create("/a\0b", 4)));
  std::string root = Settings::rootFolder()->chars();
  EXPECT_TRUE(vfsHostPath(S("/./logs//x"))->equals((root + "/logs/x").c_str()));
  EXPECT_TRUE(vfsHostPath(S("logs/x"))->equals((root + "/logs/x").c_str()));
  EXPECT_TRUE(vfsHostPath(S("/"))->equals(root.c_str()));
  EXPECT_TRUE(vfsHostPath(S("/a..b"))->equals((root + "/a..b").c_str()));
}
