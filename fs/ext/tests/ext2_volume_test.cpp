// ext2/3/4 volumes made by mke2fs: recognition, sizes and used blocks against dumpe2fs, and a
// copy of only the used ranges that e2fsck accepts and that holds every file.
#include <gtest/gtest.h>

#include <cstring>

#include "ext2_fixture.h"
#include "fs/core/areaenumerators.h"
#include "fs/ext/ext2filesystem.h"
#include "svc/disk/devices.h"

namespace {

using extfix::Kind;

// Runs the ext reader over the fixture's kinds on devices with 512 and 4096 byte sectors. A Param
// holds an index into kinds() and a sector size; params() splits the kinds by expected type, so
// that refused ones go to ExtRefused and the others to ExtVolume. Ranges come back in device
// sectors while dumpe2fs counts file system blocks, so the tests convert between the two. An
// enumeration starts with reset(), after any change of the gap, and ends when next() returns
// false.
struct Param {
  size_t kind;
  u32 sectorSize;
};

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
  return std::string(extfix::kinds()[info.param.kind].name) + "_" +
         std::to_string(info.param.sectorSize);
}

// Seven of the eight kinds have a type of 0 or more, which gives 14 parameter sets for true and 2
// for false. A new entry in kinds() joins the right list by itself.
std::vector<Param> params(bool accepted) {
  std::vector<Param> p;
  for (size_t k = 0; k < extfix::kinds().size(); ++k)
    if ((extfix::kinds()[k].type >= 0) == accepted)
      for (u32 ss : {512u, 4096u}) p.push_back({k, ss});
  return p;
}

class ExtVolume : public ::testing::TestWithParam<Param> {
 protected:
  const Kind& kind() const { return extfix::kinds()[GetParam().kind]; }
  u32 ss() const { return GetParam().sectorSize; }
  Ref<BlockDev> device(const std::string& path, bool writable = false) {
    return FileBlockDev::create(S(path.c_str()), writable, ss());
  }
};

// A class of its own gives the refused kinds their own parameter list; under ExtVolume they would
// run tests that need an opened volume.
class ExtRefused : public ExtVolume {};

TEST_P(ExtRefused, IsNotOpenedAndProbesAsRaw) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(kind(), img, false));
  Ref<BlockDev> dev = device(img.path);
  ASSERT_TRUE(dev);
  EXPECT_FALSE(EXT2FileSystem::open(dev));
  Ref<FileSystem> probed = FileSystem::detect(dev);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->getType(), -1);
  EXPECT_EQ(probed->getTotalBlocks(), dev->blockCount());
}

TEST_P(ExtVolume, OpensWithItsTypeLabelSerialAndSize) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(kind(), img, false));
  Ref<BlockDev> dev = device(img.path);
  ASSERT_TRUE(dev);
  Ref<FileSystem> fs = EXT2FileSystem::open(dev);
  Ref<FileSystem> probed = FileSystem::detect(dev);
  ASSERT_TRUE(probed);
  ASSERT_TRUE(fs);
  EXPECT_EQ(probed->getType(), kind().type);
  EXPECT_EQ(fs->getType(), kind().type);
  EXPECT_TRUE(fs->getLabel()->equals("tarvik"));
  u8 uuid[16];
  EXPECT_FALSE(fs->getSerial(uuid, 15));
  ASSERT_TRUE(fs->getSerial(uuid, 16));
  EXPECT_EQ(uuid[0], 0x0F);
  EXPECT_EQ(uuid[15], 0xF0);
  EXPECT_EQ(fs->getSerialSize(), 16u);
  extfix::Usage u;
  ASSERT_TRUE(extfix::usage(img.path, u));
  // Totals are in device sectors: 24576 blocks of 1 KiB are 49152 sectors of 512 bytes or 6144 of
  // 4096.
  EXPECT_EQ(fs->getTotalBlocks(), u.blockCount * u.blockSize / ss());
  u64 mn = 0, mx = 0, hard = 0;
  EXPECT_TRUE(fs->getResizeLimits(&mn, &mx, &hard));
  EXPECT_EQ(mn, fs->getTotalBlocks());
  EXPECT_EQ(mx, 0xFFFFFFFFF000ull);
  EXPECT_EQ(hard, 0xFFFFFFFFF000ull);
  EXPECT_FALSE(fs->resize(mn * 2, nullptr, nullptr));
  EXPECT_FALSE(fs->setSerial(uuid, 16));
  EXPECT_FALSE(fs->clearBadBlocks());
  // The whole extent is the block count, not whole groups.
  fs->reset(false);
  BlockRange r;
  ASSERT_TRUE(fs->next(r));
  EXPECT_EQ(r, (BlockRange{0, u.blockCount * u.blockSize / ss() - 1}));
  EXPECT_FALSE(fs->next(r));
}

