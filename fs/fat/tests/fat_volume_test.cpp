// Volumes made by mkfs.vfat: recognised with the layout the real tools report, and their used
// areas alone carry every file.
#include <gtest/gtest.h>

#include <cstdio>

#include "fat_test_util.h"

using namespace fattest;

namespace {

// bytes covers the whole image, including the sectors before offset. type is what getType() must
// answer: 0 for FAT12, 1 for FAT16, 2 for FAT32.
struct VolCase {
  const char* name;
  std::vector<std::string> mkfs;
  u64 bytes;        // image size
  u64 offset;       // volume start in sectors of blockSize
  u32 blockSize;
  i32 type;
};

// The FAT32 sizes keep the volumes above the 65,525 clusters that type needs: 40 MB in 512-byte
// clusters is 81,920 sectors, and 300 MB in 4 KB clusters is 76,800. The offset cases start at
// sector 2048 and at 63, which is not a multiple of eight.
std::vector<VolCase> volCases() {
  return {
      {"fat12_f0", {"-F", "12", "-M", "0xF0", "-n", "FLOPPY"}, 1474560, 0, 512, 0},
      {"fat12_f8", {"-F", "12", "-M", "0xF8"}, 3 << 20, 0, 512, 0},
      {"fat16_s1", {"-F", "16", "-s", "1", "-n", "SMALLCL"}, 4 << 20, 0, 512, 1},
      {"fat16_s4", {"-F", "16", "-s", "4"}, 24 << 20, 0, 512, 1},
      {"fat16_s16", {"-F", "16", "-s", "16", "-n", "BIGCL"}, 80 << 20, 0, 512, 1},
      {"fat32_s1", {"-F", "32", "-s", "1", "-n", "THIRTYTWO"}, 40 << 20, 0, 512, 2},
      {"fat32_s8", {"-F", "32", "-s", "8"}, 300 << 20, 0, 512, 2},
      {"fat16_offset", {"-F", "16", "-s", "2"}, 12 << 20, 2048, 512, 1},
      {"fat32_offset", {"-F", "32", "-s", "1"}, 44 << 20, 63, 512, 2},
      {"fat12_4k", {"-F", "12", "-S", "4096"}, 8 << 20, 0, 4096, 0},
      {"fat16_4k", {"-F", "16", "-S", "4096", "-s", "1"}, 40 << 20, 0, 4096, 1},
      {"fat32_4k", {"-F", "32", "-S", "4096", "-s", "1"}, 300 << 20, 0, 4096, 2},
  };
}

// GoogleTest finds this overload by argument type and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const VolCase& c, std::ostream* os) { *os << c.name; }

class FatVolume : public ::testing::TestWithParam<VolCase> {};

// fsck.fat's summary: "<n> files, <used>/<total> clusters".
bool fsckCounts(const std::string& text, u64* used, u64* total) {
  size_t p = text.find(" clusters");
  if (p == std::string::npos) return false;
  // From "9 files, 160/5000 clusters" this finds the space before 160. When there is no space,
  // npos + 1 wraps to 0 and parsing starts at the text's beginning.
  size_t s = text.rfind(' ', p - 1);
  unsigned long long a = 0, b = 0;
  if (sscanf(text.c_str() + s + 1, "%llu/%llu", &a, &b) != 2) return false;
  *used = a;
  *total = b;
  return true;
}

// mtools fills a volume, the code under test reads it and copies its used areas to a second image,
// and mtools reads the files back from there.
TEST_P(FatVolume, RecognisedLikeTheRealToolsAndUsedAreasCarryEveryFile) {
  const VolCase& c = GetParam();
  Image img("src");
  ASSERT_TRUE(img.create(c.bytes));
  ASSERT_TRUE(img.mkfs(c.mkfs, c.offset));
  const u64 off = c.offset * c.blockSize;
  // Some files, a directory and a file that spans many clusters.
  std::vector<std::pair<std::string, std::string>> files = {
      {"HELLO.TXT", "hello, world\n"},
      {"Long File Name.bin", pattern(70000, 1)},
      {"DIR/inner file.dat", pattern(5000, 2)},
      {"DIR/SUB/deep.txt", pattern(100, 3)},
  };
  // Directories come first, parent before child, since the files copied below go into them.
  ASSERT_TRUE(img.mmd("DIR", off));
  ASSERT_TRUE(img.mmd("DIR/SUB", off));
  std::string host = img.path + ".host";
  for (auto& f : files) {
    ASSERT_TRUE(writeHostFile(host, f.second));
    ASSERT_TRUE(img.mcopyIn(host, f.first, off));
  }
  std::remove(host.c_str());

  std::string fsck;
  // The source must pass before anything is copied, so a complaint about the copy can be blamed on
  // the copying. The same text supplies the cluster counts.
  ASSERT_TRUE(img.fsckClean(&fsck, off)) << fsck;
  u64 usedClusters = 0, totalClusters = 0;
  ASSERT_TRUE(fsckCounts(fsck, &usedClusters, &totalClusters)) << fsck;
  std::string info = img.minfo(off);

  Ref<BlockDev> whole = openDev(img.path, false, c.blockSize);
  ASSERT_TRUE(whole);
  // The slice makes sector 0 of the device the volume's boot sector, so mount needs no knowledge
  // of the offset.
  Ref<BlockDev> dev = c.offset ? sliceDev(whole, c.offset, whole->blockCount() - c.offset) : whole;
  Ref<FATFileSystem> v = FATFileSystem::mount(dev, true);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->getType(), c.type);
  EXPECT_EQ(v->geometry().clusterCount, totalClusters);
  // The boot sector has a 16-bit and a 32-bit sector count. When the small one is 0, as it is on
  // FAT32, the big one holds the total.
  u64 total = std::stoull(minfoValue(info, c.type == 2 || minfoValue(info, "small size") == "0"
                                                ? "big size"
                                                : "small size"));
  EXPECT_EQ(v->getTotalBlocks(), total);
  u32 spc = v->geometry().sectorsPerCluster;
  EXPECT_EQ(std::to_string(spc), minfoValue(info, "cluster size"));
  // Free space is counted in sectors, not clusters: 100 free clusters of 4 sectors must give 400.
  EXPECT_EQ(v->getFreeBlocks(), (totalClusters - usedClusters) * spc);
  u8 serial[4];
  ASSERT_TRUE(v->getSerial(serial, 4));
  char hex[16];
  // The serial is stored low byte first, while minfo prints it as a number: bytes 78 56 34 12 read
  // as 12345678.
  snprintf(hex, sizeof hex, "%02X%02X%02X%02X", serial[3], serial[2], serial[1], serial[0]);
  EXPECT_EQ(minfoValue(info, "serial number"), hex);
  std::string label = minfoValue(info, "disk label=");
  // minfoValue stops at the first space and keeps the opening quote, so an unnamed volume's "NO
  // NAME" arrives as "NO and is skipped.
  if (label.size() > 1 && label != "\"NO") {
    std::string want = label.substr(1);
    EXPECT_EQ(v->getLabel()->chars(), want);
  }
  for (auto& f : files) {
    std::string got;
    ASSERT_TRUE(readAll(v, f.first.c_str(), &got)) << f.first;
    EXPECT_EQ(got, f.second) << f.first;
  }

