// The engine's build: extended entries listed, no areas, English type names, the 1023-cylinder
// cap, and table editing of logical partitions on chains of one and two extended boot records.
#include <gtest/gtest.h>

#include "disk/disk.h"
#include "disk/partition.h"
#include "fixtures.h"

namespace {

// The arrange tests pass kSectors - 1, so 32767 is the end they ask the engine to fill up to.
constexpr u64 kSectors = 32768;

class Engine : public fx::SfdiskDisk {
 protected:
  // device() sets the fault member before Disk::create reads the table, so a test can reset the
  // counters or add read failures once the disk is open.
  Ref<Disk> open(const std::string& script) { return Disk::create(device(script, kSectors), S("SCSI0")); }
};

// The extended partition covers 4096 to 12287 and holds one logical partition at 6144, so the
// chain has a single extended boot record.
const char* kOneEbr = "label: dos\nstart=2048,size=2048,type=83\nstart=4096,size=8192,type=f\nstart=6144,size=1024,type=7\n";
// Here the extended partition covers 4096 to 16383 with logical partitions at 6144 and 10240, so
// the first extended boot record carries a link to a second.
const char* kTwoEbrs =
    "label: dos\nstart=2048,size=2048,type=83\nstart=4096,size=12288,type=5\nstart=6144,size=1024,type=7\n"
    "start=10240,size=2048,type=b\n";
// Three primaries and the extended partition fill all four slots of sector 0, so a partition can
// be added only as a logical one. The sole logical ends at 11263, inside the extended range of
// 8192 to 16383.
const char* kFullMbrOneEbr =
    "label: dos\nstart=2048,size=2048,type=83\nstart=4096,size=2048,type=83\nstart=6144,size=2048,type=83\n"
    "start=8192,size=8192,type=5\nstart=10240,size=1024,type=83\n";
// The same full table, but with the Linux extended type 85 and two logical partitions, at 10240
// and 14336. It shows that this type code is followed like types 5 and f.
const char* kFullMbrTwoEbrs =
    "label: dos\nstart=2048,size=2048,type=83\nstart=4096,size=2048,type=83\nstart=6144,size=2048,type=83\n"
    "start=8192,size=8192,type=85\nstart=10240,size=1024,type=83\nstart=14336,size=1024,type=7\n";

TEST_P(Engine, ListsPrimaryExtendedThenLogicalAndNoAreas) {
  Ref<Disk> disk = open(kTwoEbrs);
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->partitionCount(), 4u);
  EXPECT_TRUE(disk->partition(0)->isPrimary());
  EXPECT_TRUE(disk->partition(1)->isExtended());
  EXPECT_EQ(disk->partition(1)->number(), 1u);
  // Numbers count from 0: slots take 0 to 3 and logical partitions start at 4, which sfdisk calls
  // 5. The list index (2) and the number (4) therefore differ as soon as a slot is empty.
  EXPECT_EQ(disk->partition(2)->number(), 4u);
  EXPECT_EQ(disk->partition(3)->number(), 5u);
  EXPECT_EQ(disk->partition(3)->start(), 10240u);
  // The lookup matches a partition's first sector only. Sector 6145 lies inside the same partition
  // and still finds nothing.
  EXPECT_TRUE(disk->partitionAtSector(6144) == disk->partition(2));
  EXPECT_FALSE(disk->partitionAtSector(6145));
  EXPECT_STREQ(disk->partition(0)->typeName()->chars(), "Linux primary partition");
  EXPECT_STREQ(disk->partition(2)->typeName()->chars(), "HPFS/NTFS logcial partition");
  EXPECT_STREQ(disk->partition(1)->typeName()->chars(), "DOS Extended");
  // The scan builds the list anew instead of appending to it: 4 entries become 5, not 9.
  disk->scanPartitions(true);
  EXPECT_EQ(disk->partitionCount(), 5u) << "the link entry of the first EBR is listed too";
}

