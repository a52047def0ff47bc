// Table and boot-sector editing in the interactive program's build (primary partitions), judged by
// sfdisk, file, minfo, fsck.fat and ntfsfix; failed reads are never written back.
#include <gtest/gtest.h>

#include "disk/disk.h"
#include "disk/partition.h"
#include "fixtures.h"

namespace {

constexpr u64 kSectors = 16384;

class Edit : public fx::SfdiskDisk {
 protected:
  Ref<Disk> open(const std::string& script) { return Disk::create(device(script, kSectors), S("SCSI0")); }
};

// The partitions cover 2048-4095 and 8192-12287, leaving three gaps: in front, between them, and
// from 12288 on. The list holds the partitions first and the free areas after them, so index 1 is
// the partition at 8192.
const char* kTwoPrimaries = "label: dos\nstart=2048,size=2048,type=83\nstart=8192,size=4096,type=c\n";
// All four slots are taken, yet the sectors from 10240 on are free, so an added partition fails
// for want of a slot and not of space.
const char* kFourPrimaries =
    "label: dos\nstart=2048,size=2048,type=83\nstart=4096,size=2048,type=83\nstart=6144,size=2048,type=83\n"
    "start=8192,size=2048,type=83\n";

TEST_P(Edit, RewriteChsGivesTheBytesSfdiskWrote) {
  Ref<Disk> disk = open(kTwoPrimaries);
  ASSERT_TRUE(disk);
  std::vector<u8> orig(bs()), cleared(bs());
  ASSERT_EQ(fault->read(0, 1, orig.data()), 1u);
  cleared = orig;
  // Entries are 16 bytes each from offset 446. The start triple is at bytes 1-3 and the end triple
  // at 5-7; the start and size in sectors stay as they are.
  for (u32 s = 0; s < 2; ++s) {
    Mem::fill8(cleared.data() + 446 + 16 * s + 1, 0, 3);
    Mem::fill8(cleared.data() + 446 + 16 * s + 5, 0, 3);
  }
  ASSERT_EQ(fault->write(0, 1, cleared.data()), 1u);
  // Reset after the preparing write, so the count below belongs to rewriteChs alone.
  fault->resetCounters();
  EXPECT_TRUE(disk->rewriteChs(0, 255, 63));
  // Both entries share sector 0 and must go out in a single write.
  EXPECT_EQ(fault->writeCalls(), 1u);
  std::vector<u8> now(bs());
  ASSERT_EQ(fault->read(0, 1, now.data()), 1u);
  EXPECT_TRUE(Mem::equal(now.data(), orig.data(), 512));
  std::string file = fx::capture("/usr/bin/file -s " + fx::shq(table()));
  // Sector 2048 is 32 tracks of 63 plus 32. Counting sectors from 1, that is cylinder 0, head 32,
  // sector 33.
  EXPECT_NE(file.find("start-CHS (0x0,32,33)"), std::string::npos) << file;
  EXPECT_TRUE(fx::sfdiskVerify(table()));
}

TEST_P(Edit, RewriteChsCapsCylindersAndLeavesAreasAlone) {
  Ref<Disk> disk = open("label: dos\n");
  ASSERT_TRUE(disk);
  // An empty table still lists one item in this build, the free area, whose type 0x32 is no entry
  // on the disk.
  ASSERT_EQ(disk->partitionCount(), 1u);
  EXPECT_EQ(disk->partition(0)->entry().type, 0x32);
  EXPECT_TRUE(disk->rewriteChs(0, 255, 63));
  EXPECT_EQ(fault->writeCalls(), 0u) << "an area's made-up entry never reaches slot 0";
  // Heads and sectors per track are divisors in the CHS calculation, so a zero in either is
  // refused.
  EXPECT_FALSE(disk->rewriteChs(0, 0, 63));
  EXPECT_FALSE(disk->rewriteChs(0, 16, 0));
}

// The partition's own CHS: a start beyond cylinder 1023 gives the all-ones triple in this build,
// both in the entry copy (setChs) and in sector 0 (rewriteChs); a start below it its real place.
TEST_P(Edit, SetChsAndRewriteChsWriteTheCappedTriples) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs(), 17000000);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0,
                             {{0, fx::entry(0x83, 63, 1000)}, {1, fx::entry(0x83, 16450560, 1000)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  ASSERT_TRUE(disk);
  ASSERT_GE(disk->partitionCount(), 2u);
  Ref<Partition> low = disk->partition(0), high = disk->partition(1);
  ASSERT_EQ(high->start(), 16450560u);
  // With 16065 sectors per cylinder, 16450560 is the start of cylinder 1024, just past the limit.
  // This build then fills all three bytes, head 255 included.
  high->setChs(0, 255, 63, 0);
  low->setChs(0, 16, 63, 0);
  MbrEntry h = high->entry(), l = low->entry();
  EXPECT_EQ((std::vector<u8>{h.startChs[0], h.startChs[1], h.startChs[2]}), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ((std::vector<u8>{h.endChs[0], h.endChs[1], h.endChs[2]}), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
  // Sector 63 is C0/H1/S1 with 16 heads as well as with 255, so the low partition's start bytes
  // are the same after rewriteChs below.
  EXPECT_EQ((std::vector<u8>{l.startChs[0], l.startChs[1], l.startChs[2]}), (std::vector<u8>{1, 1, 0}));
  // sector 1062 = cylinder 1, head 0, sector 55 with 16 heads and 63 sectors per track
  EXPECT_EQ((std::vector<u8>{l.endChs[0], l.endChs[1], l.endChs[2]}), (std::vector<u8>{0, 55, 1}));
  ASSERT_TRUE(disk->rewriteChs(0, 255, 63));
  std::vector<u8> s0(bs());
  ASSERT_EQ(d->read(0, 1, s0.data()), 1u);
  const u8* e0 = s0.data() + 446;
  const u8* e1 = s0.data() + 446 + 16;
  EXPECT_EQ((std::vector<u8>(e0 + 1, e0 + 4)), (std::vector<u8>{1, 1, 0}));
  EXPECT_EQ((std::vector<u8>(e1 + 1, e1 + 4)), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ((std::vector<u8>(e1 + 5, e1 + 8)), (std::vector<u8>{0xFF, 0xFF, 0xFF}));
  // Only the CHS bytes are capped; the 32-bit start still finds the partition.
  EXPECT_EQ(le::get32(e1 + 8), 16450560u) << "the entry's start is untouched";
}

TEST_P(Edit, ResizeMovesTheEndAndSfdiskAgrees) {
  Ref<Disk> disk = open(kTwoPrimaries);
  ASSERT_TRUE(disk);
  fault->resetCounters();
  // The second argument is the first sector past the new end: 15000 leaves 15000 - 8192 = 6808
  // sectors.
  ASSERT_TRUE(disk->resizePartition(1, 15000));
  EXPECT_EQ(fault->writeCalls(), 1u);
  EXPECT_EQ(disk->partition(1)->sectorCount(), 15000u - 8192u);
  EXPECT_FALSE(disk->partition(1)->isModified());
  auto sf = fx::sfdiskJson(table());
  ASSERT_EQ(sf.size(), 2u);
  EXPECT_EQ(sf[1].start, 8192u);
  EXPECT_EQ(sf[1].size, 15000u - 8192u);
  EXPECT_TRUE(fx::sfdiskVerify(table()));
  // Shrinking works the same way.
  ASSERT_TRUE(disk->resizePartition(1, 9000));
  // The new size is 808 sectors.
  EXPECT_EQ(fx::sfdiskJson(table())[1].size, 9000u - 8192u);
}

TEST_P(Edit, ResizeRefusesOverlapsTheDiskEndAndFailedReads) {
  Ref<Disk> disk = open(kTwoPrimaries);
  ASSERT_TRUE(disk);
  fault->resetCounters();
  // The next partition starts at 8192, below the requested end.
  EXPECT_FALSE(disk->resizePartition(0, 9000)) << "would run into the next partition";
  EXPECT_FALSE(disk->resizePartition(1, kSectors)) << "beyond the disk";
  // An end equal to the start would leave a partition of no sectors.
  EXPECT_FALSE(disk->resizePartition(1, 8192)) << "not above the start";
  // The list has five items, so index 7 names none.
  EXPECT_FALSE(disk->resizePartition(7, 9000));
  // Only sector 0 fails, and only from here on. The list in memory is still good, but each edit
  // has to read the table again and must give up when it can't.
  fault->addRule(FaultBlockDev::kFailRead, 0, 0);
  EXPECT_FALSE(disk->resizePartition(1, 15000));
  EXPECT_FALSE(disk->rewriteChs(0, 255, 63));
  EXPECT_FALSE(disk->createPartition(0));
  EXPECT_EQ(fault->writeCalls(), 0u);
  EXPECT_EQ(disk->partitionCount(), 5u) << "the list (two partitions, three free areas) is unchanged";
}

TEST_P(Edit, CreatePrimaryBehindTheLastOne) {
  Ref<Disk> disk = open(kTwoPrimaries);
  ASSERT_TRUE(disk);
  ASSERT_TRUE(disk->createPartition(0));
  auto sf = fx::sfdiskJson(table());
  ASSERT_EQ(sf.size(), 3u);
  // The last partition ends at 8192 + 4096 = 12288, and the new one follows without a gap.
  EXPECT_EQ(sf[2].start, 12288u);
  // 16384 - 1 - 12288 gives 4095 sectors.
  EXPECT_EQ(sf[2].size, kSectors - 1 - 12288u) << "up to the disk's last sector, by the count convention";
  EXPECT_EQ(sf[2].type, 0x0Eu);
  EXPECT_TRUE(fx::sfdiskVerify(table()));
  // The list is read again before the new partition is looked up. It comes third, ahead of the
  // free areas.
  disk->scanPartitions(false);
  ASSERT_GE(disk->partitionCount(), 3u);
  EXPECT_EQ(disk->partition(2)->start(), 12288u);
}

TEST_P(Edit, TablesWithoutFreeSlotOrRoomAreRefused) {
  Ref<Disk> disk = open(kFourPrimaries);
  ASSERT_TRUE(disk);
  // Scanned with links included, so the refusal of createPartition(1) can't come from an extended
  // entry merely left out of the list.
  disk->scanPartitions(true);
  fault->resetCounters();
  EXPECT_FALSE(disk->createPartition(0));
  EXPECT_FALSE(disk->createPartition(1)) << "no extended partition to put it in";
  EXPECT_FALSE(disk->arrangePartitions(true, kSectors - 1));
  EXPECT_EQ(fault->writeCalls(), 0u);
}

TEST_P(Edit, ArrangeGrowsTheLastPrimary) {
  Ref<Disk> disk = open(kTwoPrimaries);
  ASSERT_TRUE(disk);
  ASSERT_TRUE(disk->arrangePartitions(false, kSectors - 1));
  auto sf = fx::sfdiskJson(table());
  // 16383 - 8192 gives 8191 sectors.
  EXPECT_EQ(sf[1].size, kSectors - 1 - 8192u);
  EXPECT_TRUE(fx::sfdiskVerify(table()));
  // The last partition now ends at the requested end, so nothing is left to give to a new one.
  EXPECT_FALSE(disk->arrangePartitions(true, kSectors - 1)) << "no room is left behind the last partition";
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Edit, ::testing::Values(512u, 4096u));

// ---- boot sectors ----

class BootSector : public ::testing::TestWithParam<unsigned> {
 protected:
  u32 bs() const { return GetParam(); }
  // A disk image of this sector size with one partition at `start` of `count` sectors.
  void makeDisk(u64 sectors, u64 start, u64 count, u8 type) {
    // An existing image is kept, so a test may format the volume first and add the table
    // afterwards, once it knows the volume's size.
    if (!fx::run("/usr/bin/test -e " + fx::shq(img.path))) {
      ASSERT_TRUE(fx::run("/usr/bin/truncate -s " + std::to_string(sectors * bs()) + " " + fx::shq(img.path)));
    }
    // The file is opened with the test's real sector size. Unlike the sfdisk fixture, a 4096-byte
    // run has an image of true 4096-byte sectors, as the formatting tools expect.
    Ref<FileBlockDev> f = FileBlockDev::create(S(img.path.c_str()), true, bs());
    ASSERT_TRUE(f);
    // Only sector 0 is written, so a volume already placed at start survives. Start and count must
    // fit in 32 bits.
    ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(f), 0, {{0, fx::entry(type, static_cast<u32>(start), static_cast<u32>(count))}}));
    partStart = start;
    partCount = count;
  }
  Ref<Disk> open() {
    // A fresh fault device over the file, with no rules and no counts from earlier steps.
    fault = FaultBlockDev::create(Ref<BlockDev>(FileBlockDev::create(S(img.path.c_str()), true, bs())));
    return Disk::create(Ref<BlockDev>(fault), S("SCSI0"));
  }
  std::string extract() {
    // The tools expect a volume to begin at byte 0, so the partition's sectors are copied to a
    // file of their own. The copy shows the state at the time of the call and has to be made again
    // after an edit.
    EXPECT_TRUE(fx::run("/usr/bin/dd if=" + fx::shq(img.path) + " of=" + fx::shq(part.path) + " bs=" + std::to_string(bs()) +
                        " skip=" + std::to_string(partStart) + " count=" + std::to_string(partCount) +
                        " conv=sparse status=none"));
    return part.path;
  }
  std::string minfo() { return fx::capture("/usr/bin/minfo -i " + fx::shq(extract()) + " :: 2>&1"); }
  fx::TempFile img{"disk"};
  fx::TempFile part{"part"};
  Ref<FaultBlockDev> fault;
  u64 partStart = 0, partCount = 0;
};

TEST_P(BootSector, OffsetOfAFatVolume) {
  makeDisk(16384, 256, 8192, 0x06);
  // The volume is made with 0 hidden sectors, so the 256 found later can only come from
  // adjustBSOffset. The size is given in units of 1024 bytes: 4096 for 512-byte sectors, 32768 for
  // 4096-byte ones.
  ASSERT_TRUE(fx::run("/usr/sbin/mkfs.vfat -S " + std::to_string(bs()) + " -F 16 -s 1 -h 0 --offset=256 " + fx::shq(img.path) +
                      " " + std::to_string(8192 * bs() / 1024) + " > /dev/null 2>&1"));
  Ref<Disk> disk = open();
  ASSERT_TRUE(disk);
  Ref<Partition> p = disk->partition(0);
  ASSERT_TRUE(p->adjustBSOffset(false));
  std::string info = minfo();
  EXPECT_NE(info.find("hidden sectors: 256"), std::string::npos) << info;
  EXPECT_TRUE(fx::run("/usr/sbin/fsck.fat -n " + fx::shq(part.path) + " > /dev/null 2>&1"));
}

TEST_P(BootSector, GeometryOfFatVolumesKeepsTheRightTotalField) {
  // FAT32 of more than 65535 sectors: the 16-bit total must stay 0.
  const u64 room = 140000 * 512 / bs() < 70000 ? 70000 : 140000 * 512 / bs();
  // With 512-byte sectors room is 140000. With 4096 the same bytes would be 17500 sectors, so the
  // floor of 70000 applies; both are above what a 16-bit total can hold. The extra 512 sectors
  // leave 256 in front of the volume and 256 behind it.
  ASSERT_TRUE(fx::run("/usr/bin/truncate -s " + std::to_string((room + 512) * bs()) + " " + fx::shq(img.path)));
  ASSERT_TRUE(fx::run("/usr/sbin/mkfs.vfat -S " + std::to_string(bs()) + " -F 32 -s 1 -h 0 --offset=256 " + fx::shq(img.path) +
                      " " + std::to_string(room * bs() / 1024) + " > /dev/null 2>&1"));
  u64 count = 0;
  {
    // The partition gets the volume's own size; then both total fields are damaged as a sloppy
    // tool would leave them.
    Ref<FileBlockDev> f = FileBlockDev::create(S(img.path.c_str()), true, bs());
    std::vector<u8> b(bs());
    ASSERT_EQ(f->read(256, 1, b.data()), 1u);
    // The 32-bit total at 0x20 is the volume's true size. It is saved before the damage, becomes
    // the partition's size, and is the value the repair has to restore.
    count = le::get32(b.data() + 0x20);
    ASSERT_GT(count, 65535u);
    le::put32(b.data() + 0x20, 1000);
    le::put16(b.data() + 0x13, 1000);
    ASSERT_EQ(f->write(256, 1, b.data()), 1u);
  }
  // The image exists already, so this adds only the table in sector 0.
  makeDisk(room + 512, 256, count, 0x0C);
  Ref<Disk> disk = open();
  ASSERT_TRUE(disk->partition(0)->adjustBSGeometry(false));
  std::vector<u8> b(bs());
  ASSERT_EQ(disk->partition(0)->read(0, 1, b.data()), 1u);
  // A FAT reader takes the 16-bit total when it is not zero, so a leftover 1000 here would hide
  // the correct 32-bit value.
  EXPECT_EQ(le::get16(b.data() + 0x13), 0u);
  EXPECT_EQ(le::get32(b.data() + 0x20), count);
  EXPECT_EQ(le::get32(b.data() + 0x1C), 256u);
  // capture() drops the exit status, so the shell prints it into the text.
  std::string out = fx::capture("/usr/sbin/fsck.fat -n " + fx::shq(extract()) + " 2>&1; echo rc=$?");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  // fsck.fat uses this word when the boot sector and its backup disagree, so the change must have
  // reached both copies.
  EXPECT_EQ(out.find("differences"), std::string::npos) << out;
}

TEST_P(BootSector, FatTablesThatCannotHoldTheSizeAreLeftAlone) {
  makeDisk(40000, 256, 30000, 0x06);
  // The volume fills only the first 8192 sectors; its FAT does not reach 30000.
  ASSERT_TRUE(fx::run("/usr/sbin/mkfs.vfat -S " + std::to_string(bs()) + " -F 16 -s 1 -h 0 --offset=256 " + fx::shq(img.path) +
                      " " + std::to_string(8192 * bs() / 1024) + " > /dev/null 2>&1"));
  Ref<Disk> disk = open();
  fault->resetCounters();
  EXPECT_FALSE(disk->partition(0)->adjustBSGeometry(false));
  EXPECT_EQ(fault->writeCalls(), 0u);
}

TEST_P(BootSector, NtfsKeepsItsSizeFieldsAndTakesTheOffset) {
  makeDisk(16384, 256, 8192, 0x07);
  fx::TempFile fs("ntfs");
  ASSERT_TRUE(fx::run("/usr/bin/truncate -s " + std::to_string(8192 * bs()) + " " + fx::shq(fs.path)));
  // Made with a partition start of 0, so the 256 checked below must come from the edit.
  ASSERT_TRUE(fx::run("/usr/sbin/mkntfs -Q -F -q -s " + std::to_string(bs()) + " -p 0 -H 255 -S 63 " + fx::shq(fs.path) +
                      " > /dev/null 2>&1"));
  // notrunc keeps the rest of the image, the partition table included, while the volume is copied
  // to sector 256.
  ASSERT_TRUE(fx::run("/usr/bin/dd if=" + fx::shq(fs.path) + " of=" + fx::shq(img.path) + " bs=" + std::to_string(bs()) +
                      " seek=256 conv=notrunc,sparse status=none"));
  Ref<Disk> disk = open();
  ASSERT_TRUE(disk->partition(0)->adjustBSGeometry(false));
  std::vector<u8> b(bs());
  ASSERT_EQ(disk->partition(0)->read(0, 1, b.data()), 1u);
  EXPECT_EQ(le::get32(b.data() + 0x1C), 256u);
  // NTFS keeps its size in a 64-bit field of its own and leaves both FAT totals zero, so filling
  // them in from the partition would be wrong here.
  EXPECT_EQ(le::get16(b.data() + 0x13), 0u);
  EXPECT_EQ(le::get32(b.data() + 0x20), 0u);
  EXPECT_TRUE(fx::run("/usr/bin/ntfsfix -n " + fx::shq(extract()) + " > /dev/null 2>&1"));
}

TEST_P(BootSector, OtherSectorsAndFailedReadsAreNeverWritten) {
  makeDisk(16384, 256, 8192, 0x83);
  Ref<Disk> disk = open();
  fault->resetCounters();
  // Nothing was formatted yet: the partition's first sector is blank and must not be given boot
  // sector fields.
  EXPECT_FALSE(disk->partition(0)->adjustBSOffset(false));
  EXPECT_FALSE(disk->partition(0)->adjustBSGeometry(false));
  ASSERT_TRUE(fx::run("/usr/sbin/mkfs.vfat -S " + std::to_string(bs()) + " -F 16 -s 1 -h 0 --offset=256 " + fx::shq(img.path) +
                      " " + std::to_string(8192 * bs() / 1024) + " > /dev/null 2>&1"));
  // There is a valid FAT volume by now, so the failed read of its first sector is the sole reason
  // for the refusal.
  fault->addRule(FaultBlockDev::kFailRead, 256, 256);
  EXPECT_FALSE(disk->partition(0)->adjustBSOffset(false));
  EXPECT_EQ(fault->writeCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, BootSector, ::testing::Values(512u, 4096u));

}  // namespace