  // Copy only the used areas onto a zeroed image of the same size.
  Image dst("dst");
  ASSERT_TRUE(dst.create(c.bytes));
  Ref<BlockDev> outWhole = openDev(dst.path, true, c.blockSize);
  ASSERT_TRUE(outWhole);
  std::vector<u8> buf(static_cast<size_t>(c.blockSize) * 128);
  // true asks for the used areas only; with false the whole data area is returned, as the range
  // test below shows.
  v->reset(true);
  BlockRange r;
  u64 copied = 0, lastEnd = 0;
  bool first = true;
  while (v->next(r)) {
    ASSERT_LE(r.first, r.last);
    ASSERT_LT(r.last, v->getTotalBlocks());
    if (!first) {
      EXPECT_GE(r.first, lastEnd) << "ranges must ascend";
    }
    first = false;
    lastEnd = r.last;
    for (u64 s = r.first; s <= r.last;) {
      // last belongs to the range, hence the + 1. A range 10 to 300 holds 291 sectors and goes in
      // pieces of 128, 128 and 35, which fit the 128-block buffer.
      u32 n = static_cast<u32>(std::min<u64>(128, r.last - s + 1));
      ASSERT_EQ(dev->read(s, n, buf.data()), n);
      // Ranges are relative to the volume, but outWhole spans the whole image, so the volume's
      // start is added here; dev adds it through the slice.
      ASSERT_EQ(outWhole->write(c.offset + s, n, buf.data()), n);
      s += n;
      copied += n;
    }
  }
  // Copying every sector would satisfy the checks below too; this shows that free space was left
  // out.
  EXPECT_LT(copied, v->getTotalBlocks());
  // The writing device is let go before outside programs open the image.
  outWhole = nullptr;
  std::string fsck2;
  // Sectors the enumerator left out are still zero in the copy, so a missed one that matters shows
  // up here or in the file contents below.
  EXPECT_TRUE(dst.fsckClean(&fsck2, off)) << fsck2;
  for (auto& f : files) {
    std::string got;
    ASSERT_TRUE(dst.mcopyOut(f.first, &got, off)) << f.first;
    EXPECT_EQ(got, f.second) << f.first;
  }
}

INSTANTIATE_TEST_SUITE_P(MkfsVolumes, FatVolume, ::testing::ValuesIn(volCases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FatVolumeRange, EmptyFat16SequenceIsReservedFatsRootAndLastSector) {
  Image img("e");
  ASSERT_TRUE(img.create(4 << 20));
  ASSERT_TRUE(img.mkfs({"-F", "16", "-s", "1"}));
  Ref<FATFileSystem> v = FATFileSystem::mount(openDev(img.path, false), true);
  ASSERT_TRUE(v);
  const FatGeometry& g = v->geometry();
  // Both ends are inclusive. The root directory fills the gap between the second FAT and the first
  // data sector, and the last sector is returned although no file uses it.
  std::vector<BlockRange> want = {
      {0, g.reservedSectors - 1u},
      {g.reservedSectors, g.reservedSectors + g.sectorsPerFat - 1},
      {g.reservedSectors + g.sectorsPerFat, g.reservedSectors + 2 * g.sectorsPerFat - 1},
      {g.reservedSectors + 2 * g.sectorsPerFat, g.firstDataSector - 1},
      {g.totalSectors - 1, g.totalSectors - 1}};
  v->reset(true);
  BlockRange r;
  for (auto& w : want) {
    ASSERT_TRUE(v->next(r));
    EXPECT_EQ(r.first, w.first);
    EXPECT_EQ(r.last, w.last);
  }
  EXPECT_FALSE(v->next(r));
  // The end is lasting: next() goes on answering false until reset().
  EXPECT_FALSE(v->next(r));
  v->reset(false);
  // The four system areas come back as before, then the data area as one range up to sector 8191
  // (4 MB is 8192 sectors).
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(v->next(r));
  ASSERT_TRUE(v->next(r));
  EXPECT_EQ(r.first, g.firstDataSector);
  EXPECT_EQ(r.last, (4u << 20) / 512 - 1);
  EXPECT_FALSE(v->next(r));
}

}  // namespace
