// FAT32 format judged by fsck.fat and minfo.
#include <gtest/gtest.h>

#include "fat_test_util.h"
#include "fs/fat/fat_structs.h"

using namespace fattest;

namespace {

// Formats devices as FAT32 and checks the result from two sides: raw boot sector bytes and a mount
// by the project's own driver, and fsck.fat and the mtools on real image files. In-memory devices
// behind a write counter cover the size limits and show that a refused format writes nothing.
// Devices on image files live in inner scopes, so they are released before an external tool opens
// the image.
TEST(FatFormat, Fat32PassesFsckAndMinfoAgreesAndTakesFiles) {
  Image img("f");
  const u64 sectors = 600000;  // 8 sectors per cluster
  ASSERT_TRUE(img.create(sectors * 512));
  {
    Ref<BlockDev> dev = openDev(img.path, true);
    // The label has twelve characters, one more than the 11-byte field holds, so the checks below
    // expect it cut to "TWELVE CHAR".
    ASSERT_TRUE(FAT32FileSystem::format(dev, S("TWELVE CHARS"), true, 0xFFFFFFFF));
  }
  std::string out;
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  std::string info = img.minfo();
  EXPECT_EQ(minfoValue(info, "cluster size"), "8");
  EXPECT_EQ(minfoValue(info, "reserved (boot) sectors"), "32");
  EXPECT_EQ(minfoValue(info, "big size"), std::to_string(sectors));
  EXPECT_EQ(minfoValue(info, "disk label="), "\"TWELVE");
  // A FAT sector holds 128 entries and so maps 8 * 128 = 1024 data sectors; with itself that makes
  // 1025. Rounded up, (600000 - 32) / 1025 gives 586 sectors.
  u64 spf = (sectors - 32 + 8 * 128) / (8 * 128 + 1);
  EXPECT_EQ(minfoValue(info, "Big fatlen"), std::to_string(spf));
  {
    Ref<BlockDev> dev = openDev(img.path, true);
    std::vector<u8> s0(512), s6(512);
    ASSERT_EQ(dev->read(0, 1, s0.data()), 1u);
    ASSERT_EQ(dev->read(6, 1, s6.data()), 1u);
    // Sector 6 holds the backup boot sector, which has to match the primary byte for byte.
    EXPECT_EQ(s0, s6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s0.data() + 0x47), 11), "TWELVE CHAR");
    Ref<FATFileSystem> v = FATFileSystem::mount(dev, false);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->getType(), 2);
    EXPECT_STREQ(v->getLabel()->chars(), "TWELVE CHAR");
    // The empty root directory occupies one cluster, and free space is counted in blocks, eight to
    // a cluster.
    EXPECT_EQ(v->getFreeBlocks(), (v->geometry().clusterCount - 1) * 8ull);
    // The second half runs only if the first write fails, for instance because "dir" does not
    // exist yet: it creates the directory and tries again.
    ASSERT_TRUE(writeAll(v, "dir/file.bin", pattern(100000, 5)) ||
                (v->openDir(S("dir"), kFatWritable | kFatCreate) &&
                 writeAll(v, "dir/file.bin", pattern(100000, 5))));
  }
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(img.mcopyOut("dir/file.bin", &got));
  EXPECT_EQ(got, pattern(100000, 5));
}

TEST(FatFormat, ClusterSizeAndRefusalsBySize) {
  struct Row {
    u64 sectors;
    bool force;
    bool ok;
    u32 spc;
  };
  // Rows sit on both sides of a limit: 66599 sectors are refused even when forced and 66600
  // accepted. Without force the limit is 4194304 sectors, which is 2 GiB.
  const Row rows[] = {{66599, true, false, 0},   {66600, true, true, 1},
                      {532480, true, true, 8},   {4194303, false, false, 0},
                      {4194304, false, true, 8}};
  for (const Row& r : rows) {
    Ref<MemBlockDev> mem = MemBlockDev::create(512, r.sectors);
    Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    EXPECT_EQ(FAT32FileSystem::format(dev, S(""), r.force, 0xFFFFFFFF), r.ok) << r.sectors;
    if (!r.ok) {
      // The size must be judged before the first write, or a refusal would already have damaged
      // the device.
      EXPECT_EQ(dev->writeCalls(), 0u) << r.sectors;
      continue;
    }
    std::vector<u8> s0(512);
    ASSERT_EQ(dev->read(0, 1, s0.data()), 1u);
    EXPECT_EQ(s0[0x0D], r.spc) << r.sectors;
    Ref<FATFileSystem> v = FATFileSystem::mount(dev, true);
    ASSERT_TRUE(v) << r.sectors;
    EXPECT_EQ(v->getType(), 2);
  }
}

TEST(FatFormat, LargeSectorDeviceIsRefusedWithoutWriting) {
  Ref<MemBlockDev> mem = MemBlockDev::create(4096, 100000);
  Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
  EXPECT_FALSE(FAT32FileSystem::format(dev, S("X"), true, 0xFFFFFFFF));
  EXPECT_EQ(dev->writeCalls(), 0u);
}

TEST(FatFormat, ShortLabelLeavesZerosInBootAndBlanksInEntry) {
  Ref<MemBlockDev> dev = MemBlockDev::create(512, 100000);
  ASSERT_TRUE(FAT32FileSystem::format(dev, S("ABCDE"), true, 0xFFFFFFFF));
  std::vector<u8> s0(512);
  ASSERT_EQ(dev->read(0, 1, s0.data()), 1u);
  // Five characters fill 0x47 to 0x4B, so the bytes from 0x4C to 0x51 have to be zero.
  for (u32 i = 5; i < 11; ++i) EXPECT_EQ(s0[0x47 + i], 0);
  Ref<FATFileSystem> v = FATFileSystem::mount(dev, true);
  ASSERT_TRUE(v);
  EXPECT_STREQ(v->getLabel()->chars(), "ABCDE");
}

// What the imaging task formats: without a label the boot sectors carry the "no name" label, the
// root holds no label entry, and fsck.fat finds nothing to mend.
TEST(FatFormat, EmptyLabelIsNoNameInBothBootSectors) {
  Image img("n");
  ASSERT_TRUE(img.create(100000ull * 512));
  {
    Ref<BlockDev> dev = openDev(img.path, true);
    ASSERT_TRUE(FAT32FileSystem::format(dev, S(""), true, 0xFFFFFFFF));
    for (u64 sector : {0u, 6u}) {
      std::vector<u8> s(512);
      ASSERT_EQ(dev->read(sector, 1, s.data()), 1u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data() + 0x47), 11), "NO NAME    ")
          << sector;
    }
    Ref<FATFileSystem> v = FATFileSystem::mount(dev, true);
    ASSERT_TRUE(v);
    // The placeholder in the boot sector must not be reported as a label.
    EXPECT_STREQ(v->getLabel()->chars(), "");
  }
  std::string out;
  EXPECT_TRUE(img.fsckClean(&out)) << out;
  EXPECT_EQ(out.find("stored in"), std::string::npos) << out;
}

}  // namespace
