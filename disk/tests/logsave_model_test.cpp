// logsave's build: reading only, partitions addressed with 32-bit sector numbers.
#include <gtest/gtest.h>

#include "disk/disk.h"
#include "disk/partition.h"
#include "fixtures.h"

namespace {

class Logsave : public ::testing::TestWithParam<unsigned> {
 protected:
};

TEST_P(Logsave, ReadsTablesMadeBySfdisk) {
  fx::TempFile img("disk");
  ASSERT_TRUE(fx::makeTable(img.path, 32768,
                            "label: dos\nstart=2048,size=2048,type=83\nstart=4096,size=12288,type=5\n"
                            "start=6144,size=1024,type=7\nstart=10240,size=2048,type=b\n"));
  Ref<FaultBlockDev> f = FaultBlockDev::create(fx::openAs(img.path, GetParam(), false));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(f), S("USB0"));
  ASSERT_TRUE(disk);
  EXPECT_EQ(f->writeCalls(), 0u);
  auto sf = fx::sfdiskJson(img.path);
  u32 listed = 0;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p->isArea()) continue;
    bool found = false;
    for (auto& s : sf) found = found || (s.start == p->start() && s.size == p->sectorCount() && s.type == p->entry().type);
    EXPECT_TRUE(found) << p->start();
    ++listed;
  }
  EXPECT_EQ(listed, 3u);
}

TEST_P(Logsave, EntriesReachingPastTheEndAreLeftOut) {
  Ref<MemBlockDev> d = MemBlockDev::create(GetParam(), 8192);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x83, 2048, 2048)}, {1, fx::entry(0x83, 6144, 4096)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  u32 tables = 0;
  for (u32 i = 0; i < disk->partitionCount(); ++i) tables += !disk->partition(i)->isArea();
  EXPECT_EQ(tables, 1u);
  EXPECT_EQ(disk->partition(0)->start(), 2048u);
}

TEST_P(Logsave, PartitionsBeyond32BitSectorsAreNotAddressed) {
  Ref<MemBlockDev> d = MemBlockDev::create(GetParam(), 0x140000000ull);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x07, 2048, 0xFFFFF000u)}, {1, fx::entry(0x83, 0xFFFFF800u, 0x1000)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  ASSERT_TRUE(disk);
  Ref<Partition> p = disk->partition(0);
  EXPECT_EQ(p->start(), 2048u);
  for (u32 i = 0; i < disk->partitionCount(); ++i)
    EXPECT_LE(disk->partition(i)->start() + disk->partition(i)->sectorCount(), 0x100000000ull) << i;
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Logsave, ::testing::Values(512u, 4096u));

}  // namespace