// The first disk has no table at all. The second has a signed sector with four empty slots, so a
// signature alone must not produce an entry either.
TEST_P(Engine, UnpartitionedAndEmptyTablesListNothing) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs(), 4096);
  EXPECT_EQ(Disk::create(Ref<BlockDev>(d), S("SCSI0"))->partitionCount(), 0u);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {}));
  EXPECT_EQ(Disk::create(Ref<BlockDev>(d), S("SCSI0"))->partitionCount(), 0u);
}

TEST_P(Engine, UnknownTypesAndModifiedEntriesAreNamed) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs(), 8192);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x9A, 2048, 1000)}}));
  // An unknown type code is shown in hex. The entry's CHS bytes are all zero here, yet on a SCSI
  // disk the name carries no modified mark.
  EXPECT_STREQ(Disk::create(Ref<BlockDev>(d), S("SCSI0"))->partition(0)->typeName()->chars(),
               "Partition type: 9Ah primary partition");
  // On IDE disks, CHS bytes that fit no translation mark the entry modified.
  Ref<Disk> ide = Disk::create(Ref<BlockDev>(d), S("IDE0"));
  // fx::entry leaves the CHS bytes zero, and sector 0 does not exist in CHS, where sectors count
  // from 1. The same table that passed as SCSI0 is therefore flagged as IDE0, and the name gains a
  // leading "!".
  EXPECT_TRUE(ide->partition(0)->isModified());
  EXPECT_STREQ(ide->partition(0)->typeName()->chars(), "!Partition type: 9Ah primary partition");
}

TEST_P(Engine, EntriesThisSystemWritesPassItsOwnCheck) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs(), 20000);
  u8 id[512] = {};
  // Words 1, 3 and 6 of the ATA identify data are cylinders, heads and sectors per track, so the
  // disk reports a geometry of 1000/16/63.
  le::put16(id + 2, 1000);
  le::put16(id + 6, 16);
  le::put16(id + 12, 63);
  d->setIdentify(id);
  // With 16 heads and 63 sectors a cylinder has 1008 sectors. The partition runs from sector 63
  // (C0/H1/S1) to 1007 (C0/H15/S63), exactly to the end of cylinder 0.
  MbrEntry e = fx::entry(0x83, 63, 1008 - 63);
  mbr::encodeChs(63, 16, 63, false, e.startChs);
  mbr::encodeChs(1007, 16, 63, false, e.endChs);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, e}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("IDE0"));
  ASSERT_EQ(disk->partitionCount(), 1u);
  EXPECT_FALSE(disk->partition(0)->isModified()) << "start at C0/H1/S1 fits 16 heads, 63 sectors";
  // Sector 5000 is four cylinders of 1008 plus 968, which is 15 tracks of 63 plus 23. The new end
  // thus falls inside a track, and its CHS must still pass the check without any alignment.
  ASSERT_TRUE(disk->resizePartition(0, 5000));
  ASSERT_TRUE(disk->createPartition(0));
  // Scanning again makes the check judge the entries as stored in the table, not the objects the
  // edits worked on.
  disk->scanPartitions(false);
  ASSERT_EQ(disk->partitionCount(), 2u);
  for (u32 i = 0; i < 2; ++i) EXPECT_FALSE(disk->partition(i)->isModified()) << i;
  ASSERT_TRUE(disk->rewriteChs(0, 16, 63));
  disk->scanPartitions(false);
  for (u32 i = 0; i < 2; ++i) EXPECT_FALSE(disk->partition(i)->isModified()) << i;
}

TEST_P(Engine, SetChsCapsAtCylinder1023) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs(), 17000000);
  // 255 heads of 63 sectors make 16065 sectors per cylinder, and 16450560 / 16065 is exactly 1024:
  // the first sector that the 10-bit cylinder field cannot express.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x83, 16450560, 1000)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  Ref<Partition> p = disk->partition(0);
  p->setChs(0, 255, 63, 0);
  MbrEntry got = p->entry();
  // The bytes are head, then sector with cylinder bits 8 and 9 on top, then the low cylinder byte.
  // The capped triple is head 254, sector 63, cylinder 1023, that is FE FF FF.
  EXPECT_EQ(got.startChs[0], 254);
  EXPECT_EQ(got.startChs[1], 63 | 0xC0);
  EXPECT_EQ(got.startChs[2], 0xFF);
}

