// The structure wipe and the media removal: afterwards the real tools find neither a table nor a
// file system, and exactly the blocks named are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/base/logger.h"
#include "engine/fixup/MbrHelper.h"
#include "fixup_fixture.h"

namespace {
using fixup::PartSpec;

// The 64-bit start goes in as two 32-bit halves, low half first: 0x100000002 becomes 2 and 1.
Ref<Medium> medium(const Ref<BlockDev>& dev, u64 start) {
  return makeRef<Medium>(dev, static_cast<u32>(start), static_cast<u32>(start >> 32), nullptr);
}

// Most tests here follow one order: build the image in disk, copy it to before, wipe, then
// compare. The comparison needs both directions. changedBlocks() shows that nothing outside the
// expected set was touched, but a block that held zeros already never appears in it, so
// expectZeroed() separately checks that the whole expected set ends up zero.
class Wipe : public ::testing::TestWithParam<u32> {
 protected:
  void SetUp() override {
    bs = GetParam();
    log = MemOutStrm::create();
    Logger::setOutput(0, log);
  }
  // The sync comes before the return because the checks read the image again by its path. A failed
  // ASSERT_TRUE leaves only this helper; the calling test carries on.
  void annihilate(u64 start = Medium::kWholeDevice) {
    Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), true, bs);
    ASSERT_TRUE(dev);
    MbrHelper::annihilateDiskStructures(medium(Ref<BlockDev>(dev), start));
    dev->sync();
  }
  // The blocks that differ from the copy taken before.
  std::set<u64> changedBlocks() {
    std::set<u64> s;
    // Byte offsets become block numbers, and the set folds the many differing bytes of a block
    // into one entry: at 512, bytes 1048576 to 1049087 all give block 2048.
    for (u64 b : fixup::differingBytes(before.path, disk.path)) s.insert(b / bs);
    return s;
  }
  // Each block of the set was zeroed whole.
  void expectZeroed(const std::set<u64>& blocks) {
    for (u64 b : blocks) {
      const std::string data = fixup::readBlock(disk.path, bs, b);
      // Without the size check an empty read would pass the next line, as zero zeros out of zero
      // bytes.
      EXPECT_EQ(data.size(), bs) << b;
      EXPECT_EQ(std::count(data.begin(), data.end(), '\0'), static_cast<long>(data.size())) << "block " << b;
    }
  }

  u32 bs = 512;
  fx::TempFile disk{"disk"}, before{"before"}, part{"part"};
  Ref<MemOutStrm> log;
};
}  // namespace

TEST_P(Wipe, NoToolFindsATableOrAFileSystemAfterwards) {
  fixup::Layout l = fixup::standardLayout(bs);
  // The fourth partition is made ext4 so that the dumpe2fs branch below has a volume to check.
  l.parts[3].fs = "ext4";
  l.parts[3].type = 0x83;
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
  annihilate();
  std::string out;
  EXPECT_EQ(fixup::blkid(disk.path), "");
  EXPECT_NE(fixup::run("/usr/sbin/sfdisk -d " + fx::shq(disk.path), &out), 0) << out;
  for (const PartSpec& p : l.parts) {
    SCOPED_TRACE(p.start);
    ASSERT_TRUE(fixup::extract(disk.path, bs, p.start, p.size, part.path));
    EXPECT_EQ(fixup::blkid(part.path), "");
    if (p.fs.rfind("fat", 0) == 0) {
      EXPECT_FALSE(fixup::fsckFatClean(part.path));
    }
    if (p.fs == "ntfs") {
      EXPECT_FALSE(fixup::ntfsfixClean(part.path, &out));
      // A zeroed boot sector alone is not enough: ntfsfix could still recover the volume from the
      // copy at its end, and this message would say so.
      EXPECT_EQ(out.find("alternate bootsector is usable"), std::string::npos) << out;
    }
    if (p.fs == "ext4") {
      EXPECT_NE(fixup::run("/usr/sbin/dumpe2fs -h " + fx::shq(part.path), &out), 0) << out;
    }
  }
}

