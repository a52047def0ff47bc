// The file-system interface defaults, the raw file system and the type table (the probe and the
// table of recognisers are tested in fs/probe).
#include <gtest/gtest.h>

#include <cstring>

#include "fs/core/filesystem.h"
#include "svc/disk/devices.h"

namespace {

// The range includes both ends, so 10 to 19 makes 10 blocks. At the end the output is set to the
// none range, unlike VectorAreaEnumerator, which leaves it as it was.
TEST(RawFileSystem, OneRangeThenFalseUntilReset) {
  Ref<FileSystem> fs = RawFileSystem::create(10, 19);
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->getTotalBlocks(), 10u);
  EXPECT_EQ(fs->getType(), -1);
  BlockRange r;
  ASSERT_TRUE(fs->next(r));
  EXPECT_EQ(r, (BlockRange{10, 19}));
  EXPECT_FALSE(fs->next(r));
  EXPECT_TRUE(r.isNone());
  EXPECT_FALSE(fs->next(r));
  fs->reset(true);
  ASSERT_TRUE(fs->next(r));
  EXPECT_EQ(r, (BlockRange{10, 19}));
}

// getResizeLimits() answers false but still fills in the current size of 100 blocks for all three
// limits, and each of its pointers may be null. The label is an empty string, not null, so a
// caller can use it without a check.
TEST(RawFileSystem, DefaultsOfTheInterface) {
  Ref<FileSystem> fs = RawFileSystem::create(0, 99);
  u64 a = 1, b = 2, c = 3;
  EXPECT_FALSE(fs->getResizeLimits(&a, &b, &c));
  EXPECT_EQ(a, 100u);
  EXPECT_EQ(b, 100u);
  EXPECT_EQ(c, 100u);
  EXPECT_FALSE(fs->getResizeLimits(nullptr, &b, nullptr));
  EXPECT_FALSE(fs->clearBadBlocks());
  EXPECT_EQ(fs->getFreeBlocks(), 0u);
  EXPECT_EQ(fs->getSerialSize(), 0u);
  u8 buf[16];
  EXPECT_FALSE(fs->getSerial(buf, 16));
  EXPECT_FALSE(fs->setSerial(buf, 16));
  EXPECT_FALSE(fs->resize(200, nullptr, nullptr));
  ASSERT_TRUE(fs->getLabel());
  EXPECT_EQ(fs->getLabel()->length(), 0u);
  EXPECT_EQ(fs->getMaxGap(), 0u);
  EXPECT_EQ(fs->getResizeShift(1000), 0u);
}

TEST(RawFileSystem, FromDeviceCoversAllBlocks) {
  Ref<MemBlockDev> dev = MemBlockDev::create(4096, 1234);
  Ref<FileSystem> fs = RawFileSystem::create(dev);
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->getTotalBlocks(), 1234u);
}

struct PartCase {
  i32 type;
  u64 sectors;
  u32 expect;
};

// Types 1 and 2 change their partition code at 0x1000000 sectors: type 1 goes from 0x06 to 0x0E,
// type 2 from 0x0B to 0x0C. The cases on both sides of that limit pin the comparison. A type
// without a code gives 0, and a type without a name gives an empty string.
TEST(FileSystemType, PartitionTypesAndNames) {
  const PartCase cases[] = {{1, 0xFFFFFF, 0x06}, {1, 0x1000000, 0x0E}, {2, 0xFFFFFF, 0x0B},
                            {2, 0x1000000, 0x0C}, {0, 5, 0x01},        {3, 0x1000000, 0x07},
                            {6, 100, 0x83},       {7, 100, 0},          {-1, 100, 0}};
  for (const PartCase& c : cases)
    EXPECT_EQ(FileSystemType::partitionType(c.type, c.sectors), c.expect) << c.type;
  EXPECT_TRUE(FileSystemType::name(6)->equals("Ext4"));
  EXPECT_TRUE(FileSystemType::name(0)->equals("FAT12"));
  EXPECT_EQ(FileSystemType::name(-1)->length(), 0u);
  EXPECT_EQ(FileSystemType::name(9)->length(), 0u);
}

// A last block one below the first stands for an empty range: 0 - 1 + 1 = 0 blocks. The very first
// next() must then answer false.
TEST(RawFileSystem, EmptyRangeYieldsNothing) {
  Ref<FileSystem> fs = RawFileSystem::create(1, 0);
  EXPECT_EQ(fs->getTotalBlocks(), 0u);
  BlockRange r;
  EXPECT_FALSE(fs->next(r));
}

}  // namespace
