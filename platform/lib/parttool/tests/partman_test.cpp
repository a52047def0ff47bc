/*
 * Adds partitions one by one, checks each placement as it is made, then commits and compares the
 * table with what sfdisk reads from the image. Layouts run on file-backed devices with 512-byte
 * and 4096-byte sectors, the latter copied to a 512-byte image first. The plain tests at the end
 * use in-memory devices for refused requests, the 32-bit sector limit and a failing read.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "parttool/PartMan.h"

namespace {

struct Ask {
  u64 size;
  u8 type;
  bool primary;
  bool active;
};

struct LayoutCase {
  const char* name;
  u64 sectors;  // of 512 bytes
  u64 bootSectors;
  std::vector<Ask> asks;
};

// With 63-sector tracks, the first 8000 sectors from 63 end at 8062, so the second partition
// starts at 8064, which is 128 * 63. Behind the 10000 sectors from 2048, the first logical's
// record goes to 12096 and its data to 12159. Every layout begins with a primary, and only that
// first one is ever active; checks in the test depend on both.
const LayoutCase kLayouts[] = {
    {"SmallPrimaries", 32768, 63, {{8000, 0x0C, true, true}, {8000, 0x07, true, false}}},
    {"PrimaryThenLogicals", 65536, 2048, {{10000, 0x07, true, true}, {5000, 0x0B, false, false}, {7000, 0x83, false, false}}},
    {"LogicalsThenPrimary", 262144, 63,
     {{20000, 0x0C, true, false}, {30000, 0x07, false, false}, {30000, 0x83, false, false}, {40000, 0x0B, false, false},
      {50000, 0x06, true, false}}},
    {"FourPrimaries", 2097152, 63,
     {{100000, 0x07, true, true}, {100000, 0x07, true, false}, {100000, 0x83, true, false}, {100000, 0x0C, true, false}}},
};

struct Param {
  unsigned blockSize;
  const LayoutCase* layout;
};
class Layout : public ::testing::TestWithParam<Param> {};

TEST_P(Layout, LaysOutInSourceOrderAndSfdiskAgrees) {
  const LayoutCase& c = *GetParam().layout;
  const u32 bs = GetParam().blockSize;
  fx::TempFile img("target"), dump("dump");
  // The sector count is the same for both block sizes, so the file is eight times as long with
  // 4096-byte sectors.
  ASSERT_TRUE(fx::run("/usr/bin/truncate -s " + std::to_string(c.sectors * bs) + " " + fx::shq(img.path)));
  Ref<FileBlockDev> dev = FileBlockDev::create(S(img.path.c_str()), true, bs);
  ASSERT_TRUE(dev);
  std::vector<u8> boot(bs, 0);
  // Marker bytes in the boot code area, ahead of the partition table, which commit has to leave
  // alone.
  boot[0] = 0xEB;
  boot[100] = 0x42;
  ASSERT_EQ(dev->write(0, 1, boot.data()), 1u);
  Ref<PartMan> m = PartMan::create(Ref<BlockDev>(dev), c.bootSectors, 63, 255);
  ASSERT_TRUE(m);
  u64 lastEnd = 0;
  for (const Ask& a : c.asks) {
    ASSERT_GE(m->maxSize(a.primary), a.size);
    ASSERT_TRUE(m->addPartition(a.size, a.type, a.primary, a.active));
    u64 start, size;
    ASSERT_TRUE(m->partition(m->partitionCount() - 1, &start, &size));
    EXPECT_EQ(size, a.size);
    EXPECT_GT(start, lastEnd);
    // The first partition is exempt because it starts right behind the boot area, which need not
    // be a track boundary: 2048 is 32 tracks and 32 sectors. Logical data passes as well, lying
    // exactly one track behind an aligned record.
    if (lastEnd) {
      EXPECT_EQ(start % 63, 0u) << "on a track boundary";
    }
    lastEnd = start + size - 1;
  }
  EXPECT_EQ(m->partitionCount(), c.asks.size());
  ASSERT_TRUE(m->commit());
  std::vector<u64> tables = {0};
  for (u32 i = 0; i < m->partitionCount(); ++i) {
    u64 start, size;
    // Only logical partitions have a record, one 63-sector track before their data.
    if (m->partition(i, &start, &size) && !c.asks[i].primary) tables.push_back(start - 63);
  }
  std::string table = img.path;
  if (bs != 512) {
    ASSERT_TRUE(fx::dumpTo512(Ref<BlockDev>(dev), dump.path, tables));
    table = dump.path;
  }
  EXPECT_TRUE(fx::sfdiskVerify(table));
  auto sf = fx::sfdiskJson(table);
  std::vector<fx::SfPart> data;
  for (auto& p : sf)
    if (!mbr::isExtendedType(p.type)) data.push_back(p);
  // A primary placed behind logicals has a lower number than they do, so the list is put back into
  // disk order to match the requests.
  std::sort(data.begin(), data.end(), [](auto& a, auto& b) { return a.start < b.start; });
  ASSERT_EQ(data.size(), c.asks.size()) << fx::capture("/usr/sbin/sfdisk -d " + fx::shq(table));
  for (size_t i = 0; i < data.size(); ++i) {
    u64 start, size;
    ASSERT_TRUE(m->partition(static_cast<u32>(i), &start, &size));
    EXPECT_EQ(data[i].start, start) << i;
    EXPECT_EQ(data[i].size, c.asks[i].size) << i;
    EXPECT_EQ(data[i].type, c.asks[i].type) << i;
    EXPECT_EQ(data[i].nr <= 4, c.asks[i].primary) << i;
  }
  // Holds because the first request is a primary; a logical one would start a track later, behind
  // its record.
  EXPECT_EQ(data[0].start, c.bootSectors) << "the first partition follows the boot area";
  std::vector<u8> back(bs);
  ASSERT_EQ(dev->read(0, 1, back.data()), 1u);
  EXPECT_EQ(back[100], 0x42) << "the boot code is kept";
  std::string dumped = fx::capture("/usr/sbin/sfdisk -d " + fx::shq(table));
  // Searching the whole dump is enough, since no partition after the first is marked active.
  EXPECT_EQ(dumped.find("bootable") != std::string::npos, c.asks[0].active) << dumped;
}

// The parameters point into kLayouts, which lives as long as the program, so the pointers stay
// valid after this returns.
std::vector<Param> params() {
  std::vector<Param> v;
  for (unsigned bs : {512u, 4096u})
    for (const LayoutCase& c : kLayouts) v.push_back({bs, &c});
  return v;
}
// Gives each run a unique readable name, such as SmallPrimaries_4096; the names in the table may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Disks, Layout, ::testing::ValuesIn(params()), [](const auto& info) {
  return std::string(info.param.layout->name) + "_" + std::to_string(info.param.blockSize);
});

TEST(PartMan, RefusesWhatDoesNotFit) {
  Ref<MemBlockDev> d = MemBlockDev::create(512, 100000);
  EXPECT_FALSE(PartMan::create(nullptr, 63, 63, 255));
  EXPECT_FALSE(PartMan::create(Ref<BlockDev>(d), 63, 0, 255));
  // A boot area as large as the device leaves no sector for a partition.
  EXPECT_FALSE(PartMan::create(Ref<BlockDev>(d), 100000, 63, 255));
  Ref<PartMan> m = PartMan::create(Ref<BlockDev>(d), 63, 63, 255);
  EXPECT_EQ(m->maxSize(true), 100000u - 63);
  EXPECT_FALSE(m->addPartition(100000, 0x07, true, false));
  EXPECT_FALSE(m->addPartition(1000, 0x05, true, false)) << "extended partitions are the manager's own";
  EXPECT_FALSE(m->addPartition(1000, 0x00, true, false));
  ASSERT_TRUE(m->addPartition(1000, 0x07, true, false));
  // The first logical takes one of the four slots for the extended partition, so with it only
  // three primaries fit.
  ASSERT_TRUE(m->addPartition(1000, 0x07, false, false));
  ASSERT_TRUE(m->addPartition(1000, 0x07, true, false));
  EXPECT_EQ(m->maxSize(false), 0u) << "the extended partition was closed by the primary behind it";
  ASSERT_TRUE(m->addPartition(1000, 0x07, true, false));
  EXPECT_EQ(m->maxSize(true), 0u) << "the four slots are used";
  EXPECT_FALSE(m->addPartition(10, 0x07, true, false));
  u64 s, n;
  EXPECT_FALSE(m->partition(4, &s, &n));
  EXPECT_EQ(m->partitionCount(), 4u);
}

TEST(PartMan, LargeDisksStopAt32BitSectors) {
  Ref<MemBlockDev> d = MemBlockDev::create(512, 0x180000000ull);
  Ref<PartMan> m = PartMan::create(Ref<BlockDev>(d), 2048, 63, 255);
  // The last sector of this partition is 0xFFFFFFFF. The next start would be 2^32 or higher, so no
  // more room is reported although a third of the disk is still free.
  EXPECT_EQ(m->maxSize(true), 0x100000000ull - 2048);
  ASSERT_TRUE(m->addPartition(m->maxSize(true), 0x07, true, false));
  EXPECT_EQ(m->maxSize(true), 0u);
  ASSERT_TRUE(m->commit());
}

TEST(PartMan, AFailedReadOfSectorZeroWritesNoTable) {
  Ref<MemBlockDev> d = MemBlockDev::create(512, 100000);
  Ref<FaultBlockDev> f = FaultBlockDev::create(Ref<BlockDev>(d));
  Ref<PartMan> m = PartMan::create(Ref<BlockDev>(f), 63, 63, 255);
  // A primary only, because commit writes the records of logical partitions before it reads sector
  // 0, and those writes would be counted below.
  ASSERT_TRUE(m->addPartition(1000, 0x07, true, false));
  f->addRule(FaultBlockDev::kFailRead, 0, 0);
  EXPECT_FALSE(m->commit());
  EXPECT_EQ(f->writeCalls(), 0u);
}

}  // namespace