TEST_P(Wipe, Fat32LosesItsBootSectorAndBothBackupPlaces) {
  for (u32 backup : {6u, 12u}) {
    SCOPED_TRACE(backup);
    fixup::Layout l;
    // FAT32 needs at least 65525 clusters, so the larger block size needs the larger disk: 98304
    // blocks at 512, 76800 at 4096.
    l.blocks = (bs == 512 ? 48u << 20 : 300u << 20) / bs;
    PartSpec p{(1u << 20) / bs, l.blocks - (1u << 20) / bs, 0x0C, "fat32"};
    p.fatBackup = backup;
    l.parts = {p};
    ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
    ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
    annihilate();
    // Block 6 must be zero even when the volume keeps its backup at 12. At 512 the partition
    // starts at 2048, so the second pass expects 0, 2048, 2054 and 2060; the first pass leaves out
    // 2060, which must then stay as it was.
    std::set<u64> expected = {0, p.start, p.start + 6};
    if (backup != 6) expected.insert(p.start + backup);
    std::set<u64> changed = changedBlocks();
    for (u64 b : changed) EXPECT_TRUE(expected.count(b)) << "block " << b;
    expectZeroed(expected);
  }
}

TEST_P(Wipe, NtfsLosesItsBootSectorAndItsBackup) {
  fixup::Layout l;
  l.blocks = (32u << 20) / bs;
  PartSpec p{(1u << 20) / bs, (16u << 20) / bs, 0x07, "ntfs"};
  l.parts = {p};
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  annihilate();
  // NTFS keeps its backup boot sector in the partition's last block: 2048 + 32768 - 1 = 34815 at
  // 512.
  const std::set<u64> expected = {0, p.start, p.start + p.size - 1};
  for (u64 b : changedBlocks()) EXPECT_TRUE(expected.count(b)) << "block " << b;
  expectZeroed(expected);
}

TEST_P(Wipe, ExtAndTheExtendedContainerLoseTheirFirst256Blocks) {
  fixup::Layout l;
  l.blocks = (64u << 20) / bs;
  const u64 mib = (1u << 20) / bs;
  l.parts = {{mib, 24 * mib, 0x83, "ext4"}, {26 * mib, 30 * mib, 0x05, "extended"}, {27 * mib, 20 * mib, 0x06, "fat16"}};
  std::vector<u64> tables;
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l, &tables));
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  annihilate();
  std::set<u64> expected = {0, 27 * mib};
  // The 256 is a count of blocks, not bytes: 128 KiB at 512, 1 MiB at 4096. At 4096 the
  // container's range therefore ends right before the logical partition at 27 MiB, which loses
  // only its own first block.
  for (u64 k = 0; k < 256; ++k) expected.insert(mib + k), expected.insert(26 * mib + k);
  for (u64 b : changedBlocks()) EXPECT_TRUE(expected.count(b)) << "block " << b;
  expectZeroed(expected);
  // The expected blocks were just found to be zero, so membership alone shows that each table
  // block is gone.
  for (u64 t : tables) EXPECT_TRUE(expected.count(t)) << "table block " << t << " kept";
}

