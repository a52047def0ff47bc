// Volumes filled by ntfs-3g itself through its FUSE mount: large folders and files with an
// attribute list, read and changed by the driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "ntfs_test_util.h"

using namespace ntfstest;


// Checks the driver against a volume that ntfs-3g filled through its FUSE mount. One image passes
// through three stages: a read-only mount compares names, contents and sparse reads with what the
// shell commands made, a writable mount then changes the same volume, and the image tools finally
// judge the result. The stages depend on their order, since the last checks expect exactly the
// removals and creations of the second. Without a working FUSE mount the test is skipped.
TEST(NtfsFuse, LargeFolderAndAttributeListFilesOfNtfs3g) {
  Image img("fuse", 16);
  ASSERT_TRUE(img.ok);
  bool made = withFuse(img, "",
                       "mkdir big && cd big && i=1; while [ $i -le 600 ]; do "
                       "echo \"content $i\" > \"entry-$i.txt\"; i=$((i+1)); done; cd .. && "
                       "echo data > linked && i=1; while [ $i -le 40 ]; do "
                       "ln linked \"link-with-a-long-name-to-overflow-the-record-$i\"; "
                       "i=$((i+1)); done && truncate -s 100M sparse && printf data | "
                       "dd of=sparse bs=1 seek=50000000 conv=notrunc 2>/dev/null\n");
  if (!made) GTEST_SKIP() << "ntfs-3g does not mount here";
  {
    Mounted m(img, false);
    ASSERT_TRUE(m.mounted);
    u32 big = m.fs->open(S("/big"), 1, false);
    std::string names;
    for (u64 i = 0; i < m.fs->getEntryCount(big); ++i)
      names += std::string(m.fs->getEntry(big, i)->getName()->chars()) + "\n";
    // ntfsls walks the tree in its own order; the driver lists in key order.
    std::string theirs = img.ls("/big");
    std::vector<std::string> a, b;
    std::istringstream x(names), y(theirs);
    for (std::string l; std::getline(x, l);) a.push_back(l);
    for (std::string l; std::getline(y, l);) b.push_back(l);
    EXPECT_EQ(a.size(), 600u);
    // Both lists are sorted bytewise before they are compared, so this checks the set of names and
    // not the driver's order.
    std::vector<std::string> sorted = a;
    std::sort(b.begin(), b.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, b);
    // A step of 37 samples 17 files, from entry-1 to entry-593, across the whole key range.
    for (u32 i = 1; i <= 600; i += 37) {
      u32 h = m.fs->open(S(("/big/entry-" + std::to_string(i) + ".txt").c_str()), 2, false);
      ASSERT_NE(h, 0u) << i;
      EXPECT_EQ(readAll(*m.fs, h), "content " + std::to_string(i) + "\n");
      m.fs->close(h);
    }
    u32 l = m.fs->open(S("/link-with-a-long-name-to-overflow-the-record-33"), 2, false);
    ASSERT_NE(l, 0u);
    EXPECT_EQ(readAll(*m.fs, l), "data\n");
    // A sparse file larger than the volume: holes read as zeros.
    u32 sp = m.fs->open(S("/sparse"), 2, false);
    ASSERT_NE(sp, 0u);
    EXPECT_EQ(m.fs->getSize(sp), 100u << 20);
    // Filled with 'x' so that zeros found later must come from the read.
    std::string got(8, 'x');
    IoBuffer io;
    io.data = got.data();
    // Starts two bytes before the written data: two zeros from before it, the four letters, then
    // two zeros after.
    EXPECT_EQ(m.fs->read(sp, io, 50000000 - 2, 8), 8u);
    // The explicit length matters: the literal starts with a NUL and would otherwise give an empty
    // string.
    EXPECT_EQ(got, std::string("\0\0data\0\0", 8));
    EXPECT_EQ(m.fs->read(sp, io, (100u << 20) - 8, 8), 8u);
    EXPECT_EQ(got, std::string(8, '\0'));
    Ref<NTFSExtentIterator> ex = m.fs->getExtents(sp);
    ASSERT_TRUE(ex);
    EXPECT_TRUE(ex->next(1));
    EXPECT_TRUE(ex->isSparse());
    EXPECT_EQ(m.fault->sectorsWritten(), 0u);
  }
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    // Records spread over extension records are never rewritten.
    u32 l = m.fs->open(S("/linked"), 2, false);
    // A result of 0 means the resize was refused; the content check of /linked at the end relies
    // on it.
    EXPECT_EQ(m.fs->setSize(l, 100), 0u);
    m.fs->close(l);
    EXPECT_FALSE(m.fs->remove(root, S("linked")));
    // The root folder's own index attributes now live in an extension record.
    ASSERT_TRUE(m.fs->create(root, S("in-listed-root"), 2));
    u32 n = m.fs->open(S("/in-listed-root"), 2, true);
    ASSERT_TRUE(writeAll(*m.fs, n, "listed"));
    m.fs->close(n);
    u32 big = m.fs->open(S("/big"), 1, false);
    // Removes the 300 odd-numbered entries, so exactly the even ones must remain in the final
    // listing.
    for (u32 i = 1; i <= 600; i += 2)
      ASSERT_TRUE(m.fs->remove(big, S(("entry-" + std::to_string(i) + ".txt").c_str()))) << i;
    for (u32 i = 0; i < 50; ++i)
      ASSERT_TRUE(m.fs->create(big, S(("new-" + std::to_string(i)).c_str()), 2)) << i;
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  std::string listing = img.ls("/big");
  for (u32 i = 1; i <= 600; ++i) {
    // The text on both sides delimits the number, so entry-1 does not match entry-11.
    bool present = listing.find("entry-" + std::to_string(i) + ".txt\n") != std::string::npos;
    EXPECT_EQ(present, i % 2 == 0) << i;
  }
  for (u32 i = 0; i < 50; ++i) EXPECT_EQ(img.cat("/big/new-" + std::to_string(i)), "");
  EXPECT_EQ(img.cat("/big/entry-600.txt"), "content 600\n");
  EXPECT_EQ(img.cat("/linked"), "data\n");
  EXPECT_EQ(img.cat("/in-listed-root"), "listed");
}