TEST_P(Engine, ArrangeGrowsALogicalPartitionOnChainsOfOneAndTwo) {
  for (const char* script : {kOneEbr, kTwoEbrs}) {
    Ref<Disk> disk = open(script);
    ASSERT_TRUE(disk);
    // sfdisk's reading before the edit is the reference, so the loop below can show that nothing
    // but the extended and the last logical partition changed.
    auto before = fx::sfdiskJson(table());
    ASSERT_TRUE(disk->arrangePartitions(false, kSectors - 1));
    auto sf = fx::sfdiskJson(table());
    ASSERT_EQ(sf.size(), before.size());
    // The size is the end less the start, 32767 - 4096 = 28671. The extended partition has to grow
    // with its logical one, or the logical would stick out of it.
    EXPECT_EQ(sf[1].size, kSectors - 1 - 4096) << "the extended partition reaches the new end";
    EXPECT_EQ(sf.back().start, before.back().start);
    // That gives 26623 sectors for the logical at 6144 and 22527 for the one at 10240.
    EXPECT_EQ(sf.back().size, kSectors - 1 - before.back().start);
    for (size_t i = 0; i + 1 < sf.size(); ++i)
      if (i != 1) {
        EXPECT_EQ(sf[i].start, before[i].start);
        EXPECT_EQ(sf[i].size, before[i].size);
      }
    EXPECT_TRUE(fx::sfdiskVerify(table()));
    EXPECT_EQ(disk->partitionCount(), before.size()) << "rescanned";
  }
}

TEST_P(Engine, ArrangeAddsALogicalPartitionBehindTheLastOne) {
  for (const char* script : {kFullMbrOneEbr, kFullMbrTwoEbrs}) {
    Ref<Disk> disk = open(script);
    ASSERT_TRUE(disk);
    auto before = fx::sfdiskJson(table());
    // With true the call adds a partition in the room behind the last one; with false it stretches
    // the last one.
    ASSERT_TRUE(disk->arrangePartitions(true, kSectors - 1));
    auto sf = fx::sfdiskJson(table());
    ASSERT_EQ(sf.size(), before.size() + 1) << fx::capture("/usr/sbin/sfdisk -d " + fx::shq(table()));
    const fx::SfPart& last = before.back();
    const fx::SfPart& added = sf.back();
    EXPECT_EQ(added.nr, last.nr + 1);
    EXPECT_EQ(added.type, 0x0Eu);
    // The gap of 32 sectors leaves space for the new extended boot record. With one record the
    // last logical ends before 11264, so the new one starts at 11296; with two it is 15360 and
    // 15392.
    EXPECT_EQ(added.start, last.start + last.size + 32);
    // Up to the extended partition's last sector, by the count convention.
    EXPECT_EQ(added.size, kSectors - 2 - added.start);
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(sf[i].start, before[i].start) << i;
      // Index 3 is the extended partition: its start must stay, but its size has to grow to take
      // in the new logical.
      if (i != 3) {
        EXPECT_EQ(sf[i].size, before[i].size) << i;
      }
    }
    EXPECT_TRUE(fx::sfdiskVerify(table()));
    // partx reads the chain with its own code, a second opinion besides sfdisk.
    std::string px = fx::capture("/usr/bin/partx -s -g -o START,SECTORS " + fx::shq(table()));
    EXPECT_NE(px.find(std::to_string(added.start)), std::string::npos) << px;
  }
}

TEST_P(Engine, ANewExtendedBootRecordIsNeverPutOverData) {
  Ref<Disk> disk = open(kTwoEbrs);
  ASSERT_TRUE(disk);
  // This scan also lists link entries, so the one that points at the second extended boot record
  // is in the list when createPartition(1) runs.
  disk->scanPartitions(true);
  fault->resetCounters();
  // The last link points at the second EBR, where a logical partition's table already is: the
  // sector is no data, but the new logical would overlap the existing one.
  EXPECT_FALSE(disk->createPartition(1));
  EXPECT_EQ(fault->writeCalls(), 0u);
}