TEST_P(ExtVolume, UsedRangesAreExactlyTheBlocksInUse) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(kind(), img));
  extfix::Usage u;
  ASSERT_TRUE(extfix::usage(img.path, u));
  // If the bad block list were not parsed, bad blocks would count as used below and show up as
  // missing.
  ASSERT_EQ(u.badBlocks.size(), kind().badBlocks.size());
  Ref<FileSystem> fs = EXT2FileSystem::open(device(img.path));
  ASSERT_TRUE(fs);
  fs->setMaxGap(0);
  fs->reset(true);
  std::vector<bool> covered(u.blockCount, false);
  BlockRange r, prev = BlockRange::none();
  u32 ranges = 0;
  while (fs->next(r)) {
    ASSERT_LE(r.first, r.last);
    if (!prev.isNone()) {
      ASSERT_GT(r.first, prev.last) << "ranges ascend without overlap";
    }
    prev = r;
    ++ranges;
    // Both ends widen to the block they touch. Sector 1 of 4096 bytes covers 1 KiB blocks 4096 /
    // 1024 = 4 to 8191 / 1024 = 7; sectors 8 to 15 of 512 bytes cover just 4 KiB block 1.
    u64 b0 = r.first * ss() / u.blockSize, b1 = ((r.last + 1) * ss() - 1) / u.blockSize;
    ASSERT_LT(b1, u.blockCount);
    for (u64 b = b0; b <= b1; ++b) covered[b] = true;
  }
  EXPECT_GT(ranges, 1u);
  u64 missing = 0, extra = 0, firstMissing = 0, firstExtra = 0;
  for (u64 b = u.firstBlock; b < u.blockCount; ++b) {
    // dumpe2fs does not list bad blocks as free, yet the reader must leave them out, so a bad
    // block that is listed counts as extra.
    bool used = u.inUse(b) && !u.badBlocks.count(b);
    // The increment runs only when the conditions before it hold, so missing counts real misses
    // and the first one keeps its block number.
    if (used && !covered[b] && missing++ == 0) firstMissing = b;
    // With sectors larger than blocks a range can only be widened to whole sectors.
    if (!used && covered[b] && ss() <= u.blockSize && extra++ == 0) firstExtra = b;
  }
  EXPECT_EQ(missing, 0u) << "first block in use but not listed: " << firstMissing;
  // The boot record before the first block travels with the volume.
  EXPECT_TRUE(covered[0]);
  EXPECT_EQ(extra, 0u) << "first block listed but free: " << firstExtra;
}

TEST_P(ExtVolume, GapsJoinRangesAndTheCountIsSmaller) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(kind(), img));
  // mke2fs lays the files out back to back; removing every other small file leaves free runs
  // of a few blocks between used ones.
  std::string cmds;
  for (int i = 0; i < 40; i += 2) cmds += "rm /dir/s" + std::to_string(i) + "\n";
  std::string cmdFile = img.path + ".cmds", out;
  ASSERT_TRUE(tooltest::writeFile(cmdFile, cmds));
  ASSERT_EQ(tooltest::run({"/sbin/debugfs", "-w", "-f", cmdFile, img.path}, &out), 0) << out;
  std::remove(cmdFile.c_str());
  Ref<FileSystem> fs = EXT2FileSystem::open(device(img.path));
  ASSERT_TRUE(fs);
  auto count = [&](u32 gap, u64* sectors) {
    fs->setMaxGap(gap);
    fs->reset(true);
    BlockRange r;
    u32 n = 0;
    *sectors = 0;
    while (fs->next(r)) {
      ++n;
      *sectors += r.last - r.first + 1;
    }
    return n;
  };
  u64 tight = 0, loose = 0;
  // The initialisers run left to right, so the volume is left with a gap of 256, which the next
  // check relies on.
  u32 nTight = count(0, &tight), nLoose = count(256, &loose);
  EXPECT_EQ(fs->getMaxGap(), 256u);
  // The populated volumes hold free runs shorter than 256 blocks between used ones: the gap
  // must join them, so there are fewer ranges covering more sectors.
  EXPECT_LT(nLoose, nTight);
  // A joined range includes the free blocks it bridges, so the total grows while the number of
  // ranges drops.
  EXPECT_GT(loose, tight);
  // Back to no gap: the same ranges as the first time.
  u64 again = 0;
  EXPECT_EQ(count(0, &again), nTight);
  EXPECT_EQ(again, tight);
}

TEST_P(ExtVolume, CopyOfUsedRangesChecksCleanAndHoldsEveryFile) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(kind(), img));
  std::string copyPath = img.path + ".copy";
  // The copy starts blank: a used block that the enumeration leaves out reads as zeros there, for
  // e2fsck or diff to find.
  ASSERT_TRUE(tooltest::makeSparse(copyPath, static_cast<unsigned long long>(kind().mib) << 20));
  {
    Ref<BlockDev> src = device(img.path);
    Ref<BlockDev> dst = device(copyPath, true);
    ASSERT_TRUE(src && dst);
    Ref<FileSystem> fs = EXT2FileSystem::open(src);
    ASSERT_TRUE(fs);
    fs->reset(true);
    std::vector<u8> buf(64 * ss());
    BlockRange r;
    while (fs->next(r)) {
      for (u64 s = r.first; s <= r.last;) {
        // A range of 150 sectors goes as 64, 64 and 22.
        u32 n = static_cast<u32>(std::min<u64>(64, r.last - s + 1));
        ASSERT_EQ(src->read(s, n, buf.data()), n);
        ASSERT_EQ(dst->write(s, n, buf.data()), n);
        s += n;
      }
    }
  }
  std::string out;
  // -f checks even a volume marked clean and -n answers no to every question, so the copy is not
  // changed; exit status 0 means no errors.
  EXPECT_EQ(tooltest::run({"/sbin/e2fsck", "-fn", copyPath}, &out), 0) << out;
  std::string dumpDir = copyPath + ".dump";
  tooltest::run({"/bin/mkdir", "-p", dumpDir});
  EXPECT_EQ(tooltest::run({"/sbin/debugfs", "-R", "rdump / " + dumpDir, copyPath}, &out), 0) << out;
  // mke2fs makes lost+found itself, so the source tree has none.
  EXPECT_EQ(tooltest::run({"/usr/bin/diff", "-r", "-x", "lost+found", img.tree, dumpDir}, &out), 0)
      << out;
  tooltest::run({"/bin/rm", "-rf", dumpDir});
  std::remove(copyPath.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExtVolume, ::testing::ValuesIn(params(true)), paramName);
INSTANTIATE_TEST_SUITE_P(Kinds, ExtRefused, ::testing::ValuesIn(params(false)), paramName);

}  // namespace
