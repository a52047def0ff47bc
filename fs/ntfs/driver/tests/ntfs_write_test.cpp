// Writes through the driver, judged by ntfs-3g: ntfsls and ntfscat read back exactly what was
// written, and ntfsfix -n and ntfsresize find nothing to mend.
#include <gtest/gtest.h>

#include "ntfs_test_util.h"

using namespace ntfstest;

namespace {
struct WriteCase {
  u32 sector;
  u32 cluster;
};

class NtfsWrite : public ::testing::TestWithParam<WriteCase> {
 protected:
  // Gives "sizes-512-4096", for example, so the geometries of one test never share an image file.
  std::string tag(const char* what) {
    return std::string(what) + "-" + std::to_string(GetParam().sector) + "-" +
           std::to_string(GetParam().cluster);
  }
};
}  // namespace

TEST_P(NtfsWrite, CreatedFilesOfEverySizeReadBackThroughNtfs3g) {
  Image img(tag("sizes"), 16, GetParam().sector, GetParam().cluster);
  ASSERT_TRUE(img.ok);
  // The sizes run from no data at all to 300000 bytes, which take 586 clusters of 512 bytes but
  // only 2 of 262144. The letter d is written \x64 because a plain d would be read as a further
  // digit of the hex escape before it.
  const std::vector<std::pair<std::string, size_t>> files = {
      {"empty.txt", 0}, {"small.txt", 100}, {"edge.bin", 600}, {"big.bin", 300000},
      {"\xC5\x81\xC3\xB3\x64\xC5\xBA.txt", 5000},              // "Łódź.txt"
      {"\xC5\xBC\xC3\xB3\xC5\x82w caf\xC3\xA9.txt", 7}};  // "żółw café.txt"
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    // The seed advances once per file, so each gets its own contents. The checking loop below must
    // start at 1 and walk the list in the same order to rebuild them.
    u32 seed = 1;
    for (const auto& [name, size] : files) {
      ASSERT_TRUE(m.fs->create(root, cp(name), 2)) << name;
      u32 h = m.fs->open(cp("/" + name), 2, true);
      ASSERT_NE(h, 0u) << name;
      EXPECT_EQ(m.fs->getSize(h), 0u);
      if (size) {
        ASSERT_TRUE(writeAll(*m.fs, h, pattern(size, seed))) << name;
      }
      m.fs->close(h);
      ++seed;
    }
    EXPECT_FALSE(m.fs->create(root, S("small.txt"), 2));
    // Names that differ only in case count as the same name in a folder.
    EXPECT_FALSE(m.fs->create(root, S("SMALL.TXT"), 2));
    ASSERT_TRUE(m.fs->flush(NTFSFileSys::kVolumeHandle));
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  std::string listing = img.ls("/");
  u32 seed = 1;
  for (const auto& [name, size] : files) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    int rc = 1;
    std::string got = img.cat("/" + name, &rc);
    EXPECT_EQ(rc, 0) << name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 300000 binary bytes; only
    // the size is shown.
    EXPECT_TRUE(got == pattern(size, seed)) << name << " size " << got.size();
    ++seed;
  }
}

TEST_P(NtfsWrite, LargeFolderSplitsIntoIndexBlocksAndStaysReadable) {
  Image img(tag("large"), 32, GetParam().sector, GetParam().cluster);
  ASSERT_TRUE(img.ok);
  const u32 kFiles = 300;
  // 7919 shares no factor with 1000, so the numbers stay distinct for any i below 1000 while
  // arriving out of name order: 0, 919, 838, 757.
  auto nameOf = [](u32 i) {
    return "file-with-a-rather-long-name-number-" + std::to_string(i * 7919 % 1000) + ".dat";
  };
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("dir"), 1));
    u32 dir = m.fs->open(S("/dir"), 1, false);
    ASSERT_NE(dir, 0u);
    for (u32 i = 0; i < kFiles; ++i) ASSERT_TRUE(m.fs->create(dir, S(nameOf(i).c_str()), 2)) << i;
    // Every third goes again: leaves empty and merge.
    for (u32 i = 0; i < kFiles; i += 3) ASSERT_TRUE(m.fs->remove(dir, S(nameOf(i).c_str()))) << i;
    // The removed indexes are 0, 3, up to 297, which is (300 + 2) / 3 = 100 files, so 200 remain.
    EXPECT_EQ(m.fs->getEntryCount(dir), kFiles - (kFiles + 2) / 3);
    // Index 4 is no multiple of 3, so this file survived the removals.
    u32 h = m.fs->open(S(("/dir/" + nameOf(4)).c_str()), 2, true);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(writeAll(*m.fs, h, "four"));
    m.fs->close(h);
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  std::string listing = img.ls("/dir");
  u32 lines = 0;
  for (char c : listing) lines += c == '\n';
  EXPECT_EQ(lines, kFiles - (kFiles + 2) / 3);
  for (u32 i = 0; i < kFiles; ++i) {
    // The fixed prefix and the newline make this a whole-name match: number 19 cannot be found
    // inside 919.
    bool present = listing.find(nameOf(i) + "\n") != std::string::npos;
    EXPECT_EQ(present, i % 3 != 0) << nameOf(i);
  }
  EXPECT_EQ(img.cat("/dir/" + nameOf(4)), "four");
}

