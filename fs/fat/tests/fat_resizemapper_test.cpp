// The restore's FAT mapper: the moves of FAT geometry growth, held equal to what the mounted
// volume's getResizeShift predicts and its resize then does.
#include <gtest/gtest.h>

#include <cstring>

#include "fat_test_util.h"
#include "fs/fat/fat_resizemapper.h"

namespace {

struct Geometry {
  u32 bps, spc, reserved, fats, rootEntries, total, spf;
};

std::vector<u8> bootSector(const Geometry& g) {
  std::vector<u8> b(512, 0);
  auto put16 = [&](u32 off, u32 v) {
    b[off] = static_cast<u8>(v);
    b[off + 1] = static_cast<u8>(v >> 8);
  };
  auto put32 = [&](u32 off, u32 v) {
    put16(off, v & 0xFFFF);
    put16(off + 2, v >> 16);
  };
  put16(0x0B, g.bps);
  b[0x0D] = static_cast<u8>(g.spc);
  put16(0x0E, g.reserved);
  b[0x10] = static_cast<u8>(g.fats);
  put16(0x11, g.rootEntries);
  if (g.total < 0x10000) put16(0x13, g.total); else put32(0x20, g.total);
  if (g.spf < 0x10000 && g.rootEntries) put16(0x16, g.spf); else put32(0x24, g.spf);
  return b;
}

struct MapCase {
  const char* name;
  Geometry g;
  u64 newSize;
  u64 sector;
  i64 expect;
};

class FATMapTable : public ::testing::TestWithParam<MapCase> {};

TEST_P(FATMapTable, MovesBySector) {
  const MapCase& c = GetParam();
  std::vector<u8> b = bootSector(c.g);
  Ref<SectorMapper> m = FATResizeMapper::create(c.newSize, b.data(), 512);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->map(c.sector), static_cast<u64>(c.expect));
}

// FAT32: 32 reserved, 2 FATs of 1000 sectors, 8 sectors per cluster; a FAT for 1,035,282
// sectors needs 1010 sectors.
constexpr Geometry kFat32{512, 8, 32, 2, 0, 600000, 1000};
// FAT16: 4 sectors per cluster, 1 reserved, 512 root entries (32 sectors), 2 FATs of 200.
constexpr Geometry kFat16{512, 4, 1, 2, 512, 200000, 200};
// FAT12: 2000 sectors.
constexpr Geometry kFat12{512, 1, 1, 2, 224, 2000, 6};

