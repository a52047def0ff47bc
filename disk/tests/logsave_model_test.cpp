// logsave's build: reading only, partitions addressed with 32-bit sector numbers.
#include <gtest/gtest.h>

#include <vector>

#include "disk/disk.h"
#include "disk/partition.h"
#include "fixtures.h"

namespace {

// Builds small partition tables in memory devices or image files, lets Disk::create scan them, and
// checks the partitions and areas the disk then lists. The parameter is the block size, so the
// tests of the suite run once per size with the same sector numbers. FaultBlockDev sits between
// device and disk where calls are counted, which shows that a scan writes nothing and how often it
// reads. The order matters: the table has to be on the device before Disk::create, since the
// expectations look at what that scan found.
class Logsave : public ::testing::TestWithParam<unsigned> {
 protected:
};

// Four entries go in but three are expected back: the type 5 container is passed over as an area,
// while the plain partition at 2048 and the logicals at 6144 and 10240 count.
TEST_P(Logsave, ReadsTablesMadeBySfdisk) {
  fx::TempFile img("disk");
  ASSERT_TRUE(fx::makeTable(img.path, 32768,
                            "label: dos\nstart=2048,size=2048,type=83\nstart=4096,size=12288,type=5\n"
                            "start=6144,size=1024,type=7\nstart=10240,size=2048,type=b\n"));
  Ref<FaultBlockDev> f = FaultBlockDev::create(fx::openAs(img.path, GetParam(), false));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(f), S("USB0"));
  ASSERT_TRUE(disk);
  // Checked right after the scan, so a count above zero could only come from Disk::create itself.
  EXPECT_EQ(f->writeCalls(), 0u);
  auto sf = fx::sfdiskJson(img.path);
  u32 listed = 0;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p->isArea()) continue;
    bool found = false;
    // Start, size and type have to agree in one and the same sfdisk entry; matching them
    // separately would let values of different partitions pass as one.
    for (auto& s : sf) found = found || (s.start == p->start() && s.size == p->sectorCount() && s.type == p->entry().type);
    EXPECT_TRUE(found) << p->start();
    ++listed;
  }
  EXPECT_EQ(listed, 3u);
}

TEST_P(Logsave, EntriesReachingPastTheEndAreLeftOut) {
  Ref<MemBlockDev> d = MemBlockDev::create(GetParam(), 8192);
  // On 8192 sectors the first entry ends at 2048 + 2048 = 4096 and stays; the second would end at
  // 6144 + 4096 = 10240 and is dropped whole, not shortened.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x83, 2048, 2048)}, {1, fx::entry(0x83, 6144, 4096)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  u32 tables = 0;
  for (u32 i = 0; i < disk->partitionCount(); ++i) tables += !disk->partition(i)->isArea();
  EXPECT_EQ(tables, 1u);
  EXPECT_EQ(disk->partition(0)->start(), 2048u);
}

TEST_P(Logsave, PartitionsBeyond32BitSectorsAreNotAddressed) {
  Ref<MemBlockDev> d = MemBlockDev::create(GetParam(), 0x140000000ull);
  // The first entry ends at 0x800 + 0xFFFFF000 = 0xFFFFF800, just under 2^32. The second would end
  // at 0x100000800, which the device of 0x140000000 sectors could hold, so only the 32-bit limit
  // can rule it out.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x07, 2048, 0xFFFFF000u)}, {1, fx::entry(0x83, 0xFFFFF800u, 0x1000)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  ASSERT_TRUE(disk);
  Ref<Partition> p = disk->partition(0);
  EXPECT_EQ(p->start(), 2048u);
  // Areas are included here, so free space must not be listed past sector 2^32 either.
  for (u32 i = 0; i < disk->partitionCount(); ++i)
    EXPECT_LE(disk->partition(i)->start() + disk->partition(i)->sectorCount(), 0x100000000ull) << i;
}

