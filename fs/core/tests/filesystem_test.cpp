// The file-system interface defaults, the raw file system, the type table, the registry and the
// probe with whatever file systems are registered.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/core/filesystem.h"
#include "engine/base/logger.h"
#include "svc/disk/devices.h"

namespace {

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

// A pretend file system in the NTFS slot: its boot data starts with "FAKEFS".
class FakeFs : public FileSystemBase {
 public:
  u64 getTotalBlocks() override { return 7; }
  i32 getType() override { return 3; }
  bool next(BlockRange&) override { return false; }
  void reset(bool) override {}
  u32 getMaxGap() override { return 0; }
  void setMaxGap(u32) override {}
};

bool fakeRecognize(const u8* data, u32 length, FileSystemInfo* info) {
  if (length < 6 || std::memcmp(data, "FAKEFS", 6) != 0) return false;
  info->type = 3;
  return true;
}

Ref<FileSystem> fakeOpen(const Ref<BlockDev>& dev) {
  u8 buf[4096];
  if (dev->blockSize() > sizeof buf || dev->read(0, 1, buf) != 1) return nullptr;
  FileSystemInfo info;
  if (!fakeRecognize(buf, dev->blockSize(), &info))
    return nullptr;
  return Ref<FileSystem>(new (std::nothrow) FakeFs());
}

FileSystemRegistry::Registrar gFake(FileSystemRegistry::kNTFS, {&fakeRecognize, &fakeOpen, "NTFS"});

TEST(FileSystemRegistry, RegistrarFillsItsSlot) {
  EXPECT_TRUE(gFake.ok);
  const FileSystemRegistryRow* r = FileSystemRegistry::row(FileSystemRegistry::kNTFS);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "NTFS");
  EXPECT_EQ(FileSystemRegistry::row(99), nullptr);
  // A second, different row cannot take the slot.
  EXPECT_FALSE(FileSystemRegistry::add(FileSystemRegistry::kNTFS, {&fakeRecognize, nullptr, "X"}));
  EXPECT_FALSE(FileSystemRegistry::add(7, {&fakeRecognize, &fakeOpen, "X"}));
}

TEST(FileSystemRegistry, RecognizeWalksTheFilledSlots) {
  u8 data[2048] = {};
  FileSystemInfo info;
  EXPECT_FALSE(FileSystemRegistry::recognize(data, sizeof data, &info));
  std::memcpy(data, "FAKEFS", 6);
  EXPECT_TRUE(FileSystemRegistry::recognize(data, sizeof data, &info));
  EXPECT_EQ(info.type, 3u);
  EXPECT_FALSE(FileSystemRegistry::recognize(nullptr, 0, &info));
}

class Probe : public ::testing::TestWithParam<u32> {};

TEST_P(Probe, UnknownDeviceGivesRawWholeDevice) {
  Ref<MemBlockDev> dev = MemBlockDev::create(GetParam(), 100);
  Ref<FileSystem> fs = FileSystem::detect(dev);
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->getType(), -1);
  EXPECT_EQ(fs->getTotalBlocks(), 100u);
  fs->reset(true);
  BlockRange r;
  ASSERT_TRUE(fs->next(r));
  EXPECT_EQ(r, (BlockRange{0, 99}));
  EXPECT_FALSE(fs->next(r));
}

TEST_P(Probe, RegisteredFileSystemIsFound) {
  Ref<MemBlockDev> dev = MemBlockDev::create(GetParam(), 100);
  std::vector<u8> block(GetParam(), 0);
  std::memcpy(block.data(), "FAKEFS", 6);
  ASSERT_EQ(dev->write(0, 1, block.data()), 1u);
  Ref<FileSystem> fs = FileSystem::detect(dev);
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->getType(), 3);
  EXPECT_EQ(fs->getTotalBlocks(), 7u);
}

TEST(RawFileSystem, EmptyRangeYieldsNothing) {
  Ref<FileSystem> fs = RawFileSystem::create(1, 0);
  EXPECT_EQ(fs->getTotalBlocks(), 0u);
  BlockRange r;
  EXPECT_FALSE(fs->next(r));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Probe, ::testing::Values(512u, 4096u));

TEST(FileSystemProbe, LogsEachStepAtInfo) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  ASSERT_TRUE(Logger::setOutput(0, out));
  Logger::setLevel(kLogInfo);
  Ref<FileSystem> fs = FileSystem::detect(MemBlockDev::create(512, 64));
  Logger::setLevel(kLogError);
  std::vector<u8> b = out->bytes();
  std::string text(b.begin(), b.end());
  for (const char* line : {"INFO] Probing for FAT...\r\n", "INFO] Probing for NTFS...\r\n",
                           "INFO] Probig for ext2/ext3...\r\n",
                           "INFO] Filesystem not recognized\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

}  // namespace