INSTANTIATE_TEST_SUITE_P(
    Cases, FATMapTable,
    ::testing::Values(
        MapCase{"Fat32Reserved", kFat32, 1035282, 5, 0},
        MapCase{"Fat32FirstFat", kFat32, 1035282, 40, 0},
        MapCase{"Fat32SecondFat", kFat32, 1035282, 1032 + 5, 10},
        MapCase{"Fat32Data", kFat32, 1035282, 2032, 20},
        MapCase{"Fat32DataBeyond4G", kFat32, 1035282, 0x123456789ull, 20},
        // FAT16 with 4 sectors per cluster grown past 262,144 takes the FAT32 layout: reserved
        // grows to 32 (by 31), the root directory (32 sectors) goes, FATs grow to
        // ceil((300000 - 32) / 513) = 585 sectors each.
        MapCase{"Fat16ToFat32Data", kFat16, 300000, 1 + 400 + 32, 2 * 385 - 32 + 31},
        MapCase{"Fat16ToFat32Root", kFat16, 300000, 1 + 400, 2 * 385 - 32 + 31},
        MapCase{"Fat16ToFat32SecondFat", kFat16, 300000, 1 + 200, 385 + 31},
        MapCase{"Fat16ToFat32Reserved", kFat16, 300000, 0, 0},
        // Staying FAT16: FATs grow to ceil((250000 - 1 - 32) / (1024 + 2)) = 244.
        MapCase{"Fat16Data", kFat16, 250000, 500, 88},
        MapCase{"Fat16SecondFat", kFat16, 250000, 250, 44},
        MapCase{"Fat12KeepsItsLayout", kFat12, 100000, 1500, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefuseCase {
  const char* name;
  Geometry g;
  u64 newSize;
};

class FATMapRefuse : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(FATMapRefuse, GivesNull) {
  std::vector<u8> b = bootSector(GetParam().g);
  EXPECT_FALSE(FATResizeMapper::create(GetParam().newSize, b.data(), 512));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FATMapRefuse,
    ::testing::Values(RefuseCase{"SameSize", kFat32, 600000},
                      RefuseCase{"Shrink", kFat32, 500000},
                      RefuseCase{"BadBytesPerSector", {500, 8, 32, 2, 0, 600000, 1000}, 700000},
                      RefuseCase{"BadClusterSize", {512, 3, 32, 2, 0, 600000, 1000}, 700000},
                      RefuseCase{"NoReserved", {512, 8, 0, 2, 0, 600000, 1000}, 700000},
                      RefuseCase{"NoFats", {512, 8, 32, 0, 0, 600000, 1000}, 700000},
                      RefuseCase{"TooManyClusters", {512, 1, 32, 2, 0, 600000, 1000}, 0x10000001},
                      RefuseCase{"FatsPastTheVolume", {512, 8, 32, 2, 0, 600000, 400000},
                                 700000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FATResizeMapper, ShortOrMissingBootSectorRefused) {
  std::vector<u8> b = bootSector(kFat32);
  EXPECT_FALSE(FATResizeMapper::create(1035282, nullptr, 512));
  EXPECT_FALSE(FATResizeMapper::create(1035282, b.data(), 16));
}

// Volumes made by mkfs.vfat, each grown to several sizes: for every area of the volume, the
// mapper moves its first, middle and last sector exactly as far as getResizeShift says.
struct AgreeCase {
  const char* name;
  std::vector<std::string> mkfs;
  u64 sectors;
  u32 blockSize;
  std::vector<u64> targets;
};
void PrintTo(const AgreeCase& c, std::ostream* os) { *os << c.name; }

std::vector<u64> band(u64 from, u64 to, u64 step) {
  std::vector<u64> v;
  for (u64 t = from; t <= to; t += step) v.push_back(t);
  return v;
}

std::vector<AgreeCase> agreeCases() {
  std::vector<u64> s8 = {300000, 524287, 524288, 524289, 540000, 1048575, 2000000};
  // Around the row limit, where FAT32 would get fewer than 65,525 clusters: the volume stays
  // FAT16 until FAT32 is real.
  for (u64 t : band(524100, 526000, 53)) s8.push_back(t);
  std::vector<u64> s2k4 = {20000, 32679, 32680, 32681, 40000, 140000, 200000};
  for (u64 t : band(130500, 132000, 41)) s2k4.push_back(t);
  return {
      {"fat16_s8_512", {"-F", "16", "-s", "8"}, 286720, 512, s8},
      {"fat16_s4_512", {"-F", "16", "-s", "4"}, 49152, 512, {60000, 262143, 262144, 300000}},
      {"fat16_s2_512", {"-F", "16", "-s", "2"}, 20000, 512, {30000, 32680, 140000}},
      {"fat16_s2_4096", {"-F", "16", "-S", "4096", "-s", "2"}, 10240, 4096, s2k4},
      {"fat16_s1_4096", {"-F", "16", "-S", "4096", "-s", "1"}, 10240, 4096, {20000, 70000}},
      {"fat32_s1_512", {"-F", "32", "-s", "1"}, 81920, 512, {81921, 90000, 120000, 4000000}},
      {"fat32_s8_512", {"-F", "32", "-s", "8"}, 600000, 512, {600003, 700000}},
      {"fat32_s1_4096", {"-F", "32", "-S", "4096", "-s", "1"}, 76800, 4096, {80000, 100000, 500000}},
      {"fat16_s64_512", {"-F", "16", "-s", "64"}, 3000000, 512, {4194303, 4194304, 4194403, 4300000}},
      {"fat12", {"-F", "12"}, 4096, 512, {10000, 100000}},
  };
}

class FATMapAgrees : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(FATMapAgrees, WithGetResizeShiftForEveryArea) {
  const AgreeCase& c = GetParam();
  fattest::Image img("map");
  ASSERT_TRUE(img.create(c.sectors * c.blockSize));
  ASSERT_TRUE(img.mkfs(c.mkfs));
  Ref<BlockDev> dev = fattest::openDev(img.path, false, c.blockSize);
  std::vector<u8> boot(c.blockSize);
  ASSERT_EQ(dev->read(0, 1, boot.data()), 1u);
  Ref<FATFileSystem> v = FATFileSystem::mount(dev, true);
  ASSERT_TRUE(v);
  for (u64 t : c.targets) {
    Ref<SectorMapper> m = FATResizeMapper::create(t, boot.data(), c.blockSize);
    ASSERT_TRUE(m) << t;
    v->reset(false);
    BlockRange r;
    u32 areas = 0;
    while (v->next(r)) {
      u64 shift = v->getResizeShift(t);
      for (u64 s : {r.first, r.first + (r.last - r.first) / 2, r.last})
        EXPECT_EQ(m->map(s), shift) << "size " << t << ", sector " << s;
      ++areas;
    }
    EXPECT_GE(areas, 4u);
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FATMapAgrees, ::testing::ValuesIn(agreeCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// The case that set the mapper and the resize apart: a FAT16 volume of 8 sectors per cluster
// grown to 524,288 sectors (its row's limit) stays FAT16, as FAT32 would have fewer than
// 65,525 clusters: the FATs grow, nothing is converted.
TEST(FATResizeMapper, RowLimitWithoutARealFat32StaysFat16) {
  fattest::Image img("limit");
  ASSERT_TRUE(img.create(286720ull * 512));
  ASSERT_TRUE(img.mkfs({"-F", "16", "-s", "8"}));
  Ref<BlockDev> dev = fattest::openDev(img.path, false);
  std::vector<u8> boot(512);
  ASSERT_EQ(dev->read(0, 1, boot.data()), 1u);
  const u32 reserved = le::get16(boot.data() + 0x0E), spf = le::get16(boot.data() + 0x16);
  Ref<SectorMapper> m = FATResizeMapper::create(524288, boot.data(), 512);
  ASSERT_TRUE(m);
  // New FATs: ceil((524288 - reserved - 32) / (256 * 8 + 2)) sectors each.
  const u64 grown = (524288 - reserved - 32 + 2049) / 2050;
  EXPECT_EQ(m->map(0), 0u);
  EXPECT_EQ(m->map(reserved), 0u);
  EXPECT_EQ(m->map(reserved + spf), grown - spf);
  EXPECT_EQ(m->map(reserved + 2 * spf + 32), 2 * (grown - spf));
}

}  // namespace
