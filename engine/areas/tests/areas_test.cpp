/*
 * Checks the area helpers against small disks built in memory and against plain values. One group
 * writes partition tables to a memory device and looks at it through Disk or Medium, once with
 * 512-byte and once with 4096-byte sectors. The other tests need no disk: they pin down how area
 * records compare and copy, what the wildcard matcher accepts and how strings are split. Each test
 * builds its own data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/areas/helpers.h"
#include "svc/disk/devices.h"

namespace {

// Puts a partition table with the given slots into sector lba; the remaining slots stay zero. The
// signature goes to byte 510 whatever the sector size, so in a 4096-byte sector it is not at the
// end.
Ref<MemBlockDev> diskWithTable(u32 bs, u64 sectors, std::initializer_list<std::pair<u32, MbrEntry>> entries, u64 lba = 0) {
  Ref<MemBlockDev> d = MemBlockDev::create(bs, sectors);
  std::vector<u8> t(bs, 0);
  for (auto& [slot, e] : entries) mbr::writeEntry(t.data(), slot, e);
  le::put16(t.data() + 510, 0xAA55);
  EXPECT_EQ(d->write(lba, 1, t.data()), 1u);
  return d;
}

MbrEntry entry(u8 type, u32 start, u32 count) {
  MbrEntry e{};
  e.type = type;
  e.setStart(start);
  e.setCount(count);
  return e;
}

class Helpers : public ::testing::TestWithParam<unsigned> {
 protected:
  // Primary at 8192, an extended partition at 2048 with one logical at 2048 + 63.
  Ref<MemBlockDev> layered() {
    Ref<MemBlockDev> d = diskWithTable(GetParam(), 16384, {{0, entry(0x07, 8192, 4096)}, {1, entry(0x0F, 2048, 4096)}});
    std::vector<u8> t(GetParam(), 0);
    // The start of a logical partition counts from the sector that holds its table, so 63 here
    // means sector 2111 of the disk.
    mbr::writeEntry(t.data(), 0, entry(0x42, 63, 1000));
    le::put16(t.data() + 510, 0xAA55);
    EXPECT_EQ(d->write(2048, 1, t.data()), 1u);
    return d;
  }
};

TEST_P(Helpers, FindAndSortPartitions) {
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(layered()), S("SCSI0"));
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->partitionCount(), 3u);
  // The logical partition has index 2: the disk lists it after both entries of the primary table,
  // although it starts before 8192.
  EXPECT_TRUE(findPartition(disk, 2048 + 63) == disk->partition(2)) << "a logical partition by its start";
  EXPECT_FALSE(findPartition(disk, 2048 + 64));
  EXPECT_FALSE(findPartition(nullptr, 0));
  Ref<TVector<Ref<Partition>>> s = sortedPartitions(disk);
  ASSERT_EQ(s->count(), 3u);
  EXPECT_EQ(s->get(0)->start(), 2048u);
  EXPECT_EQ(s->get(1)->start(), 2111u);
  EXPECT_EQ(s->get(2)->start(), 8192u);
  // Only the logical partition has the dynamic type, 0x42, so the search has to reach beyond the
  // primary table.
  EXPECT_TRUE(hasDynamicPartition(disk));
  EXPECT_TRUE(isExtendedPartitionType(0x85));
  EXPECT_FALSE(isExtendedPartitionType(0x83));
}

TEST_P(Helpers, MediumDevices) {
  Ref<MemBlockDev> d = layered();
  const u32 bs = GetParam();
  std::vector<u8> b(bs, 0);
  // The first byte marks each sector: 8192 / 100 gives 81 and 9000 / 100 gives 90. The mark for 0
  // goes to sector 100, since writing to sector 0 would wipe the partition table.
  for (u64 s : {0ull, 8192ull, 9000ull}) {
    b[0] = static_cast<u8>(s / 100);
    ASSERT_EQ(d->write(s == 0 ? 100 : s, 1, b.data()), 1u);
  }
  auto medium = [&](u64 start) { return makeRef<Medium>(Ref<BlockDev>(d), static_cast<u32>(start), static_cast<u32>(start >> 32), nullptr); };
  Ref<BlockDev> whole = makeMediumDevice(medium(Medium::kWholeDevice), false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->blockCount(), 16384u);
  Ref<BlockDev> part = makeMediumDevice(medium(8192), true);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->blockCount(), 4096u);
  ASSERT_EQ(part->read(0, 1, b.data()), 1u);
  EXPECT_EQ(b[0], 81);
  // Sector 9000 lies inside the partition at 8192 to 12287 but does not start it, so it counts as
  // no partition and 7384 sectors remain.
  Ref<BlockDev> loose = makeMediumDevice(medium(9000), false);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->blockCount(), 16384u - 9000u) << "no partition there: to the end of the device";
  ASSERT_EQ(loose->read(0, 1, b.data()), 1u);
  EXPECT_EQ(b[0], 90);
  EXPECT_FALSE(makeMediumDevice(makeRef<Medium>(), false));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Helpers, ::testing::Values(512u, 4096u));

TEST(AreaInfo, EqualityIgnoresTheTagAndComparesTextsByIdentity) {
  AreaInfo a;
  a.currentSize = 100;
  a.name = S("DATA");
  a.serial.append(1);
  a.targetSizes.append(200);
  a.tag = 5;
  AreaInfo b = a;
  b.tag = 9;
  EXPECT_TRUE(a == b);
  b.name = S("DATA");
  EXPECT_FALSE(a == b) << "another String object with the same text";
  // Assigning again restores the shared name object, which leaves the changed array as the only
  // difference.
  b = a;
  b.targetSizes.at(0) = 201;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.targetSizes.at(0), 200u) << "copies own their arrays";
}

TEST(AreaInfo, ListsHoldCopiesAndAnswerEmptyRecordsBeyondTheEnd) {
  Ref<TList<AreaInfo>> l = TList<AreaInfo>::create();
  AreaInfo a;
  a.tag = 63;
  a.name = S("Boot Area");
  a.serial.append(7);
  l->append(a);
  a.tag = 2048;
  a.type = kAreaPartition;
  l->append(a);
  AreaInfo none = l->get(2);
  EXPECT_FALSE(none.name);
  EXPECT_EQ(none.serial.count(), 0u);
  EXPECT_EQ(none.currentSize, 0u);
  AreaInfo out;
  ASSERT_TRUE(findAreaByTag(l, 2048, &out));
  EXPECT_EQ(out.type, kAreaPartition);
  EXPECT_FALSE(findAreaByTag(l, 1, &out));
  EXPECT_FALSE(findAreaByTag(nullptr, 1, &out));
  // Tag 63 is in the list; this fails because there is no place to store the record.
  EXPECT_FALSE(findAreaByTag(l, 63, nullptr));
  EXPECT_TRUE(l->contains(out));
  l->remove(out);  // the first equal record: tags take no part
  EXPECT_EQ(l->count(), 1u);
  l->resize(3);
  EXPECT_EQ(l->get(2).type, 0u);
}

TEST(Wildcards, MatchWithoutBacktracking) {
  // A star needs at least one character and is not retried once it has stopped. In "page.file.sys"
  // it stops at the first dot, and then 'f' fails against the 's' of the pattern.
  struct Case {
    const char* name;
    const char* pattern;
    bool caseSensitive;
    bool match;
  } cases[] = {
      {"PAGEFILE.SYS", "pagefile.sys", false, true}, {"PAGEFILE.SYS", "pagefile.sys", true, false},
      {"x", "*", true, true},                        {"", "*", true, false},
      {"abc", "a*", true, true},                     {"a", "a*", true, false},
      {"pagefile.sys", "*.sys", true, true},         {"page.file.sys", "*.sys", true, false},
      {"", "", true, true},                          {"a", "", true, false},
      {"hiberfil.sys", "hiber*.sys", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(S(c.name), S(c.pattern), c.caseSensitive), c.match) << c.name << " ~ " << c.pattern;
  EXPECT_FALSE(wildcardMatch(nullptr, S("*"), true));
}

TEST(Split, DropsEmptyPieces) {
  Ref<TList<Ref<String>>> l = splitString(S("/boot//bcd"), '/');
  ASSERT_EQ(l->count(), 2u);
  EXPECT_STREQ(l->get(0)->chars(), "boot");
  EXPECT_STREQ(l->get(1)->chars(), "bcd");
  EXPECT_EQ(splitString(S(""), '/')->count(), 0u);
  EXPECT_EQ(splitString(S("a"), '/')->count(), 1u);
  EXPECT_FALSE(splitString(nullptr, '/'));
}

}  // namespace
