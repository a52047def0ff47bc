// Runs of used blocks inside one group, the largest gap, bad blocks that split a run, and the
// mount warnings, on a real ext2 volume whose third group's bitmap is rewritten.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/base/logger.h"
#include "ext2_fixture.h"
#include "fs/ext/ext2filesystem.h"
#include "fs/probe/registry.h"
#include "svc/disk/devices.h"

namespace {

// Patches the metadata of freshly made volumes and checks what the reader makes of it. For the gap
// cases makeVolume writes a chosen bitmap into group 2, and group2Ranges enumerates the volume and
// turns sectors back into block numbers relative to that group. The mount tests read the messages
// from a memory stream; Logger is shared state, so they put the level back to kLogError before
// checking the text. The registry test needs only the first 2048 bytes of an image.
constexpr u64 kGroup2 = 1 + 2 * 8192;  // first block of group 2 (1 KiB blocks)

// The group's own bitmaps and inode table sit at its start; the runs of a case lie behind them,
// far enough away never to join them.
constexpr u32 kRunsFrom = 1000;
// 10 becomes 1010, while 1000 and 8190 stay as they are. Distances survive only when the numbers
// of a case lie on the same side of 1000.
u32 place(u32 x) { return x < kRunsFrom ? x + kRunsFrom : x; }

// Makes a three-group ext2 volume (bad blocks as given) and sets group 2's bitmap to exactly
// the given runs (placed behind the group's metadata, which stays marked) relative to the
// group's first block, with the descriptor's free count to match.
std::string makeVolume(extfix::Image& img, const std::vector<std::pair<u32, u32>>& runs,
                       std::vector<unsigned> bad = {}) {
  // 24 MiB make 24576 blocks of 1 KiB, numbered from 0. Group 2 starts at 16385 and so has 8191
  // blocks, indexes 0 to 8190, one short of a full group.
  extfix::Kind k{"Gaps", {"-t", "ext2", "-b", "1024"}, 24, 4, std::move(bad)};
  if (!extfix::make(k, img, false)) return "";
  std::fstream f(img.path, std::ios::in | std::ios::out | std::ios::binary);
  u8 sb[1024], desc[32];
  f.seekg(1024);
  f.read(reinterpret_cast<char*>(sb), 1024);
  f.seekg(2048 + 2 * 32);
  f.read(reinterpret_cast<char*>(desc), 32);
  const u64 blocks = le::get32(sb + 4);
  const u64 tableBlocks = u64{le::get32(sb + 0x28)} * le::get16(sb + 0x58) / 1024;
  u64 bitmap = le::get32(desc);
  std::vector<u8> bits(1024, 0);
  auto mark = [&](u64 i) { bits[i / 8] |= static_cast<u8>(1u << (i % 8)); };
  for (auto [a, b] : runs)
    for (u32 i = place(a); i <= place(b); ++i) mark(i);
  mark(bitmap - kGroup2);
  mark(le::get32(desc + 4) - kGroup2);
  for (u64 t = 0; t < tableBlocks; ++t) mark(le::get32(desc + 8) - kGroup2 + t);
  u32 free = 0;
  // Only blocks inside the volume are counted, so a run that sets bit 8191 does not disturb the
  // free count of the 8191 real blocks.
  for (u64 i = 0; i < blocks - kGroup2; ++i) free += !((bits[i / 8] >> (i % 8)) & 1);
  le::put16(desc + 0x0C, static_cast<u16>(free));
  f.seekp(static_cast<std::streamoff>(bitmap * 1024));
  f.write(reinterpret_cast<char*>(bits.data()), 1024);
  f.seekp(2048 + 2 * 32);
  f.write(reinterpret_cast<char*>(desc), 32);
  return img.path;
}

std::vector<BlockRange> group2Ranges(const std::string& path, u32 gap) {
  Ref<FileSystem> fs = EXT2FileSystem::open(FileBlockDev::create(S(path.c_str()), false));
  std::vector<BlockRange> out;
  if (!fs) return out;
  fs->setMaxGap(gap);
  fs->reset(true);
  BlockRange r;
  while (fs->next(r)) {
    // Block 17395 is sectors 34790 and 34791: the first halves to 17395, and the last gives 34792
    // / 2 - 1 = 17395.
    u64 first = r.first / 2, last = (r.last + 1) / 2 - 1;  // sectors of 512 to 1 KiB blocks
    // Drops the ranges of groups 0 and 1 and of group 2's own metadata. A range is judged by its
    // first block, so a run joined to the metadata would vanish from the result.
    if (first >= kGroup2 + kRunsFrom) out.push_back({first - kGroup2, last - kGroup2});
  }
  return out;
}

// runs and expect pass through place(), bad does not, so a case with bad blocks must use numbers
// from 1000 up.
struct GapCase {
  const char* name;
  std::vector<std::pair<u32, u32>> runs;
  std::vector<unsigned> bad;  // relative to group 2
  u32 gap;
  std::vector<BlockRange> expect;
};

class Gaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(Gaps, RunsJoinAcrossSmallGapsOnly) {
  const GapCase& c = GetParam();
  extfix::Image img;
  std::vector<unsigned> bad;
  for (unsigned b : c.bad) bad.push_back(static_cast<unsigned>(kGroup2 + b));
  ASSERT_NE(makeVolume(img, c.runs, bad), "");
  std::vector<BlockRange> expect;
  for (const BlockRange& r : c.expect) expect.push_back({place(static_cast<u32>(r.first)), place(static_cast<u32>(r.last))});
  EXPECT_EQ(group2Ranges(img.path, c.gap), expect);
}

// The gap counts file system blocks, not sectors: 21 to 199 is 179 free blocks (358 sectors) and
// is joined under 256, while 21 to 299 is 279 and splits. The hole of a bad block is not bridged,
// though it is one block wide. Index 8191 would be block 24576, just past the last one, so that
// range ends at 8190.
INSTANTIATE_TEST_SUITE_P(
    Cases, Gaps,
    ::testing::Values(
        GapCase{"SmallGapJoins", {{10, 20}, {200, 210}}, {}, 256, {{10, 210}}},
        GapCase{"LargeGapSplits", {{10, 20}, {300, 310}}, {}, 256, {{10, 20}, {300, 310}}},
        GapCase{"GapZeroKeepsRuns", {{10, 20}, {22, 22}}, {}, 0, {{10, 20}, {22, 22}}},
        GapCase{"BadBlockSplitsARun", {{1000, 1010}, {1190, 1200}}, {1005}, 256,
                {{1000, 1004}, {1006, 1200}}},
        GapCase{"LastBlockOfTheVolume", {{8180, 8190}}, {}, 256, {{8180, 8190}}},
        GapCase{"BitsPastTheLastGroupEndIgnored", {{8185, 8191}}, {}, 256, {{8185, 8190}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MountChecks, UncleanVolumeWithJournalToReplayOpensAfterBothWarnings) {
  extfix::Image img;
  extfix::Kind k{"Unclean", {"-t", "ext3", "-b", "4096"}, 16, 5, {}};
  ASSERT_TRUE(extfix::make(k, img, false));
  {
    std::fstream f(img.path, std::ios::in | std::ios::out | std::ios::binary);
    u8 b[4];
    le::put16(b, 2);
    f.seekp(1024 + 0x3A);
    f.write(reinterpret_cast<char*>(b), 2);
    f.seekg(1024 + 0x60);
    f.read(reinterpret_cast<char*>(b), 4);
    // 0x4 in the incompatible feature word marks a journal that needs replay; the OR keeps the
    // flags mke2fs set.
    le::put32(b, le::get32(b) | 0x4);
    f.seekp(1024 + 0x60);
    f.write(reinterpret_cast<char*>(b), 4);
  }
  Ref<MemOutStrm> out = MemOutStrm::create();
  ASSERT_TRUE(Logger::setOutput(0, out));
  Logger::setLevel(kLogWarning);
  Ref<FileSystem> fs = EXT2FileSystem::open(FileBlockDev::create(S(img.path.c_str()), false));
  Logger::setLevel(kLogError);
  EXPECT_TRUE(fs);
  std::vector<u8> bytes = out->bytes();
  std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("WARNING] Ext2/3/4 unclean\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING] ext3/4 journal non-empty\r\n"), std::string::npos) << text;
}

TEST(MountChecks, UnknownIncompatibleFeatureIsNamedInTheLog) {
  extfix::Image img;
  ASSERT_TRUE(extfix::make(extfix::kinds().back(), img, false));  // ext4 with 64bit
  Ref<MemOutStrm> out = MemOutStrm::create();
  ASSERT_TRUE(Logger::setOutput(0, out));
  Logger::setLevel(kLogWarning);
  EXPECT_FALSE(EXT2FileSystem::open(FileBlockDev::create(S(img.path.c_str()), false)));
  Logger::setLevel(kLogError);
  std::vector<u8> bytes = out->bytes();
  std::string text(bytes.begin(), bytes.end());
  // 2C2 is the sum of filetype 0x2, extents 0x40, 64bit 0x80 and flex_bg 0x200, so the text
  // depends on the feature defaults of mke2fs.
  EXPECT_NE(text.find("Refusing to mount ext2/3/4 due to incompatibility flags 2C2"),
            std::string::npos)
      << text;
}

}  // namespace

namespace {

TEST(ExtRegistry, JoinsTheExtSlotAndRecognisesBootData) {
  const FileSystemRegistryRow* row = FileSystemRegistry::row(FileSystemRegistry::kExt);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "Ext");
  extfix::Image img;
  ASSERT_TRUE(extfix::make(extfix::kinds()[2], img, false));  // ext3
  std::string bytes = tooltest::readFile(img.path).substr(0, 2048);
  FileSystemInfo info;
  ASSERT_TRUE(FileSystemRegistry::recognize(reinterpret_cast<const u8*>(bytes.data()), 2048, &info));
  EXPECT_EQ(info.type, 5u);
  EXPECT_EQ(info.unitSize, 4096u);
  EXPECT_EQ(info.totalUnits, (32u << 20) / 4096);
  EXPECT_TRUE(info.label->equals("tarvik"));
  ASSERT_EQ(info.serial.size(), 16u);
  EXPECT_EQ(info.serial[0], 0x0F);
  // The superblock fills bytes 1024 to 2047, so a length of 2047 is one byte short.
  EXPECT_FALSE(FileSystemRegistry::recognize(reinterpret_cast<const u8*>(bytes.data()), 2047, &info));
}

}  // namespace
