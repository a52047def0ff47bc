// Damaged superblocks, group descriptors and bad-blocks inodes, made by patching real images:
// each is refused or bounded, never a crash or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "ext2_fixture.h"
#include "fs/ext/ext2filesystem.h"
#include "svc/disk/devices.h"

namespace {

struct Patch {
  enum Where { kSuper, kDesc0, kDesc1, kDesc2, kBadInode, kFreeBlock, kFreeBlock2 };
  Where where;
  u32 offset;  // within the structure
  u32 size;    // 1, 2 or 4 bytes
  u32 value;
  bool orIn = false;  // OR the value into the field instead of replacing it
};

struct DamageCase {
  const char* name;
  size_t kind;  // index into extfix::kinds()
  std::vector<Patch> patches;
  bool opens;
};

constexpr size_t kExt4 = 3;  // Ext4No64: 4 KiB blocks, groups of 2048 blocks
constexpr size_t kExt2 = 0;  // Ext2Small: 1 KiB blocks

class Damage : public ::testing::TestWithParam<DamageCase> {};

u64 read32(std::fstream& f, u64 at) {
  u8 b[4];
  f.seekg(static_cast<std::streamoff>(at));
  f.read(reinterpret_cast<char*>(b), 4);
  return le::get32(b);
}

void write(std::fstream& f, u64 at, u32 size, u32 value) {
  u8 b[4];
  le::put32(b, value);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<char*>(b), size);
}

u32 readField(std::fstream& f, u64 at, u32 size) {
  u32 v = static_cast<u32>(read32(f, at));
  return size == 4 ? v : size == 2 ? (v & 0xFFFF) : (v & 0xFF);
}

// Applies the patches to the image; kBadInode addresses the bad-blocks inode, kFreeBlock and
// kFreeBlock2 two free blocks near the end of the volume whose numbers are also written into
// value where 0xB10C and 0xB10D are given.
void applyPatches(const std::string& path, const std::vector<Patch>& patches) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f);
  u32 bs = 1024u << read32(f, 1024 + 0x18);
  u64 descAt = (bs == 1024 ? 2 : 1) * static_cast<u64>(bs);
  u64 inodeAt = read32(f, descAt + 8) * bs;  // inode 1 is the first of group 0's table
  u64 freeBlock = read32(f, 1024 + 0x04) - 2, freeBlock2 = freeBlock - 1;
  for (const Patch& p : patches) {
    u64 base = 0;
    switch (p.where) {
      case Patch::kSuper: base = 1024; break;
      case Patch::kDesc0: base = descAt; break;
      case Patch::kDesc1: base = descAt + 32; break;
      case Patch::kDesc2: base = descAt + 64; break;
      case Patch::kBadInode: base = inodeAt; break;
      case Patch::kFreeBlock: base = freeBlock * bs; break;
      case Patch::kFreeBlock2: base = freeBlock2 * bs; break;
    }
    u32 value = p.value == 0xB10C   ? static_cast<u32>(freeBlock)
                : p.value == 0xB10D ? static_cast<u32>(freeBlock2)
                                    : p.value;
    if (p.orIn) value |= readField(f, base + p.offset, p.size);
    write(f, base + p.offset, p.size, value);
  }
}

// Fills the free block with a node that names itself: every entry of an indirect block, or an
// extent index node whose children are the block itself.
std::vector<Patch> selfLoop(u32 entries, bool extentNode, u32 depth) {
  std::vector<Patch> p;
  if (extentNode) {
    p.push_back({Patch::kFreeBlock, 0, 2, 0xF30A});
    p.push_back({Patch::kFreeBlock, 2, 2, entries});
    p.push_back({Patch::kFreeBlock, 4, 2, entries});
    p.push_back({Patch::kFreeBlock, 6, 2, depth});
    for (u32 i = 0; i < entries; ++i) p.push_back({Patch::kFreeBlock, 12 + 12 * i + 4, 4, 0xB10C});
  } else {
    for (u32 i = 0; i < entries; ++i) p.push_back({Patch::kFreeBlock, 4 * i, 4, 0xB10C});
  }
  return p;
}