// Extended chains that lead back to an earlier table, in pairs or longer rings and with
// self-links, are read once each and end the scan; nothing is written.
TEST_P(Logsave, ExtendedChainsThatLoopBackEnd) {
  struct Ring {
    const char* name;
    std::vector<u64> tables;  // EBR sectors in chain order; the last links back to the first
  };
  const Ring rings[] = {{"two", {1000, 2000}}, {"three", {1000, 3000, 2000}}, {"self", {1000}}};
  for (const Ring& r : rings) {
    SCOPED_TRACE(r.name);
    Ref<MemBlockDev> d = MemBlockDev::create(GetParam(), 8192);
    ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x83, 63, 900)}, {1, fx::entry(0x05, 1000, 7000)}}));
    for (size_t i = 0; i < r.tables.size(); ++i) {
      // The modulo closes the ring: "three" links 1000 to 3000, 3000 to 2000 and 2000 back to
      // 1000, and "self" gets its own sector as the next one.
      const u64 next = r.tables[(i + 1) % r.tables.size()];
      // The link is stored relative to the first extended table at 1000, so 3000 is written as
      // 2000 and the way back to 1000 as 0. The data entry counts from its own table instead: 63
      // in the table at 2000 means sector 2063.
      ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), r.tables[i],
                                 {{0, fx::entry(0x83, 63, 500)}, {1, fx::entry(0x05, static_cast<u32>(next - 1000), 1000)}}));
    }
    Ref<FaultBlockDev> f = FaultBlockDev::create(Ref<BlockDev>(d));
    Ref<Disk> disk = Disk::create(Ref<BlockDev>(f), S("USBEHCI0BD10"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(f->writeCalls(), 0u);
    // One read for each extended table plus two more, which must cover sector 0; going round the
    // ring again would exceed this, for example 4 for "two".
    EXPECT_LE(f->readCalls(), r.tables.size() + 2);
    u32 logical = 0;
    for (u32 i = 0; i < disk->partitionCount(); ++i) logical += disk->partition(i)->isLogical();
    // Each table holds one data entry, so a table taken twice or missed would change this count.
    EXPECT_EQ(logical, r.tables.size());
  }
}

// What the log-saving tool looks at: the first entry that is not an area is the partition it
// probes, even when free space lies ahead of it.
TEST_P(Logsave, AFreeAreaAheadOfTheFirstPartitionIsAnAreaOfItsOwn) {
  Ref<MemBlockDev> d = MemBlockDev::create(GetParam(), 16384);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x0C, 2048, 8192)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("USBEHCI0BD10"));
  ASSERT_TRUE(disk);
  bool freeAhead = false;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    // All three conditions must hold for the same entry; the free area is expected from sector 63,
    // not from sector 0.
    freeAhead = freeAhead || (p->isFreeSpace() && p->entry().type == mbr::kTypeFree && p->start() == 63);
  }
  EXPECT_TRUE(freeAhead);
  Ref<Partition> first;
  // The loop stops as soon as first is set, so a later partition cannot replace it.
  for (u32 i = 0; i < disk->partitionCount() && !first; ++i)
    if (!disk->partition(i)->isArea()) first = disk->partition(i);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start(), 2048u);
  // The device is plain memory, so the bus can only come from the name handed to create.
  EXPECT_EQ(disk->deviceType(), static_cast<u32>(kBusUsb));
}

// No table is written to the device, so the scan finds no signature and must still give one entry
// for callers to work with.
TEST_P(Logsave, WithoutASignatureTheWholeDiskIsOneArea) {
  Ref<MemBlockDev> d = MemBlockDev::create(GetParam(), 4096);
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("USBEHCI0BD10"));
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->partitionCount(), 1u);
  EXPECT_EQ(disk->partition(0)->entry().type, mbr::kTypeWholeDisk);
  EXPECT_TRUE(disk->partition(0)->isArea());
}

TEST_P(Logsave, PartitionTransfersStopAtTheirEnd) {
  Ref<MemBlockDev> d = MemBlockDev::create(GetParam(), 4096);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x06, 1000, 100)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  // The free space ahead of sector 1000 may be listed first, so the partition is taken from
  // whichever of the first two entries is not an area.
  Ref<Partition> p = disk->partition(0)->isArea() ? disk->partition(1) : disk->partition(0);
  ASSERT_EQ(p->start(), 1000u);
  std::vector<u8> buf(10 * GetParam(), 0x5A);
  // The partition has sectors 0 to 99, so a write of 10 from 95 is cut to the 5 that fit, and one
  // from 100 transfers nothing.
  EXPECT_EQ(p->write(95, 10, buf.data()), 5u);
  EXPECT_EQ(p->write(100, 1, buf.data()), 0u);
  // Cut to 32 bits this start would become 0 and the read would succeed, so the range check has to
  // use the full 64-bit value.
  EXPECT_EQ(p->read(0x100000000ull, 1, buf.data()), 0u);
  std::vector<u8> back(GetParam());
  // Sector 1100 is the first behind the partition (1000 + 100); it must still be zero and not hold
  // 0x5A from the shortened write.
  ASSERT_EQ(d->read(1100, 1, back.data()), 1u);
  EXPECT_EQ(back[0], 0);
}

// Both ways to a disk are covered: by a device name that cannot be opened, and by a device
// reference that is null.
TEST(LogsaveDisk, NullWithoutDevice) {
  EXPECT_FALSE(Disk::create(S("USBEHCI0BDFF0")));
  EXPECT_FALSE(Disk::create(Ref<BlockDev>(), S("SCSI0")));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Logsave, ::testing::Values(512u, 4096u));

}  // namespace