TEST_P(Engine, FailedReadsOfTableSectorsAreNeverWrittenBack) {
  Ref<Disk> disk = open(kFullMbrTwoEbrs);
  ASSERT_TRUE(disk);
  fault->resetCounters();
  // The rule comes after the disk was opened, so the partition list is complete and only the reads
  // made during the edits fail. A buffer that was never filled must not reach the disk as a table.
  fault->addRule(FaultBlockDev::kFailRead, 0, kSectors);
  EXPECT_FALSE(disk->arrangePartitions(true, kSectors - 1));
  EXPECT_FALSE(disk->arrangePartitions(false, kSectors - 1));
  EXPECT_EQ(fault->writeCalls(), 0u);
}

// An extended entry that points at a listed primary's boot sector: the boot sector carries the
// table signature and bytes that read as entries, but it is data, never a table.
TEST_P(Engine, ALinkIntoAPrimaryIsNeitherFollowedNorWritten) {
  // The memory device is kept apart from the fault device in front of it, so the final comparison
  // reads what is really stored.
  Ref<MemBlockDev> mem = MemBlockDev::create(bs(), 16384);
  Ref<FaultBlockDev> d = FaultBlockDev::create(mem);
  // Both slots start at 2048: a FAT32 primary of 4096 sectors and an extended entry of 8192.
  // Following the second would mean reading the primary's boot sector as a table.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0,
                             {{0, fx::entry(0x0C, 2048, 4096)}, {1, fx::entry(0x05, 2048, 8192)}}));
  // If this sector were taken for an extended boot record, its first entry would give a logical
  // partition at 2048 + 100 = 2148.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 2048,
                             {{0, fx::entry(0x83, 100, 1000)}, {1, fx::entry(0x05, 3000, 1000)}}));
  std::vector<u8> boot(bs()), after(bs());
  ASSERT_EQ(d->read(2048, 1, boot.data()), 1u);
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  ASSERT_TRUE(disk);
  for (u32 i = 0; i < disk->partitionCount(); ++i) EXPECT_FALSE(disk->partition(i)->isLogical()) << i;
  ASSERT_EQ(disk->rejectedCount(), 1u);
  EXPECT_EQ(disk->rejected(0).start, 2048u);
  EXPECT_EQ(disk->rejected(0).tableSector, 0u);
  EXPECT_EQ(disk->rejected(0).slot, 1u);
  d->resetCounters();
  (void)disk->arrangePartitions(true, 16383);
  (void)disk->arrangePartitions(false, 16383);
  ASSERT_EQ(mem->read(2048, 1, after.data()), 1u);
  EXPECT_EQ(after, boot) << "the primary's boot sector was written as a table";
}

// Entries the scan leaves out are reported with their place, so a copy can keep what they name.
TEST_P(Engine, RejectedEntriesAreReportedWithTheirPlace) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs(), 16384);
  // Slot 0 has status 0x01, which is neither 0x00 nor 0x80. Slot 2 (6000 to 7999) lies inside slot
  // 1 (4096 to 8191). Slot 3 is refused because its first table sector lacks the signature.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0,
                             {{0, fx::entry(0x83, 2048, 2048, 0x01)},
                              {1, fx::entry(0x07, 4096, 4096)},
                              {2, fx::entry(0x0C, 6000, 2000)},
                              {3, fx::entry(0x05, 10240, 4096)}}));
  // The extended entry's first EBR has no signature.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 10240, {{0, fx::entry(0x83, 2048, 1024)}}, false));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  ASSERT_TRUE(disk);
  std::vector<std::pair<u64, u32>> got;
  for (u32 i = 0; i < disk->rejectedCount(); ++i) got.push_back({disk->rejected(i).start, disk->rejected(i).slot});
  // Slot 1 is missing from the expected list because it is the one valid entry; the others are
  // reported in slot order.
  EXPECT_EQ(got, (std::vector<std::pair<u64, u32>>{{2048, 0}, {6000, 2}, {10240, 3}}));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Engine, ::testing::Values(512u, 4096u));

}  // namespace
