// Sector mappers: the moves of FAT geometry growth, constants and sums.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/core/sectormapper.h"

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

TEST(SumMapper, NullsAndSums) {
  Ref<SectorMapper> a = ConstantMapper::create(5);
  Ref<SectorMapper> b = ConstantMapper::create(static_cast<u64>(-7));
  EXPECT_FALSE(SumMapper::create(nullptr, nullptr));
  EXPECT_TRUE(SumMapper::create(a, nullptr) == a);
  EXPECT_TRUE(SumMapper::create(nullptr, b) == b);
  Ref<SectorMapper> s = SumMapper::create(a, b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->map(123), static_cast<u64>(-2));
  EXPECT_EQ(a->map(0), 5u);
  EXPECT_EQ(a->map(~0ull), 5u);
}

}  // namespace
