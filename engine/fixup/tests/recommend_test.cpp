// The recommended partition type and size of a target, for the file systems the tools make.
#include <gtest/gtest.h>

#include "engine/base/logger.h"
#include "engine/fixup/MbrHelper.h"
#include "fixup_fixture.h"

namespace {
Ref<Medium> medium(const Ref<BlockDev>& dev, u64 start) {
  return makeRef<Medium>(dev, static_cast<u32>(start), static_cast<u32>(start >> 32), nullptr);
}

struct Recommended {
  u32 type = 0;
  u64 size = 0;
};
Recommended recommend(const std::string& path, u32 bs, u64 start) {
  Recommended r;
  Ref<FileBlockDev> dev = FileBlockDev::create(S(path.c_str()), false, bs);
  EXPECT_TRUE(dev);
  MbrHelper::getRecommendedSettings(nullptr, medium(Ref<BlockDev>(dev), start), &r.type, &r.size);
  return r;
}

u64 ntfsTotalField(const std::string& path, u32 bs, u64 start) {
  std::string b = fixup::readBlock(path, bs, start);
  return le::get64(reinterpret_cast<const u8*>(b.data()) + 0x28);
}

class Recommend : public ::testing::TestWithParam<u32> {
 protected:
  void SetUp() override { Logger::setOutput(0, MemOutStrm::create()); }
  fx::TempFile disk{"disk"};
};
}  // namespace

TEST_P(Recommend, TypeAndSizeOfEachVolume) {
  const u32 bs = GetParam();
  fixup::Layout l = fixup::standardLayout(bs);
  l.parts[1].volumeBlocks = l.parts[1].size - 40;  // NTFS smaller than its partition
  l.parts[3].fs = "ext4";
  l.parts[4].fs = "";  // nothing recognisable
  l.parts[4].type = 0x9A;
  ASSERT_TRUE(fixup::buildDisk(disk.path, bs, l));
  Recommended fat32 = recommend(disk.path, bs, l.parts[0].start);
  EXPECT_EQ(fat32.type, 0x0Bu);  // a FAT32 volume below sector 0x1000000: the CHS type
  EXPECT_EQ(fat32.size, l.parts[0].size);
  // NTFS: its sectors and the backup boot sector after them (the count field plus 1).
  Recommended ntfs = recommend(disk.path, bs, l.parts[1].start);
  EXPECT_EQ(ntfs.type, 0x07u);
  EXPECT_EQ(ntfs.size, ntfsTotalField(disk.path, bs, l.parts[1].start) + 1);
  EXPECT_EQ(ntfs.size, l.parts[1].volumeBlocks);
  Recommended ext = recommend(disk.path, bs, l.parts[3].start);
  EXPECT_EQ(ext.type, 0x83u);
  EXPECT_EQ(ext.size, l.parts[3].size);
  Recommended unknown = recommend(disk.path, bs, l.parts[4].start);
  EXPECT_EQ(unknown.type, 0xBAu);
  EXPECT_EQ(unknown.size, l.parts[4].size);
  // The extended container holds no file system either.
  EXPECT_EQ(recommend(disk.path, bs, l.parts[2].start).type, 0xBAu);
}

TEST_P(Recommend, AWholeDeviceWithoutPartitionIsOneVolume) {
  const u32 bs = GetParam();
  // A superfloppy: the volume fills the device.
  const u64 blocks = (bs == 512 ? 48u << 20 : 300u << 20) / bs;
  ASSERT_EQ(fixup::run("/usr/bin/truncate -s " + std::to_string(blocks * bs) + " " + fx::shq(disk.path)), 0);
  ASSERT_EQ(fixup::run("/usr/sbin/mkfs.fat -F 32 -S " + std::to_string(bs) + " -s 1 " + fx::shq(disk.path)), 0);
  Recommended r = recommend(disk.path, bs, Medium::kWholeDevice);
  EXPECT_EQ(r.type, 0x0Bu);
  EXPECT_EQ(r.size, blocks);
  // Zeros: nothing to recommend a size from, so the size is left as it was.
  ASSERT_EQ(fixup::run("/usr/bin/truncate -s 0 " + fx::shq(disk.path)), 0);
  ASSERT_EQ(fixup::run("/usr/bin/truncate -s 1M " + fx::shq(disk.path)), 0);
  Ref<FileBlockDev> dev = FileBlockDev::create(S(disk.path.c_str()), false, bs);
  u32 type = 0;
  u64 size = 777;
  MbrHelper::getRecommendedSettings(nullptr, medium(Ref<BlockDev>(dev), Medium::kWholeDevice), &type, &size);
  EXPECT_EQ(type, 0xBAu);
  EXPECT_EQ(size, 777u);
  MbrHelper::getRecommendedSettings(nullptr, medium(Ref<BlockDev>(dev), Medium::kWholeDevice), nullptr, nullptr);
  MbrHelper::getRecommendedSettings(nullptr, nullptr, &type, &size);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Recommend, ::testing::Values(512u, 4096u));

TEST(RecommendLba, AFat32VolumeFromSector0x1000000GetsTheLbaType) {
  Logger::setOutput(0, MemOutStrm::create());
  fx::TempFile disk("disk");
  fixup::Layout l;
  l.blocks = 0x1000000 + 90000;
  l.parts = {{2048, 81920, 0x0C, "fat32"}, {0x1000000, 81920, 0x0C, "fat32"}};
  ASSERT_TRUE(fixup::buildDisk(disk.path, 512, l));
  EXPECT_EQ(recommend(disk.path, 512, 2048).type, 0x0Bu);
  EXPECT_EQ(recommend(disk.path, 512, 0x1000000).type, 0x0Cu);
}
