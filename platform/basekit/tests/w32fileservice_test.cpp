/*
 * Tests the file service, which exists only while the process counts as hosted. Files are reached
 * through numeric handles, with 0 for failure, and write returns the number of bytes written. The
 * main test walks one file through create, write, close and reopening, then tries names that must
 * be refused.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "basekit/basekit.h"
#include "basekit/w32services.h"

namespace {

// Ends with the flag off, whatever it was before, also when an ASSERT leaves the test early.
struct Hosted {
  Hosted() { Sys::setHostedForTest(true); }
  ~Hosted() { Sys::setHostedForTest(false); }
};

std::string scratch(const char* tag) {
  return std::string(TARVIK_BINARY_DIR) + "/w32file-" + std::to_string(getpid()) + "-" + tag;
}

std::string contents(const std::string& path) {
  // Binary, so the bytes are compared just as they were written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(W32FileService, OnlyWhenHosted) {
  Sys::setHostedForTest(false);
  EXPECT_FALSE(W32ServiceDirectory::createFileService());
}

TEST(W32FileService, CreateMakesNewFilesAndNeverReplacesOne) {
  Hosted hosted;
  Ref<W32FileService> fs = W32ServiceDirectory::createFileService();
  ASSERT_TRUE(fs);
  const std::string path = scratch("new");
  ::unlink(path.c_str());
  const u32 h = fs->create(path.c_str());
  ASSERT_NE(h, 0u);
  EXPECT_EQ(fs->write(h, "W32LOGFILE", 10), 10u);
  EXPECT_EQ(fs->write(h, "!", 1), 1u);
  fs->close(h);
  // A closed handle takes nothing; the contents check below would also show "late" if it had
  // reached the file.
  EXPECT_EQ(fs->write(h, "late", 4), 0u);
  EXPECT_EQ(contents(path), "W32LOGFILE!");
  // A second create of the name fails and leaves the file alone; open finds it.
  EXPECT_EQ(fs->create(path.c_str()), 0u);
  EXPECT_EQ(contents(path), "W32LOGFILE!");
  const u32 r = fs->open(path.c_str());
  ASSERT_NE(r, 0u);
  // The closed number is not handed out again at once, so someone still holding h does not reach
  // the newly opened file.
  EXPECT_NE(r, h);
  EXPECT_EQ(fs->write(r, "x", 1), 0u);  // open is for reading
  fs->close(r);
  // A link is never followed by create, whether its target exists or not.
  const std::string link = scratch("link"), target = scratch("target");
  ::unlink(link.c_str());
  ::unlink(target.c_str());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(fs->create(link.c_str()), 0u);
  // The link dangles, and a plain creating open would have made its target.
  EXPECT_NE(::access(target.c_str(), F_OK), 0);
  EXPECT_EQ(fs->open(link.c_str()), 0u);
  // Folders, missing files and missing folders.
  EXPECT_EQ(fs->open(TARVIK_BINARY_DIR), 0u);
  EXPECT_EQ(fs->open(scratch("missing").c_str()), 0u);
  // create does not make missing parent folders.
  EXPECT_EQ(fs->create((scratch("nofolder") + "/x").c_str()), 0u);
  EXPECT_EQ(fs->create(""), 0u);
  EXPECT_EQ(fs->create(nullptr), 0u);
  ::unlink(path.c_str());
  ::unlink(link.c_str());
}

}  // namespace