TEST_P(Wipe, AGuidTableLosesItsFirstAndLast34Blocks) {
  const u64 blocks = (16u << 20) / bs;
  ASSERT_EQ(fixup::run("/usr/bin/truncate -s " + std::to_string(blocks * bs) + " " + fx::shq(disk.path)), 0);
  if (bs == 512) {
    ASSERT_TRUE(fx::makeTable(disk.path, blocks, "label: gpt\nstart=2048, size=8192\n"));
  } else {
    // The tools write a GUID table in 512-byte sectors only: a protective entry of our own.
    Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), true, bs);
    ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(dev), 0, {{0, fx::entry(0xEE, 1, static_cast<u32>(blocks - 1))}}));
    std::vector<u8> ones(bs, 0x5A);
    // Marks the inner and outer edges of both ranges. The rest of the file reads as zeros, so
    // without these bytes the zero check would hold even if nothing had been wiped.
    for (u64 b : {u64{1}, u64{33}, blocks - 34, blocks - 1}) ASSERT_EQ(dev->write(b, 1, ones.data()), 1u);
  }
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  annihilate();
  std::set<u64> zeroed;
  for (u64 k = 0; k < 34; ++k) zeroed.insert(k), zeroed.insert(blocks - 34 + k);
  // That volume wipe covers 256 blocks from block 1, so it ends at block 256. Blocks 34 to 256 may
  // change but need not.
  std::set<u64> changed = changedBlocks();
  // The protective entry's "partition" from block 1 is wiped as an unknown volume too.
  for (u64 b : changed) EXPECT_TRUE(zeroed.count(b) || b < 257) << "block " << b;
  expectZeroed(zeroed);
  EXPECT_EQ(fixup::blkid(disk.path), "");
  std::string out;
  EXPECT_NE(fixup::run("/usr/sbin/sfdisk -d " + fx::shq(disk.path), &out), 0) << out;
}

TEST_P(Wipe, APartitionMediumIsWipedAsItsOwnDevice) {
  fixup::Layout l = fixup::standardLayout(bs);
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  const PartSpec& p = l.parts[1];  // NTFS
  // The disk's own block 0 is left out of the expected set, so the partition table must survive
  // this wipe.
  annihilate(p.start);
  // The medium starts at the partition: its block 0 and the volume's backup boot sector.
  const std::set<u64> expected = {p.start, p.start + p.size - 1};
  for (u64 b : changedBlocks()) EXPECT_TRUE(expected.count(b)) << "block " << b;
  expectZeroed(expected);
  // The verdict of sfdisk counts at 512 only; at 4096 the second operand lets the line pass.
  EXPECT_TRUE(fx::sfdiskVerify(fixup::tableView(disk.path, bs, {0}, part)) || bs != 512);
}

TEST_P(Wipe, RemovalClearsExactlyBlock3OfAWholeDevice) {
  fixup::Layout l = fixup::standardLayout(bs);
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
  {
    // Something to clear at block 3.
    Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), true, bs);
    // A nonzero mark makes the clearing visible as a difference, which the exact comparison with
    // {3} relies on.
    std::vector<u8> mark(bs, 0xA5);
    ASSERT_EQ(dev->write(3, 1, mark.data()), 1u);
  }
  ASSERT_TRUE(fixup::copyFile(disk.path, before.path));
  Ref<FileBlockDev> file = FileBlockDev::create(S(disk.path.c_str()), true, bs);
  // The wrapper counts the writes that reach the device. Its counters run on across calls: still 0
  // after the refused partition medium, then 1 after the whole device.
  Ref<FaultBlockDev> dev = FaultBlockDev::create(Ref<BlockDev>(file));
  EXPECT_FALSE(MbrHelper::removeMediaDirect(medium(Ref<BlockDev>(dev), l.parts[0].start)));
  EXPECT_EQ(dev->writeCalls(), 0u);
  EXPECT_TRUE(MbrHelper::removeMediaDirect(medium(Ref<BlockDev>(dev), Medium::kWholeDevice)));
  EXPECT_EQ(dev->writeCalls(), 1u);
  EXPECT_EQ(dev->sectorsWritten(), 1u);
  file->sync();
  EXPECT_EQ(changedBlocks(), std::set<u64>{3});
  expectZeroed({3});
  // A write that fails is reported.
  dev->addRule(FaultBlockDev::kFailWrite, 3, 3);
  EXPECT_FALSE(MbrHelper::removeMediaDirect(medium(Ref<BlockDev>(dev), Medium::kWholeDevice)));
  EXPECT_FALSE(MbrHelper::removeMediaDirect(nullptr));
}

// Both sizes run through every test because the layouts are fixed in bytes while the wiped ranges
// are counted in blocks.
INSTANTIATE_TEST_SUITE_P(BlockSizes, Wipe, ::testing::Values(512u, 4096u));