std::vector<Patch> join(std::vector<Patch> a, const std::vector<Patch>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An extent root in the bad-blocks inode of the given header values, its one index entry naming
// the free block.
std::vector<Patch> extentRoot(u32 entries, u32 max, u32 depth) {
  return {{Patch::kBadInode, 0x20, 4, 0x80000, true},
          {Patch::kBadInode, 0x28, 2, 0xF30A},
          {Patch::kBadInode, 0x2A, 2, entries},
          {Patch::kBadInode, 0x2C, 2, max},
          {Patch::kBadInode, 0x2E, 2, depth},
          {Patch::kBadInode, 0x28 + 12 + 4, 4, 0xB10C},
          {Patch::kBadInode, 0x28 + 12 + 8, 2, 0}};
}

TEST_P(Damage, IsRefusedOrBounded) {
  const DamageCase& c = GetParam();
  extfix::Image img;
  ASSERT_TRUE(extfix::make(extfix::kinds()[c.kind], img, false));
  applyPatches(img.path, c.patches);
  for (u32 ss : {512u, 4096u}) {
    Ref<BlockDev> dev = FileBlockDev::create(S(img.path.c_str()), false, ss);
    ASSERT_TRUE(dev);
    Ref<FileSystem> fs = EXT2FileSystem::open(dev);
    EXPECT_EQ(static_cast<bool>(fs), c.opens) << "sector size " << ss;
    Ref<FileSystem> probed = FileSystem::detect(dev);
    ASSERT_TRUE(probed);
    if (!fs) {
      EXPECT_EQ(probed->getType(), -1);
      continue;
    }
    EXPECT_LE(fs->getFreeBlocks(), fs->getTotalBlocks());
    for (bool usedOnly : {true, false}) {
      fs->reset(usedOnly);
      BlockRange r;
      u64 n = 0;
      while (fs->next(r) && n < 1000000) {
        ++n;
        EXPECT_LE(r.first, r.last);
        EXPECT_LT(r.last, fs->getTotalBlocks());
      }
      EXPECT_LT(n, 1000000u);
    }
  }
}

const u32 kIncompatMetaBg = 0x10;

INSTANTIATE_TEST_SUITE_P(
    Cases, Damage,
    ::testing::Values(
        DamageCase{"Intact", kExt4, {}, true},
        DamageCase{"BadMagic", kExt4, {{Patch::kSuper, 0x38, 2, 0x1234}}, false},
        DamageCase{"RevisionZero", kExt4, {{Patch::kSuper, 0x4C, 4, 0}}, false},
        DamageCase{"LogBlockSize7", kExt4, {{Patch::kSuper, 0x18, 4, 7}}, false},
        DamageCase{"LogBlockSizeHuge", kExt4, {{Patch::kSuper, 0x18, 4, 0xFFFFFFFF}}, false},
        DamageCase{"BlocksPerGroupZero", kExt4, {{Patch::kSuper, 0x20, 4, 0}}, false},
        DamageCase{"BlocksPerGroupHuge", kExt4, {{Patch::kSuper, 0x20, 4, 0xFFFFFFF8}}, false},
        DamageCase{"BlocksPerGroupOdd", kExt4, {{Patch::kSuper, 0x20, 4, 2047}}, false},
        DamageCase{"InodesPerGroupZero", kExt4, {{Patch::kSuper, 0x28, 4, 0}}, false},
        DamageCase{"InodeSizeZero", kExt4, {{Patch::kSuper, 0x58, 2, 0}}, false},
        DamageCase{"InodeSizeAboveBlock", kExt4, {{Patch::kSuper, 0x58, 2, 8192}}, false},
        DamageCase{"BlockCountZero", kExt4, {{Patch::kSuper, 0x04, 4, 0}}, false},
        DamageCase{"BlockCountOne", kExt4, {{Patch::kSuper, 0x04, 4, 1}}, false},
        DamageCase{"BlockCountHuge", kExt4, {{Patch::kSuper, 0x04, 4, 0xFFFFFFFF}}, false},
        // Group count and inode count agree, but the descriptor table lies past the device.
        DamageCase{"DescriptorsPastTheDevice", kExt4,
                   {{Patch::kSuper, 0x04, 4, 0x40000000}, {Patch::kSuper, 0x28, 4, 1},
                    {Patch::kSuper, 0x00, 4, 0x40000000 / 2048}},
                   false},
        DamageCase{"TooManyGroups", kExt4,
                   {{Patch::kSuper, 0x04, 4, 0xFFFFFFFF}, {Patch::kSuper, 0x20, 4, 8},
                    {Patch::kSuper, 0x28, 4, 1}, {Patch::kSuper, 0x00, 4, 0x20000000}},
                   false},
        DamageCase{"FirstDataBlockOutOfPlace", kExt4, {{Patch::kSuper, 0x14, 4, 5}}, false},
        DamageCase{"Incompat64Bit", kExt4, {{Patch::kSuper, 0x60, 4, 0x80, true}}, false},
        DamageCase{"IncompatMetaBg", kExt4, {{Patch::kSuper, 0x60, 4, kIncompatMetaBg, true}},
                   false},
        DamageCase{"RoCompatBigalloc", kExt4, {{Patch::kSuper, 0x64, 4, 0x200, true}}, false},
        DamageCase{"UncleanWithJournalToReplay", kExt4,
                   {{Patch::kSuper, 0x3A, 2, 2}, {Patch::kSuper, 0x60, 4, 0x4, true}}, true},
        DamageCase{"FreeCountAboveBlockCount", kExt4, {{Patch::kSuper, 0x0C, 4, 0xFFFFFFF0}}, true},
        DamageCase{"BlockBitmapPastTheEnd", kExt4, {{Patch::kDesc1, 0x00, 4, 0xFFFFFFFF}}, false},
        DamageCase{"BlockBitmapZero", kExt4, {{Patch::kDesc0, 0x00, 4, 0}}, true},
        DamageCase{"InodeTableRunsPastTheEnd", kExt4, {{Patch::kDesc2, 0x08, 4, 0xB10C}}, false},
        DamageCase{"InodeBitmapPastTheEnd", kExt4, {{Patch::kDesc2, 0x04, 4, 0x7FFFFFFF}}, false},
        DamageCase{"BitmapOfAnotherBlock", kExt4, {{Patch::kDesc1, 0x00, 4, 3}}, true},
        DamageCase{"BadBlocksSelfLoopTriple", kExt2,
                   join({{Patch::kBadInode, 0x60, 4, 0xB10C}}, selfLoop(256, false, 0)), true},
        DamageCase{"BadBlocksNumbersPastTheEnd", kExt2,
                   {{Patch::kBadInode, 0x28, 4, 0xFFFFFFF0}, {Patch::kBadInode, 0x2C, 4, 7}}, true},
        DamageCase{"ExtentDepthTooLarge", kExt4,
                   join(extentRoot(1, 4, 6), selfLoop(1, true, 6)), true},
        DamageCase{"ExtentEntriesAboveMax", kExt4, join(extentRoot(4, 2, 1), selfLoop(1, true, 0)),
                   true},
        DamageCase{"ExtentMaxAboveTheInode", kExt4, join(extentRoot(5, 5, 1), selfLoop(1, true, 0)),
                   true},
        DamageCase{"ExtentChildNamesItself", kExt4,
                   join(extentRoot(1, 4, 5), selfLoop(340, true, 5)), true},
        DamageCase{"ExtentChildEntriesAboveBlock", kExt4,
                   join(extentRoot(1, 4, 1),
                        {{Patch::kFreeBlock, 0, 2, 0xF30A}, {Patch::kFreeBlock, 2, 2, 0xFFFF},
                         {Patch::kFreeBlock, 4, 2, 0xFFFF}, {Patch::kFreeBlock, 6, 2, 0}}),
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// An extent node in one of the free blocks: its header, then for each entry the patches f(i).
template <class F>
std::vector<Patch> extentNode(Patch::Where where, u32 entries, u32 depth, F entry) {
  std::vector<Patch> p = {{where, 0, 2, 0xF30A}, {where, 2, 2, entries}, {where, 4, 2, entries},
                          {where, 6, 2, depth}};
  for (u32 i = 0; i < entries; ++i)
    for (Patch e : entry(i)) {
      e.where = where;
      e.offset += 12 + 12 * i;
      p.push_back(e);
    }
  return p;
}

// A leaf entry: start block and length.
std::vector<Patch> leaf(u32 start, u32 length) {
  return {{Patch::kFreeBlock, 4, 2, length}, {Patch::kFreeBlock, 6, 2, 0},
          {Patch::kFreeBlock, 8, 4, start}};
}

Ref<EXT2FileSystem> openPatched(extfix::Image& img, const std::vector<Patch>& patches) {
  EXPECT_TRUE(extfix::make(extfix::kinds()[kExt4], img, false));
  applyPatches(img.path, patches);
  return EXT2FileSystem::open(FileBlockDev::create(S(img.path.c_str()), false))
      .cast<EXT2FileSystem>();
}

// Three blocks: a root, one index block whose 340 entries all name one leaf, and that leaf with
// 340 entries of 32,768 blocks from block 100. Walked block by block this took minutes.
TEST(DamageBadBlocks, RepeatingExtentsAreBoundedAndNotTrusted) {
  extfix::Image img;
  std::vector<Patch> p = extentRoot(1, 4, 2);
  p = join(p, extentNode(Patch::kFreeBlock, 340, 1, [](u32) {
             return std::vector<Patch>{{Patch::kFreeBlock, 4, 4, 0xB10D},
                                       {Patch::kFreeBlock, 8, 2, 0}};
           }));
  p = join(p, extentNode(Patch::kFreeBlock2, 340, 0, [](u32) { return leaf(100, 32768); }));
  Ref<EXT2FileSystem> fs = openPatched(img, p);
  ASSERT_TRUE(fs);
  // Such a list names more blocks than the volume holds: none of it may hide used blocks.
  EXPECT_TRUE(fs->badBlocks().empty());
  fs->setMaxGap(0);
  fs->reset(true);
  BlockRange r;
  bool sawBlock100 = false;
  while (fs->next(r)) sawBlock100 |= r.first <= 800 && r.last >= 807;
  EXPECT_TRUE(sawBlock100) << "block 100 (sectors 800-807) is in use and listed";
}

// Extents are taken whole, as ranges, and clipped to the volume.
TEST(DamageBadBlocks, ExtentsAreRangesClippedToTheVolume) {
  extfix::Image img;
  std::vector<Patch> p = extentRoot(1, 4, 1);
  const u32 starts[] = {200, 4000, 10000}, lengths[] = {5, 3000, 1000};
  p = join(p, extentNode(Patch::kFreeBlock, 3, 0,
                         [&](u32 i) { return leaf(starts[i], lengths[i]); }));
  Ref<EXT2FileSystem> fs = openPatched(img, p);
  ASSERT_TRUE(fs);
  ASSERT_EQ(fs->blockCount(), 10240u);
  const BlockRangeVector want = {{200, 204}, {4000, 6999}, {10000, 10239}};
  EXPECT_EQ(fs->badBlocks(), want);
}

// Unreadable metadata through a fault-injecting device.
TEST(DamageIo, UnreadableDescriptorsRefuseTheVolume) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(extfix::kinds()[kExt4], img, false));
  Ref<FaultBlockDev> dev = FaultBlockDev::create(FileBlockDev::create(S(img.path.c_str()), false));
  ASSERT_TRUE(dev);
  dev->addRule(FaultBlockDev::kFailRead, 8, 15);  // block 1: the descriptor table
  EXPECT_FALSE(EXT2FileSystem::open(dev));
}

TEST(DamageIo, UnreadableBitmapCountsTheWholeGroupAndGoesOn) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(extfix::kinds()[kExt4], img));
  Ref<BlockDev> file = FileBlockDev::create(S(img.path.c_str()), false);
  Ref<EXT2FileSystem> plain = EXT2FileSystem::open(file).cast<EXT2FileSystem>();
  ASSERT_TRUE(plain);
  ASSERT_GE(plain->groupCount(), 3u);
  std::fstream f(img.path, std::ios::in | std::ios::binary);
  u64 bitmap2 = read32(f, 4096 + 64);
  Ref<FaultBlockDev> dev = FaultBlockDev::create(file);
  dev->addRule(FaultBlockDev::kFailRead, bitmap2 * 8, bitmap2 * 8 + 7);
  Ref<FileSystem> fs = EXT2FileSystem::open(dev);
  ASSERT_TRUE(fs);
  fs->reset(true);
  BlockRange r;
  bool wholeGroup = false, beyond = false;
  while (fs->next(r)) {
    if (r.first == 2 * 2048 * 8 && r.last == 3 * 2048 * 8 - 1) wholeGroup = true;
    if (r.first >= 3 * 2048 * 8) beyond = true;
  }
  EXPECT_TRUE(wholeGroup);
  EXPECT_TRUE(beyond);
}

}  // namespace
