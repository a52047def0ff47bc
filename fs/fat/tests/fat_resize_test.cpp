// Growing FAT16 and FAT32 volumes after a copy that placed their areas with the predicted shifts.
#include <gtest/gtest.h>

#include "fat_test_util.h"
#include "fs/fat/fat_resizemapper.h"
#include "fs/fat/fat_structs.h"

using namespace fattest;

namespace {

// Tests growing a volume in place, in the order a restore or copy does it. The source's used
// ranges are copied to a larger target, each moved by its predicted shift, and resize() then
// completes the volume there. fsck.fat, file contents read back by external tools and a fresh
// mount judge the outcome. Further tests cover requests that must be refused without any write,
// and a table write that fails halfway.
struct ResizeCase {
  const char* name;
  std::vector<std::string> mkfs;
  u64 sourceSectors;  // in device blocks
  u64 targetSectors;
  u32 blockSize;
  // Compared with getType(), where 1 stands for FAT16 and 2 for FAT32.
  i32 typeAfter;
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

// Some cases share a source and differ in the target: from 286720 sectors, growing to 524288 keeps
// FAT16, while 540000 turns the volume into FAT32.
std::vector<ResizeCase> resizeCases() {
  return {
      {"fat16_grows", {"-F", "16", "-s", "4"}, 49152, 200000, 512, 1},
      {"fat16_at_row_limit_stays_fat16", {"-F", "16", "-s", "8"}, 286720, 524288, 512, 1},
      {"fat16_becomes_fat32", {"-F", "16", "-s", "8"}, 286720, 540000, 512, 2},
      {"fat16_small_becomes_fat32", {"-F", "16", "-s", "2"}, 20000, 140000, 512, 2},
      {"fat32_grows", {"-F", "32", "-s", "1"}, 81920, 120000, 512, 2},
      {"fat32_grows_same_clusters", {"-F", "32", "-s", "8"}, 600000, 600003, 512, 2},
      {"fat16_4k_grows", {"-F", "16", "-S", "4096", "-s", "2"}, 10240, 30000, 4096, 1},
      {"fat32_4k_grows", {"-F", "32", "-S", "4096", "-s", "1"}, 76800, 100000, 4096, 2},
      // The old root directory is counted in the volume's own sectors when it moves.
      {"fat16_4k_becomes_fat32", {"-F", "16", "-S", "4096", "-s", "2"}, 10240, 140000, 4096, 2},
      {"fat16_64_sector_clusters_becomes_fat32", {"-F", "16", "-s", "64"}, 3000000, 4300000, 512, 2},
  };
}

class FatResize : public ::testing::TestWithParam<ResizeCase> {};

// Built once and returned by reference, so the files put on the source and the contents expected
// on the target come from the same list.
const std::vector<std::pair<std::string, std::string>>& resizeFiles() {
  static const std::vector<std::pair<std::string, std::string>> f = {
      {"first.txt", "first file"},
      {"Long Named Big File.bin", pattern(300000, 4)},
      {"DIR/nested.dat", pattern(12345, 5)},
  };
  return f;
}

TEST_P(FatResize, GrownInPlaceWithAllFilesIntact) {
  const ResizeCase& c = GetParam();
  Image src("src"), dst("dst");
  ASSERT_TRUE(src.create(c.sourceSectors * c.blockSize));
  ASSERT_TRUE(src.mkfs(c.mkfs));
  ASSERT_TRUE(src.mmd("DIR"));
  std::string host = src.path + ".host";
  for (auto& f : resizeFiles()) {
    ASSERT_TRUE(writeHostFile(host, f.second));
    ASSERT_TRUE(src.mcopyIn(host, f.first));
  }
  std::remove(host.c_str());
  ASSERT_TRUE(dst.create(c.targetSectors * c.blockSize));
  {
    // Stale bytes on the target where the grown tables will lie.
    Ref<BlockDev> out = openDev(dst.path, true, c.blockSize);
    std::vector<u8> junk(static_cast<size_t>(c.blockSize) * 64, 0xE7);
    // Batches start at 0, 64 and so on up to 4032, which covers the first 4096 blocks. Whatever
    // the copy does not overwrite stays as junk, so resize() cannot rely on finding zeros.
    for (u64 s = 0; s < 4096 && s + 64 <= c.targetSectors; s += 64)
      ASSERT_EQ(out->write(s, 64, junk.data()), 64u);
  }
  {
    Ref<BlockDev> in = openDev(src.path, false, c.blockSize);
    Ref<BlockDev> out = openDev(dst.path, true, c.blockSize);
    Ref<FATFileSystem> v = FATFileSystem::mount(in, true);
    ASSERT_TRUE(v);
    // A restore places the sectors by the mapper, a copy by getResizeShift: both must agree.
    std::vector<u8> boot(c.blockSize);
    ASSERT_EQ(in->read(0, 1, boot.data()), 1u);
    // The mapper sees the boot sector and the target size alone, while getResizeShift works on the
    // mounted volume.
    Ref<SectorMapper> mapper = FATResizeMapper::create(c.targetSectors, boot.data(), c.blockSize);
    ASSERT_TRUE(mapper);
    std::vector<u8> buf(static_cast<size_t>(c.blockSize) * 64);
    v->reset(true);
    BlockRange r;
    while (v->next(r)) {
      // The call takes no range, so its answer belongs to the one next() has just returned and
      // must be fetched before moving on.
      u64 shift = v->getResizeShift(c.targetSectors);
      ASSERT_EQ(mapper->map(r.first), shift) << r.first;
      // Checking the last block as well as the first catches a range that spans two areas with
      // different shifts.
      ASSERT_EQ(mapper->map(r.last), shift) << r.last;
      for (u64 s = r.first; s <= r.last;) {
        // The range includes its last block, hence the + 1: a range of 100 blocks is copied as 64
        // and then 36.
        u32 n = static_cast<u32>(std::min<u64>(64, r.last - s + 1));
        ASSERT_EQ(in->read(s, n, buf.data()), n);
        ASSERT_EQ(out->write(s + shift, n, buf.data()), n);
        s += n;
      }
    }
  }
  {
    // The copy moved sectors without changing their contents, so the target still describes the
    // old size until resize() has run.
    Ref<FATFileSystem> t = FATFileSystem::mount(openDev(dst.path, true, c.blockSize), false);
    ASSERT_TRUE(t);
    u64 mn = 0, mx = 0, hard = 0;
    EXPECT_TRUE(t->getResizeLimits(&mn, &mx, &hard));
    EXPECT_LE(c.targetSectors, mx);
    u32 done = 0, total = 0;
    EXPECT_TRUE(t->resize(c.targetSectors, &done, &total));
    EXPECT_EQ(t->getTotalBlocks(), c.targetSectors);
  }
  std::string out;
  EXPECT_TRUE(dst.fsckClean(&out)) << out;
  for (auto& f : resizeFiles()) {
    std::string got;
    ASSERT_TRUE(dst.mcopyOut(f.first, &got)) << f.first;
    EXPECT_EQ(got, f.second) << f.first;
  }
  // A new mount reads the result from the disk, not from the state of the object that did the
  // resize.
  Ref<FATFileSystem> t = FATFileSystem::mount(openDev(dst.path, true, c.blockSize), false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->getType(), c.typeAfter);
  EXPECT_EQ(t->getTotalBlocks(), c.targetSectors);
  // The grown volume takes new files.
  ASSERT_TRUE(writeAll(t, "after resize.bin", pattern(40000, 6)));
  // Released before fsck.fat opens the image, so that the check sees the finished volume.
  t = nullptr;
  EXPECT_TRUE(dst.fsckClean(&out)) << out;
  std::string got;
  ASSERT_TRUE(dst.mcopyOut("after resize.bin", &got));
  EXPECT_EQ(got, pattern(40000, 6));
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatResize, ::testing::ValuesIn(resizeCases()),
                         [](const auto& i) { return std::string(i.param.name); });

struct RefuseCase {
  const char* name;
  std::vector<std::string> mkfs;
  u64 sectors;
  i64 growBy;  // target = sectors + growBy
  bool readOnly;
  bool resizable;  // what the volume reports (the device and mount mode are the target's)
  bool roomForTarget = false;  // the image is large enough for the target size
};
void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class FatResizeRefused : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(FatResizeRefused, ChangesNothingAndSaysSo) {
  const RefuseCase& c = GetParam();
  Image img("r");
  // Most cases get 20000 spare sectors. The beyond_device case asks for 1000000 more, so its
  // target exceeds the image; a case with roomForTarget gets the full target size and 10 sectors
  // extra, so that lack of space is not the reason for its refusal.
  ASSERT_TRUE(img.create((c.roomForTarget ? c.sectors + c.growBy + 10 : c.sectors + 20000) * 512));
  ASSERT_TRUE(img.mkfs(c.mkfs, 0, c.sectors / 2));
  Ref<FaultBlockDev> dev = FaultBlockDev::create(openDev(img.path, true));
  Ref<FATFileSystem> v = FATFileSystem::mount(dev, c.readOnly);
  ASSERT_TRUE(v);
  // A negative growBy wraps in the unsigned addition and still yields the smaller total, here 100
  // sectors less.
  u64 t = v->getTotalBlocks() + c.growBy;
  // Reset after mounting, so that the counts below start with the resize queries.
  dev->resetCounters();
  u64 mn, mx, hard;
  bool limits = v->getResizeLimits(&mn, &mx, &hard);
  v->reset(true);
  BlockRange r;
  // Shifts are combined with OR, so the result is zero only if no range was given a shift.
  u64 shifts = 0;
  while (v->next(r)) shifts |= v->getResizeShift(t);
  EXPECT_FALSE(v->resize(t, nullptr, nullptr));
  EXPECT_EQ(dev->writeCalls(), 0u);
  EXPECT_EQ(limits, c.resizable);
  // Cases that are refused for the device or the mount mode are left out, because the volume
  // itself reports them as resizable and may still predict shifts.
  if ((!c.resizable || c.roomForTarget) && c.growBy > 0) {
    // What resize refuses is reported as not resizable, and no area is told to move.
    if (!c.resizable) {
      EXPECT_EQ(mx, v->getTotalBlocks());
    }
    EXPECT_EQ(shifts, 0u);
  }
  // Releasing the volume could write as well, so the counter is checked once more afterwards.
  v = nullptr;
  EXPECT_EQ(dev->writeCalls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatResizeRefused,
    ::testing::Values(
        RefuseCase{"fat12", {"-F", "12"}, 4096, 1000, false, false},
        RefuseCase{"fat16_one_sector_clusters", {"-F", "16", "-s", "1"}, 8192, 5000, false, false},
        RefuseCase{"read_only_mount", {"-F", "32", "-s", "1"}, 81920, 5000, true, true},
        RefuseCase{"same_size", {"-F", "16", "-s", "4"}, 20000, 0, false, true},
        RefuseCase{"smaller", {"-F", "32", "-s", "1"}, 81920, -100, false, true},
        RefuseCase{"beyond_device", {"-F", "32", "-s", "1"}, 81920, 1000000, false, true},
        // 64-sector clusters just below 4,194,304 sectors: too many clusters for FAT16, too few
        // for FAT32. Refused, and nothing is predicted to move.
        RefuseCase{"fat16_no_valid_layout", {"-F", "16", "-s", "64"}, 3000000, 1194403, false, true, true}),
    [](const auto& i) { return std::string(i.param.name); });

// Makes one write into the table area fail during a resize and checks that resize() returns false
// and the boot sector keeps its old total. The size is written there last, so to speak: a new
// total over unfinished tables would describe a broken volume.
TEST(FatResizeFailure, FailedTableWriteIsReportedAsFailure) {
  Image img("f");
  ASSERT_TRUE(img.create(120000 * 512));
  ASSERT_TRUE(img.mkfs({"-F", "32", "-s", "1"}));
  // Shrink the recorded total so that the volume can grow on this image.
  Ref<BlockDev> raw = openDev(img.path, true);
  std::vector<u8> b(512);
  ASSERT_EQ(raw->read(0, 1, b.data()), 1u);
  const u32 spf = le::get32(b.data() + 0x24), res = le::get16(b.data() + 0x0E);
  // The image has 120000 sectors and the volume now claims 119000, so growing to 119990 stays
  // within the device.
  le::put32(b.data() + 0x20, 119000);
  ASSERT_EQ(raw->write(0, 1, b.data()), 1u);
  Ref<FaultBlockDev> dev = FaultBlockDev::create(raw);
  Ref<FATFileSystem> v = FATFileSystem::mount(dev, false);
  ASSERT_TRUE(v);
  // Added after the mount, so only later writes fail. The range begins at the last sector of the
  // first FAT and runs on into the sectors behind it.
  dev->addRule(FaultBlockDev::kFailWrite, res + spf - 1, res + spf + 10);
  EXPECT_FALSE(v->resize(119990, nullptr, nullptr));
  v = nullptr;
  // Read through the raw device, after the volume is released, to see what really reached the
  // image.
  ASSERT_EQ(raw->read(0, 1, b.data()), 1u);
  EXPECT_EQ(le::get32(b.data() + 0x20), 119000u) << "boot sector must keep the old size";
}

}  // namespace