TEST_P(NtfsWrite, GrowShrinkRenameAndRemoveLeaveACleanVolume) {
  Image img(tag("ops"), 16, GetParam().sector, GetParam().cluster);
  ASSERT_TRUE(img.ok);
  std::string data = pattern(200000, 9);
  {
    Mounted m(img, true);
    ASSERT_TRUE(m.mounted);
    u32 root = m.fs->open(S("/"), 1, false);
    ASSERT_TRUE(m.fs->create(root, S("a"), 1));
    ASSERT_TRUE(m.fs->create(root, S("b"), 1));
    u32 a = m.fs->open(S("/a"), 1, false);
    u32 b = m.fs->open(S("/b"), 1, false);
    ASSERT_TRUE(m.fs->create(a, S("f.bin"), 2));
    ASSERT_TRUE(m.fs->create(a, S("gone.bin"), 2));
    u32 f = m.fs->open(S("/a/f.bin"), 2, true);
    ASSERT_TRUE(writeAll(*m.fs, f, data));
    // Grow with a gap that must read as zeros, then shrink below the old end.
    ASSERT_EQ(m.fs->setSize(f, 400000), 400000u);
    // The four bytes end exactly at 400000, so writeAll does not resize, and bytes 200000 to
    // 399995 remain the unwritten gap.
    ASSERT_TRUE(writeAll(*m.fs, f, "tail", 399996));
    ASSERT_EQ(m.fs->setSize(f, 300000), 300000u);
    m.fs->close(f);
    // The file gets real data so that its removal has clusters to give back, which the check of
    // the volume afterwards covers.
    u32 g = m.fs->open(S("/a/gone.bin"), 2, true);
    ASSERT_TRUE(writeAll(*m.fs, g, pattern(100000, 3)));
    m.fs->close(g);
    EXPECT_TRUE(m.fs->remove(a, S("gone.bin")));
    EXPECT_FALSE(m.fs->remove(a, S("gone.bin")));
    EXPECT_FALSE(m.fs->remove(root, S("a")));  // not empty
    u32 f2 = m.fs->open(S("/a/f.bin"), 2, false);
    ASSERT_NE(f2, 0u);
    // The arguments are the target folder, the new name and a handle to what moves; a handle
    // opened without write access is enough.
    EXPECT_TRUE(m.fs->rename(b, S("moved.bin"), f2));
    m.fs->close(f2);
    // A folder never moves under itself; onto an existing name never.
    EXPECT_FALSE(m.fs->rename(a, S("x"), a));
    ASSERT_TRUE(m.fs->create(b, S("other"), 2));
    u32 o = m.fs->open(S("/b/other"), 2, false);
    EXPECT_FALSE(m.fs->rename(b, S("moved.bin"), o));
    m.fs->close(o);
    m.fs->close(a);
    // The same call failed above; it succeeds now because one file was removed and the other moved
    // to b.
    EXPECT_TRUE(m.fs->remove(root, S("a")));
  }
  std::string why;
  EXPECT_TRUE(img.clean(&why)) << why;
  // Shrinking to 300000 cut off "tail", which leaves the 200000 written bytes and 100000 zeros
  // from the gap.
  std::string expect = data + std::string(100000, '\0');
  EXPECT_TRUE(img.cat("/b/moved.bin") == expect);
  EXPECT_EQ(img.ls("/"), "b\n");
  // The refused rename must leave both files under their own names.
  EXPECT_EQ(img.ls("/b"), "moved.bin\nother\n");
}

// 65536 / 512 = 128 sectors per cluster is the largest count the boot sector stores directly;
// 131072 / 512 = 256 needs the power-of-two form. With 512-byte clusters a single FILE record
// spans several clusters.
INSTANTIATE_TEST_SUITE_P(Geometries, NtfsWrite,
                         ::testing::Values(WriteCase{512, 4096}, WriteCase{512, 512},
                                           WriteCase{4096, 4096}, WriteCase{512, 65536},
                                           WriteCase{512, 131072}, WriteCase{4096, 262144}));
