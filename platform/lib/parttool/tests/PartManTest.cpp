/*
 * Lays partitions out on blank targets, commits the table and checks the result from several
 * sides: the list the manager returns, the raw bytes of sector 0, sfdisk run on an image, and the
 * Disk model reading the device. A test makes a Target, adds partitions in disk order, commits,
 * and then asks for the image, because the image copies table sectors that commit has to write
 * first. The parameterised tests run with 512-byte and 4096-byte sectors, and the expected sector
 * numbers are the same for both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disk/disk.h"
#include "disk/partition.h"
#include "fixtures.h"
#include "parttool/PartMan.h"

namespace {

// Sectors in one cylinder, 255 heads of 63 sectors each, so 16065; the expected starts below are
// built from multiples of it.
constexpr u64 kCyl = 255 * 63;
// The largest value the 32-bit start and count fields of a table entry can hold.
constexpr u64 k32 = 0xFFFFFFFFull;

// A blank target of n sectors: a sparse image file for 512-byte sectors, an in-memory device for
// 4096 (whose table sectors are copied into a 512-byte image at the same numbers for the tools).
struct Target {
  // A constructor cannot use the ASSERT macros, which return from the function, so a failed device
  // creation leaves dev null and tests that care assert on it themselves.
  Target(unsigned blockSize, u64 sectors) : bs(blockSize), n(sectors) {
    if (bs == 512) {
      EXPECT_TRUE(fx::run("/usr/bin/truncate -s " + std::to_string(n * 512) + " " + fx::shq(file.path)));
      dev = FileBlockDev::create(S(file.path.c_str()), true);
    } else {
      dev = MemBlockDev::create(bs, n);
    }
  }
  // The image the tools judge; the table sectors are sector 0 and the record one track before
  // each logical partition.
  std::string image(const Ref<PartMan>& m) {
    // With 512-byte sectors the device is the image file itself, so nothing needs copying.
    if (bs == 512) return file.path;
    EXPECT_TRUE(fx::run("/usr/bin/truncate -s " + std::to_string(n * 512) + " " + fx::shq(dump.path)));
    Ref<FileBlockDev> out = FileBlockDev::create(S(dump.path.c_str()), true);
    EXPECT_TRUE(out);
    std::vector<u8> big(bs);
    std::vector<u64> sectors{0};
    for (u32 i = 0; i < m->partitionCount(); ++i) {
      u64 s, c;
      EXPECT_TRUE(m->partition(i, &s, &c));
      // A start of 63 or less has no separate record before it: 63 - 63 is sector 0, already
      // listed, and a smaller start would wrap below zero. The first logical partition in a boot
      // area of 63 starts at 126, which gives the record at 63.
      if (s > 63) sectors.push_back(s - 63);
    }
    for (u64 k : sectors) {
      EXPECT_EQ(dev->read(k, 1, big.data()), 1u);
      // The sector one track before a primary partition is a candidate too, but it is no table.
      // Only sectors that end in the 55 AA signature at bytes 510 and 511 are copied, and the
      // output device takes just the first 512 bytes of the block.
      bool table = big[510] == 0x55 && big[511] == 0xAA;
      if (table) {
        EXPECT_EQ(out->write(k, 1, big.data()), 1u);
      }
    }
    return dump.path;
  }
  unsigned bs;
  u64 n;
  fx::TempFile file{"target"};
  fx::TempFile dump{"dump"};
  // Declared last so that it is released before the two temporary files, since members are
  // destroyed in reverse order.
  Ref<BlockDev> dev;
};

struct Ask {
  u64 sectors;  // 0: the largest size left
  u8 type;
  bool primary;
  bool active;
};

// Later partitions start on a cylinder boundary (logical ones a track behind their record); one
// asked at the largest size left (0) takes the sectors right behind the previous partition.
struct Layout {
  const char* what;
  u64 diskSectors;
  u64 firstStart;
  // The requests in disk order; starts has one element for each of them at the same index.
  std::vector<Ask> asks;
  std::vector<u64> starts;  // where each lands
  u8 extendedType;          // 0: no extended partition
};

// In the first layout, the 100000 sectors from 63 end at 100062, so the next partition starts at
// cylinder 7, sector 112455. The third has its record at cylinder 11 and its data 63 sectors
// later. The last takes all that is left, so its record sits directly at 15 * kCyl + 63 + 40000
// and its data one track behind that.
const Layout kLayouts[] = {
    {"small, primaries then logicals",
     409600,
     63,
     {{100000, 0x07, true, true}, {50000, 0x0C, true, false}, {60000, 0x83, false, false},
      {40000, 0x07, false, false}, {0, 0x0B, false, false}},
     {63, 7 * kCyl, 11 * kCyl + 63, 15 * kCyl + 63, 15 * kCyl + 63 + 40000 + 63},
     0x05},
    {"small, a primary after logicals closes the extended partition",
     409600,
     2048,
     {{30000, 0x83, true, false}, {20000, 0x83, false, false}, {20000, 0x82, false, false},
      {0, 0x07, true, false}},
     {2048, 2 * kCyl + 63, 4 * kCyl + 63, 4 * kCyl + 63 + 20000},
     0x05},
    {"only logicals, from the first start",
     409600,
     63,
     {{20000, 0x07, false, true}, {0, 0x83, false, false}},
     {126, 126 + 20000 + 63},
     0x05},
    {"over 8 GiB: entries beyond cylinder 1023",
     33554432,
     2048,
     {{8000000, 0x07, true, true}, {9000000, 0x07, false, false}, {9000000, 0x83, false, false},
      {0, 0x0C, true, false}},
     {2048, 499 * kCyl + 63, 1060 * kCyl + 63, 1060 * kCyl + 63 + 9000000},
     0x0F},
};

// The parameter is the sector size and an index into kLayouts.
class PartManLayout : public ::testing::TestWithParam<std::tuple<unsigned, u32>> {};

TEST_P(PartManLayout, LaysOutInSourceOrderAndTheToolsAgree) {
  const unsigned bs = std::get<0>(GetParam());
  const Layout& L = kLayouts[std::get<1>(GetParam())];
  SCOPED_TRACE(L.what);
  Target t(bs, L.diskSectors);
  ASSERT_TRUE(t.dev);
  Ref<PartMan> m = PartMan::create(t.dev, L.firstStart, 63, 255);
  ASSERT_TRUE(m);
  std::vector<u64> sizes;
  for (const Ask& a : L.asks) {
    // The limit is read again before each request, because it depends on the partitions already
    // placed and on whether a primary or a logical one is asked for.
    u64 largest = m->largestSize(a.primary);
    u64 want = a.sectors ? a.sectors : largest;
    ASSERT_GT(largest, 0u);
    ASSERT_LE(want, largest);
    ASSERT_TRUE(m->addPartition(want, a.type, a.primary, a.active)) << want;
    sizes.push_back(want);
  }
  ASSERT_EQ(m->partitionCount(), L.asks.size());
  // end is the last sector used so far, inclusive. Starting it at 0 also makes the first check
  // reject a partition that covers sector 0.
  u64 end = 0;
  for (u32 i = 0; i < m->partitionCount(); ++i) {
    u64 s = 0, c = 0;
    ASSERT_TRUE(m->partition(i, &s, &c));
    EXPECT_EQ(s, L.starts[i]) << i;
    EXPECT_EQ(c, sizes[i]) << i;
    EXPECT_GT(s, end);
    end = s + c - 1;
    EXPECT_LT(end, L.diskSectors);
  }
  u64 s, c;
  // The index one past the last partition must be refused.
  EXPECT_FALSE(m->partition(m->partitionCount(), &s, &c));
  ASSERT_TRUE(m->commit());

  std::string img = t.image(m);
  EXPECT_TRUE(fx::sfdiskVerify(img));
  std::vector<fx::SfPart> sf = fx::sfdiskJson(img);
  std::vector<fx::SfPart> data;
  // Stays 0 when sfdisk lists no extended partition, which matches the meaning of 0 in Layout.
  u8 ext = 0;
  for (const fx::SfPart& p : sf) {
    if (p.type == 0x05 || p.type == 0x0F) {
      ext = static_cast<u8>(p.type);
    } else {
      data.push_back(p);
    }
  }
  EXPECT_EQ(ext, L.extendedType);
  // sfdisk lists by partition number, which puts a primary behind the logicals ahead of them.
  // Sorting by start restores the order of the requests, so index i means the same partition in
  // data, starts and sizes.
  std::sort(data.begin(), data.end(), [](const fx::SfPart& a, const fx::SfPart& b) { return a.start < b.start; });
  ASSERT_EQ(data.size(), L.asks.size());
  u32 primaries = 0, logicals = 0;
  for (u32 i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].start, L.starts[i]) << i;
    EXPECT_EQ(data[i].size, sizes[i]) << i;
    EXPECT_EQ(data[i].type, L.asks[i].type) << i;
    if (L.asks[i].primary) {
      ++primaries;
    } else {
      // Logical partitions are numbered from 5 however many primary slots are in use, and the
      // numbers follow the chain of records, so this also checks the order of the chain.
      EXPECT_EQ(data[i].nr, 5 + logicals++) << i;
    }
  }

  // The disk model reads the same partitions from the device itself.
  Ref<Disk> disk = Disk::create(t.dev, S(""));
  ASSERT_TRUE(disk);
  struct Seen {
    u64 start, count;
    bool active;
    // Comparing starts alone is enough for sorting because partitions never share one; equality
    // also covers the size and the active flag.
    bool operator<(const Seen& o) const { return start < o.start; }
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> model, want;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p && !p->isExtended()) model.push_back({p->start(), p->sectorCount(), p->entry().status == 0x80});
  }
  std::sort(model.begin(), model.end());  // the model lists the table's order
  for (u32 i = 0; i < L.starts.size(); ++i) want.push_back({L.starts[i], sizes[i], L.asks[i].active});
  EXPECT_EQ(model, want);
}

// Two sector sizes times four layouts give eight runs; a layout added to the table is picked up
// through std::size.
INSTANTIATE_TEST_SUITE_P(Disks, PartManLayout,
                         ::testing::Combine(::testing::Values(512u, 4096u),
                                            ::testing::Range(0u, static_cast<u32>(std::size(kLayouts)))));

class PartManSized : public ::testing::TestWithParam<unsigned> {};

TEST_P(PartManSized, CylinderAddressesStopAtTheLastCylinder) {
  Target t(GetParam(), 33554432);
  Ref<PartMan> m = PartMan::create(t.dev, 2048);
  ASSERT_TRUE(m);
  // Ends at sector 17002047, inside cylinder 1058, so the next partition starts at cylinder 1059,
  // above the 1023 that a cylinder field of ten bits can hold.
  ASSERT_TRUE(m->addPartition(17000000, 0x07, true, true));
  ASSERT_TRUE(m->addPartition(1000000, 0x83, true, false));
  ASSERT_TRUE(m->commit());
  std::vector<u8> s0(t.bs);
  ASSERT_EQ(t.dev->read(0, 1, s0.data()), 1u);
  MbrEntry a = mbr::readEntry(s0.data(), 0), b = mbr::readEntry(s0.data(), 1);
  // 2048 = cylinder 0, head 32, sector 33; the second partition lies beyond cylinder 1023.
  EXPECT_EQ(a.startChs[0], 32);
  EXPECT_EQ(a.startChs[1], 33);
  EXPECT_EQ(a.startChs[2], 0);
  EXPECT_EQ(a.status, 0x80);
  // The highest address the three bytes can express with 255 heads: head 254, sector 63, cylinder
  // 1023. Both ends of the second partition are held at it, while the 32-bit start and count keep
  // the real position.
  const u8 cap[3] = {254, 0xFF, 0xFF};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.startChs[i], cap[i]);
    EXPECT_EQ(b.endChs[i], cap[i]);
  }
  EXPECT_EQ(b.startSector(), 1059 * kCyl);
  EXPECT_EQ(b.sectorCount(), 1000000u);
  EXPECT_TRUE(fx::sfdiskVerify(t.image(m)));
}

TEST_P(PartManSized, BeyondTwoTebibytesEntriesKeepToThirtyTwoBits) {
  const u64 n = 3ull << 32;  // 6 TiB of 512-byte sectors (far more of 4096)
  Target t(GetParam(), n);
  ASSERT_TRUE(t.dev);
  Ref<PartMan> m = PartMan::create(t.dev, 2048);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->largestSize(true), k32);  // the count field, not the disk, is the limit
  EXPECT_FALSE(m->addPartition(k32 + 1, 0x07, true, false));
  ASSERT_TRUE(m->addPartition(1ull << 31, 0x07, true, false));
  // A logical partition: the extended partition's own count must still fit.
  EXPECT_EQ(m->largestSize(false), k32 - 63);
  EXPECT_FALSE(m->addPartition(k32 - 62, 0x83, false, false));
  ASSERT_TRUE(m->addPartition(1ull << 30, 0x83, false, false));
  u64 s, c;
  ASSERT_TRUE(m->partition(1, &s, &c));
  u64 extStart = s - 63;
  // The track and data already inside the extended partition count against its 32-bit size, and so
  // does the track for the next record: 4294967295 - (63 + 2^30) - 63 leaves 3221225345 sectors.
  EXPECT_EQ(m->largestSize(false), k32 - (s + c - extStart) - 63);
  ASSERT_TRUE(m->addPartition(m->largestSize(false), 0x83, false, false));
  // Everything below 2^32 is used up: nothing more can be named by a table entry.
  EXPECT_EQ(m->largestSize(false), 0u);
  EXPECT_EQ(m->largestSize(true), 0u);
  EXPECT_FALSE(m->addPartition(1, 0x83, true, false));
  EXPECT_FALSE(m->addPartition(1, 0x83, false, false));
  ASSERT_TRUE(m->commit());
  std::string img = t.image(m);
  EXPECT_TRUE(fx::sfdiskVerify(img));
  std::vector<fx::SfPart> sf = fx::sfdiskJson(img);
  // One primary, the extended partition and two logicals.
  ASSERT_EQ(sf.size(), 4u);
  EXPECT_EQ(sf[1].type, 0x0Fu);
  EXPECT_EQ(sf[1].start, extStart);
  EXPECT_LE(sf[1].size, k32);
  for (u32 i = 0; i < m->partitionCount(); ++i) {
    ASSERT_TRUE(m->partition(i, &s, &c));
    // Entry 1 of the sfdisk list is the extended partition, which the manager does not count, so
    // indexes from 1 on shift by one.
    EXPECT_EQ(sf[i == 0 ? 0 : i + 1].start, s);
    EXPECT_EQ(sf[i == 0 ? 0 : i + 1].size, c);
  }
  Ref<Disk> disk = Disk::create(t.dev, S(""));
  ASSERT_TRUE(disk);
  u32 seen = 0;
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (!p || p->isExtended()) continue;
    // seen advances only for data partitions, so this relies on the model listing them in the
    // order they were added.
    ASSERT_TRUE(m->partition(seen++, &s, &c));
    EXPECT_EQ(p->start(), s);
    EXPECT_EQ(p->sectorCount(), c);
  }
  EXPECT_EQ(seen, 3u);
}

TEST_P(PartManSized, FallsBackBehindThePreviousPartitionWhenTheBoundaryLeavesTooLittle) {
  Target t(GetParam(), 3 * kCyl);
  Ref<PartMan> m = PartMan::create(t.dev, 63);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->addPartition(kCyl - 62, 0x07, true, false));  // ends on sector kCyl
  // The next cylinder boundary, 2 * kCyl, would leave only 16065 sectors, while starting right
  // behind at kCyl + 1 leaves 32129. The larger room must be reported, and asking for it must give
  // that start.
  EXPECT_EQ(m->largestSize(true), 2 * kCyl - 1);
  ASSERT_TRUE(m->addPartition(2 * kCyl - 1, 0x83, true, false));
  u64 s, c;
  ASSERT_TRUE(m->partition(1, &s, &c));
  EXPECT_EQ(s, kCyl + 1);
  EXPECT_EQ(m->largestSize(true), 0u);
  EXPECT_EQ(m->largestSize(false), 0u);
  ASSERT_TRUE(m->commit());
  EXPECT_TRUE(fx::sfdiskVerify(t.image(m)));
}

TEST_P(PartManSized, RefusesWhatTheTableCannotHold) {
  Target t(GetParam(), 409600);
  Ref<PartMan> m = PartMan::create(t.dev, 63);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->addPartition(0, 0x07, true, false));
  EXPECT_FALSE(m->addPartition(100, 0x00, true, false));
  EXPECT_FALSE(m->addPartition(100, 0x05, true, false));
  EXPECT_FALSE(m->addPartition(100, 0x0F, false, false));
  EXPECT_FALSE(m->addPartition(409600, 0x07, true, false));  // past the end
  EXPECT_EQ(m->partitionCount(), 0u);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(m->addPartition(1000, 0x83, true, false));
  EXPECT_EQ(m->largestSize(true), 0u);
  EXPECT_EQ(m->largestSize(false), 0u);  // no slot for the extended partition
  EXPECT_FALSE(m->addPartition(1000, 0x83, true, false));
  EXPECT_FALSE(m->addPartition(1000, 0x83, false, false));
  EXPECT_EQ(m->partitionCount(), 4u);

  // This manager can share the device because neither of the two commits. A logical followed by a
  // primary closes the extended partition for good, yet further primaries still have slots.
  Ref<PartMan> closed = PartMan::create(t.dev, 63);
  ASSERT_TRUE(closed->addPartition(1000, 0x83, false, false));
  ASSERT_TRUE(closed->addPartition(1000, 0x83, true, false));
  EXPECT_EQ(closed->largestSize(false), 0u);
  EXPECT_FALSE(closed->addPartition(1000, 0x83, false, false));
  EXPECT_GT(closed->largestSize(true), 0u);
}

TEST_P(PartManSized, CommitKeepsTheBootCodeAndChecksEveryTransfer) {
  Target t(GetParam(), 409600);
  std::vector<u8> s0(t.bs);
  // A pattern with no 55 AA at bytes 510 and 511 (they hold F3 and FA), so the signature found
  // later can only come from commit.
  for (u32 i = 0; i < t.bs; ++i) s0[i] = static_cast<u8>(i * 7 + 1);
  ASSERT_EQ(t.dev->write(0, 1, s0.data()), 1u);
  Ref<FaultBlockDev> fault = FaultBlockDev::create(t.dev);
  Ref<PartMan> m = PartMan::create(fault, 63);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->addPartition(20000, 0x07, true, true));
  ASSERT_TRUE(m->addPartition(20000, 0x83, false, false));
  ASSERT_TRUE(m->addPartition(20000, 0x83, false, false));

  fault->addRule(FaultBlockDev::kFailRead, 0, 0);
  EXPECT_FALSE(m->commit());
  EXPECT_EQ(fault->writeCalls(), 0u);  // nothing written after a failed read
  fault->clearRules();

  u64 s, c;
  ASSERT_TRUE(m->partition(2, &s, &c));
  // Fails the record of the last logical partition, one track before its data, to show that a
  // failed write in the middle of the chain is reported too.
  fault->addRule(FaultBlockDev::kFailWrite, s - 63, s - 63);
  EXPECT_FALSE(m->commit());
  fault->clearRules();

  // The same manager can commit again after failures; its layout is unchanged by them.
  ASSERT_TRUE(m->commit());
  std::vector<u8> back(t.bs);
  ASSERT_EQ(t.dev->read(0, 1, back.data()), 1u);
  EXPECT_TRUE(std::equal(s0.begin(), s0.begin() + 446, back.begin()));
  // The rest of a 4096-byte sector must survive as well; with 512-byte sectors this range is empty
  // and the check passes trivially.
  EXPECT_TRUE(std::equal(s0.begin() + 512, s0.end(), back.begin() + 512));
  EXPECT_EQ(back[510], 0x55);
  EXPECT_EQ(back[511], 0xAA);
  EXPECT_TRUE(fx::sfdiskVerify(t.image(m)));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, PartManSized, ::testing::Values(512u, 4096u));

TEST(PartMan, CreateRefusesUnusableTargets) {
  EXPECT_FALSE(PartMan::create(nullptr, 63));
  // A single sector leaves no room behind a boot area of 63.
  Ref<MemBlockDev> one = MemBlockDev::create(512, 1);
  EXPECT_FALSE(PartMan::create(one, 63));
  // A 256-byte sector is too short for a table whose signature sits at bytes 510 and 511.
  Ref<MemBlockDev> small = MemBlockDev::create(256, 1000);
  EXPECT_FALSE(PartMan::create(small, 63));
  Ref<MemBlockDev> ok = MemBlockDev::create(512, 1000);
  Ref<FaultBlockDev> unknown = FaultBlockDev::create(ok);
  unknown->overrideBlockSize(0);
  EXPECT_FALSE(PartMan::create(unknown, 63));
  EXPECT_FALSE(PartMan::create(ok, 63, 0, 255));
  EXPECT_FALSE(PartMan::create(ok, 63, 63, 0));
  EXPECT_FALSE(PartMan::create(ok, 63, 64, 255));
  EXPECT_FALSE(PartMan::create(ok, 63, 63, 256));
  Ref<PartMan> m = PartMan::create(ok, 0);  // no boot area given: the first track
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->addPartition(100, 0x83, true, false));
  u64 s, c;
  ASSERT_TRUE(m->partition(0, &s, &c));
  EXPECT_EQ(s, 63u);
  EXPECT_FALSE(m->partition(0, nullptr, &c));
}

}  // namespace
