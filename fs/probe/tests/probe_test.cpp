// The probe and the table of recognisers. This program names no file system: it links fs_probe
// only, and every file system must still be found.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/logger.h"
#include "fs/probe/registry.h"
#include "svc/disk/devices.h"
#include "tooltest.h"

namespace {

// The parameter is the device's block size in bytes.
class Probe : public ::testing::TestWithParam<u32> {};

TEST_P(Probe, UnknownDeviceGivesRawWholeDevice) {
  Ref<MemBlockDev> dev = MemBlockDev::create(GetParam(), 100);
  Ref<FileSystem> fs = FileSystem::detect(dev);
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->getType(), -1);
  EXPECT_EQ(fs->getTotalBlocks(), 100u);
  // Asking for used areas only still gives the whole device, since a raw file system treats every
  // block as used.
  fs->reset(true);
  BlockRange r;
  ASSERT_TRUE(fs->next(r));
  EXPECT_EQ(r, (BlockRange{0, 99}));
  EXPECT_FALSE(fs->next(r));
  EXPECT_FALSE(FileSystem::detect(nullptr));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Probe, ::testing::Values(512u, 4096u));

TEST(FileSystemRegistry, ConstantTableInProbeOrder) {
  const FileSystemRegistryRow* t = FileSystemRegistry::table();
  const char* names[] = {"FAT", "NTFS", "Ext"};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_STREQ(t[i].name, names[i]);
    EXPECT_TRUE(t[i].recognize && t[i].open);
    EXPECT_EQ(FileSystemRegistry::row(i), &t[i]);
  }
  // table() exposes the terminating row, which must be all nulls, whereas row(3) below refuses the
  // same index.
  EXPECT_EQ(t[3].name, nullptr);
  EXPECT_EQ(t[3].recognize, nullptr);
  EXPECT_EQ(t[3].open, nullptr);
  EXPECT_EQ(FileSystemRegistry::row(3), nullptr);
  // The slot is valid here, so it is the null device alone that makes open return null.
  EXPECT_FALSE(FileSystemRegistry::open(FileSystemRegistry::kFAT, nullptr));
  u8 zeros[4096] = {};
  FileSystemInfo info;
  EXPECT_FALSE(FileSystemRegistry::recognize(zeros, sizeof zeros, &info));
  EXPECT_FALSE(FileSystemRegistry::recognize(nullptr, 0, &info));
}

// Runs detect with the log captured in memory and returns the text; the file system found comes
// back through fs. The level is raised to info only for the probe and is left at kLogError
// afterwards, whatever it was before.
std::string probeLog(const Ref<BlockDev>& dev, Ref<FileSystem>* fs) {
  Ref<MemOutStrm> out = MemOutStrm::create();
  EXPECT_TRUE(Logger::setOutput(0, out));
  Logger::setLevel(kLogInfo);
  *fs = FileSystem::detect(dev);
  Logger::setLevel(kLogError);
  std::vector<u8> b = out->bytes();
  return std::string(b.begin(), b.end());
}

TEST(FileSystemProbe, LogsEachStepAtInfo) {
  Ref<FileSystem> fs;
  std::string text = probeLog(MemBlockDev::create(512, 64), &fs);
  // Each pattern starts at the level name, so anything the logger puts in front of it doesn't
  // matter, but the CR LF ending does.
  for (const char* line : {"INFO] Probing for FAT...\r\n", "INFO] Probing for NTFS...\r\n",
                           "INFO] Probig for ext2/ext3...\r\n",
                           "INFO] Filesystem not recognized\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

// A volume made by each file system's own tool.
struct ToolCase {
  // Serves as the temporary file's name and as the test's name, so it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> argv;  // the image path is appended
  u32 sectorSize;
  i32 type;
  const char* detected;
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

// For FAT and NTFS the sector size given to the tool has to equal sectorSize, because the device
// is opened with that block size. The ext cases pass a file system block size instead, which may
// be larger: 1024 on a device of 512-byte blocks.
std::vector<ToolCase> toolCases() {
  return {
      {"fat16_4096", {"/usr/sbin/mkfs.vfat", "-F", "16", "-S", "4096", "-s", "1"}, 4096, 1,
       "Detected FAT16"},
      {"fat32_512", {"/usr/sbin/mkfs.vfat", "-F", "32", "-S", "512", "-s", "1"}, 512, 2,
       "Detected FAT32"},
      {"ntfs_512", {"/usr/sbin/mkntfs", "-F", "-f", "-q", "-s", "512"}, 512, 3, "Detected NTFS"},
      {"ntfs_4096", {"/usr/sbin/mkntfs", "-F", "-f", "-q", "-s", "4096"}, 4096, 3, "Detected NTFS"},
      {"ext2_512", {"/sbin/mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024"}, 512, 4, "Detected ext2"},
      {"ext4_4096", {"/sbin/mke2fs", "-q", "-F", "-t", "ext4", "-O", "^64bit", "-b", "4096"}, 4096,
       6, "Detected ext4"},
  };
}

class ProbeTools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ProbeTools, EveryFileSystemIsFoundWithoutBeingNamed) {
  const ToolCase& c = GetParam();
  std::string path = tooltest::tempPath(c.name);
  // 40 MiB, created sparse so that only what the tool writes takes up space.
  ASSERT_TRUE(tooltest::makeSparse(path, 40ull << 20));
  std::vector<std::string> argv = c.argv;
  argv.push_back(path);
  std::string out;
  ASSERT_EQ(tooltest::run(argv, &out), 0) << out;
  {
    // Opened read-only with the case's sector size, and released at the end of this block before
    // the image is removed.
    Ref<BlockDev> dev = FileBlockDev::create(S(path.c_str()), false, c.sectorSize);
    ASSERT_TRUE(dev);
    Ref<FileSystem> fs;
    std::string text = probeLog(dev, &fs);
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->getType(), c.type);
    EXPECT_NE(text.find(c.detected), std::string::npos) << text;
    // The recognisers see the same volume in the boot data alone.
    std::string boot = tooltest::readFile(path).substr(0, 4096);
    // The 4096 bytes hold one whole sector at either size and reach the ext superblock, which
    // starts at byte 1024.
    FileSystemInfo info;
    ASSERT_TRUE(FileSystemRegistry::recognize(reinterpret_cast<const u8*>(boot.data()),
                                              static_cast<u32>(boot.size()), &info));
    // info.type is unsigned while getType is signed, as it also has to express -1 for raw, hence
    // the cast.
    EXPECT_EQ(info.type, static_cast<u32>(c.type));
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Tools, ProbeTools, ::testing::ValuesIn(toolCases()),
                         [](const ::testing::TestParamInfo<ToolCase>& i) { return i.param.name; });

}  // namespace
