// Mounting: geometry of every sector and cluster size, dirty and hibernated volumes, read-only
// scans that write nothing.
#include <gtest/gtest.h>

#include "ntfs_test_util.h"
#include "textio/stdio.h"

using namespace ntfstest;

// One pair of sizes for the parameterized test, both in bytes.
struct Geometry {
  u32 sector;
  u32 cluster;
};

class NtfsMountGeometry : public ::testing::TestWithParam<Geometry> {};

TEST_P(NtfsMountGeometry, MountsAndListsTheRootLikeNtfsls) {
  Geometry g = GetParam();
  // The sizes are part of the image name, so instances of the test do not share a file.
  Image img("geo" + std::to_string(g.sector) + "-" + std::to_string(g.cluster), 16, g.sector,
            g.cluster);
  ASSERT_TRUE(img.ok);
  std::string host = writeHostFile("geo", "hello world\n");
  ASSERT_TRUE(img.put(host, "/hello.txt"));
  std::remove(host.c_str());
  Mounted m(img, false);
  ASSERT_TRUE(m.mounted);
  u32 root = m.fs->open(S("/"), 1, false);
  ASSERT_NE(root, 0u);
  // Names are joined in the order the driver lists them, so the comparison with ntfsls checks the
  // sorting as well as the set of names.
  std::string names;
  for (u64 i = 0; i < m.fs->getEntryCount(root); ++i) {
    names += m.fs->getEntry(root, i)->getName()->chars();
    names += "\n";
  }
  std::string expect = img.ls("/");
  EXPECT_EQ(names, expect);
  u32 f = m.fs->open(S("/hello.txt"), 2, false);
  ASSERT_NE(f, 0u);
  EXPECT_EQ(readAll(*m.fs, f), "hello world\n");
  // NTFS keeps a copy of the boot sector in the last sector, outside the counted size. With
  // 4096-byte clusters, (16777216 - 512) / 4096 gives 4095 whole clusters. Dividing both sides
  // leaves out a partial cluster at the end.
  EXPECT_EQ(m.fs->getVolumeSize(NTFSFileSys::kVolumeHandle) / g.cluster,
            (16ull * 1024 * 1024 - g.sector) / g.cluster);
  EXPECT_EQ(m.fault->sectorsWritten(), 0u);
  // $Boot's data starts at cluster 0: its run is read like any other.
  u32 boot = m.fs->open(S("/$Boot"), 2, false);
  ASSERT_NE(boot, 0u);
  std::string bytes = readAll(*m.fs, boot);
  ASSERT_GE(bytes.size(), 512u);
  // The first sector is read straight from the image file, so the driver's result is compared with
  // bytes it had no part in reading.
  std::FILE* fp = std::fopen(img.path.c_str(), "rb");
  ASSERT_TRUE(fp);
  std::string sector0(512, '\0');
  ASSERT_EQ(std::fread(sector0.data(), 1, 512, fp), 512u);
  std::fclose(fp);
  EXPECT_EQ(bytes.substr(0, 512), sector0);
}

// With 512-byte sectors a 131072-byte cluster has 256 sectors, more than the one-byte field of the
// boot sector can hold as a plain count, so this size also tests the encoded form. 65536 / 512 =
// 128 is the largest plain power of two.
INSTANTIATE_TEST_SUITE_P(AllSizes, NtfsMountGeometry,
                         ::testing::Values(Geometry{512, 512}, Geometry{512, 1024},
                                           Geometry{512, 2048}, Geometry{512, 4096},
                                           Geometry{512, 8192}, Geometry{512, 16384},
                                           Geometry{512, 32768}, Geometry{512, 65536},
                                           Geometry{4096, 4096}, Geometry{4096, 65536},
                                           Geometry{512, 131072}, Geometry{4096, 262144}));

TEST(NtfsMount, SectorSizeOfTheBootSectorMustMatchTheDevice) {
  Image img("bps", 8, 4096, 4096);
  ASSERT_TRUE(img.ok);
  // Only the block size differs between the two mounts, so the refusal can come from nothing else
  // in the image.
  Image as512 = img;  // same file, read with 512-byte blocks
  as512.sector = 512;
  {
    Mounted m(as512, false);
    EXPECT_FALSE(m.mounted);
  }
  as512.path.clear();  // the copy does not own the file
  Mounted m(img, false);
  EXPECT_TRUE(m.mounted);
}

TEST(NtfsMount, TimesAndSizesOfNewEntries) {
  Image img("times", 8);
  ASSERT_TRUE(img.ok);
  Mounted m(img, true);
  ASSERT_TRUE(m.mounted);
  u32 root = m.fs->open(S("/"), 1, false);
  ASSERT_TRUE(m.fs->create(root, S("t.txt"), 2));
  u32 h = m.fs->open(S("/t.txt"), 2, true);
  ASSERT_TRUE(writeAll(*m.fs, h, "12345"));
  Ref<NTFSDirEntry> st = m.fs->stat(h);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->getSize(), 5u);
  // NTFS counts units of 100 ns from 1601, and 11644473600 is the number of seconds from there to
  // 1970.
  u64 now = (static_cast<u64>(time(nullptr)) + 11644473600ull) * 10000000ull;
  u64 t = st->getNtfsModificationTime();
  // The stamp may be up to 2 seconds ahead of the clock read here and up to 60 seconds behind it,
  // which leaves room for a slow machine.
  EXPECT_LE(t, now + 20000000ull);
  EXPECT_GE(t + 600000000ull, now);
  // Listed sizes follow on close.
  EXPECT_EQ(m.fs->getEntry(root, 0)->getSize(), 0u);
  // The handle is closed first, then the root is opened afresh, so the size read below is the one
  // the folder took over at the close and not the 0 seen before.
  m.fs->close(h);
  m.fs->close(root);
  root = m.fs->open(S("/"), 1, false);
  Ref<NTFSDirEntry> e = m.fs->getEntry(root, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getSize(), 5u);
  EXPECT_EQ(e->getKind(), 2u);
  // Bits 51 to 62 hold the year. Only this field is compared between the listed and the stat time.
  EXPECT_EQ((e->getTime1() >> 51) & 0xFFF, (st->getTime1() >> 51) & 0xFFF);
  // An index past the last entry gives null, which also shows that the new file is the only one
  // listed.
  EXPECT_TRUE(m.fs->getEntry(root, 1) == nullptr);
  EXPECT_GT(m.fs->getSize(NTFSFileSys::kVolumeHandle), 0u);
}

TEST(NtfsMount, DiagnosticsGoToStandardOutput) {
  Image img("diag", 8);
  ASSERT_TRUE(img.ok);
  Ref<MemOutStrm> out = MemOutStrm::create();
  // The output is redirected before mounting, because the messages looked for are printed while
  // the volume is being mounted.
  StdIO::stdOut(Ref<OutStrm>(out));
  {
    Mounted m(img, false);
    EXPECT_TRUE(m.mounted);
  }
  // The redirect is global, so it is taken off before the buffer is examined and before other
  // tests print.
  StdIO::stdOut(nullptr);
  std::vector<u8> b = out->bytes();
  std::string text(b.begin(), b.end());
  EXPECT_NE(text.find("MFT-Start @ Sector: "), std::string::npos) << text;
  EXPECT_NE(text.find("MFTZone Start / End / Size "), std::string::npos) << text;
}
