// The plan over an in-memory MBR disk: a primary, a gap, an extended chain of two logical
// partitions (one of an unknown type), and a tail. Each case gives the ranges and the shift
// of every target; a resized copy is then run whole and its boot area and layout checked.
#include <gtest/gtest.h>

#include <vector>

#include "copytest.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "engine/copy/MultiLumoraTask.h"
#include "engine/copy/MultiLumoraTaskSkip.h"

class MultiLumoraTaskTestAccess {
 public:
  // Plans on the caller's thread, as the running worker would.
  static void plan(MultiLumoraTaskSkip& t) {
    t.running_ = true;
    t.plan();
    t.running_ = false;
  }
};

namespace {
using namespace copytest;
constexpr u64 NW = kNoWrite;

}  // namespace

// P1 0x0C (active) 2048+4096; extended 8192+16384 with EBRs at 8192 and 16384; L1 0x83 at
// 10240+4096, L2 of the unknown type 0x9A at 16447+4000. Every other sector differs.
Ref<MemBlockDev> copytest::sourceDisk() {
  Ref<MemBlockDev> d = stamped(512, kSectors, 31);
  putTable(d, 0, {{0, 0x0C, 2048, 4096, 0x80}, {1, 0x05, 8192, 16384}});
  putTable(d, 8192, {{0, 0x83, 2048, 4096}, {1, 0x05, 8192, 4063}});
  putTable(d, 16384, {{0, 0x9A, 63, 4000}});
  return d;
}

namespace {
using namespace copytest;

struct Expected {
  u64 first, last;
  std::vector<u64> shifts;
  bool unallocated = false;
};

struct PlanCase {
  const char* name;
  bool resize, copyInterPartition;
  std::vector<u64> targets;
  void (*edit)(const Ref<MemBlockDev>& d);
  std::vector<Expected> expect;
};

void noEdit(const Ref<MemBlockDev>&) {}

const std::vector<Expected> kWithGaps = {
    {0, 2047, {}},           {2048, 6143, {}},   {6144, 10239, {}, true}, {10240, 14335, {}},
    {14336, 16446, {}, true}, {16447, 20446, {}}, {20447, kSectors - 1, {}, true}};

const PlanCase kCases[] = {
    {"WholeDiskWithGaps", false, true, {kSectors}, noEdit, kWithGaps},
    {"BootAreaAndExtendedTables", false, false, {kSectors}, noEdit,
     {{0, 2047, {}}, {2048, 6143, {}}, {8192, 10239, {}}, {10240, 14335, {}}, {16384, 16446, {}},
      {16447, 20446, {}}}},
    // Two targets get new layouts (the second packs the last partition onto a track); the third
    // cannot hold the first logical partition and is copied as it lies. Every target gets the
    // boot area; only the resized ones skip the source's extended tables.
    {"ResizeThreeTargets", true, true, {kSectors, 30000, 8000}, noEdit,
     {{0, 2047, {}},
      {2048, 6143, {0, 0, 0}},
      {8192, 10239, {NW, NW, 0}},
      {10240, 14335, {16128 - 10240, 16128 - 10240, 0}},
      {16384, 16446, {NW, NW, 0}},
      {16447, 20446, {32193 - 16447, 20349 - 16447, 0}}}},
    {"DynamicDiskIsCopiedWholeWithoutResize", true, true, {kSectors * 2}, [](const Ref<MemBlockDev>& d) {
       putTable(d, 16384, {{0, 0x42, 63, 4000}});
     }, kWithGaps},
    // An entry the scan rejects (status 0x01) names sectors of the tail: no resize, gaps kept.
    {"RejectedEntryKeepsTheDiskAsItLies", true, true, {kSectors * 2}, [](const Ref<MemBlockDev>& d) {
       putTable(d, 0, {{0, 0x0C, 2048, 4096, 0x80}, {1, 0x05, 8192, 16384}, {2, 0x07, 30000, 5000, 0x01}});
     }, kWithGaps},
    // Nothing but an extended entry whose first table is broken: every sector is copied.
    {"APlanOfNothingCopiesEverySector", true, true, {kSectors * 2}, [](const Ref<MemBlockDev>& d) {
       putTable(d, 0, {{1, 0x05, 8192, 16384, 0x00}, {0, 0x83, 2048, 4096, 0x7F}});
       putTable(d, 8192, {{0, 0x83, 2048, 4096}}, false);
     }, {{0, kSectors - 1, {}}}},
};

class Plans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plans, RangesAndShiftsPerTarget) {
  const PlanCase& c = GetParam();
  Ref<MemBlockDev> src = sourceDisk();
  c.edit(src);
  Ref<TList<Ref<Medium>>> targets = TList<Ref<Medium>>::create();
  for (u64 n : c.targets) targets->append(whole(MemBlockDev::create(512, n)));
  Ref<TList<AreaInfo>> areas = c.resize ? TList<AreaInfo>::create() : nullptr;
  Ref<MultiLumoraTaskSkip> t = MultiLumoraTaskSkip::create(whole(src), targets, 0x8000, true, false, true, areas,
                                                           false, 0, c.copyInterPartition, nullptr);
  ASSERT_TRUE(t);
  MultiLumoraTaskTestAccess::plan(*t);
  std::vector<Expected> got;
  const MultiLumoraTaskSkip& planned = *t;
  for (const PlannedRange& r : planned.plan()) got.push_back({r.range.first, r.range.last, r.shifts, r.unallocated});
  ASSERT_EQ(got.size(), c.expect.size()) << c.name;
  u64 total = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, c.expect[i].first) << c.name << " range " << i;
    EXPECT_EQ(got[i].last, c.expect[i].last) << c.name << " range " << i;
    EXPECT_EQ(got[i].shifts, c.expect[i].shifts) << c.name << " range " << i;
    EXPECT_EQ(got[i].unallocated, c.expect[i].unallocated) << c.name << " range " << i;
    total += got[i].last - got[i].first + 1;
  }
  EXPECT_EQ(t->plannedTotal(), total);
}

INSTANTIATE_TEST_SUITE_P(Cases, Plans, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A grown copy keeps the source's boot code, disk signature and boot track; only the table is
// new, and each partition's sectors arrive at its new place.
TEST(PlannedCopy, AResizedTargetKeepsTheBootAreaAndGetsItsNewLayout) {
  Ref<MemBlockDev> src = sourceDisk();
  Ref<MemBlockDev> dst = MemBlockDev::create(512, kSectors * 2);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dst}), 0x8000, true, true, true,
                                            TList<AreaInfo>::create(), true, true, 0);
  runToEnd(t);
  EXPECT_EQ(t->errorCode(), 0u);
  EXPECT_EQ(t->verifyErrors() + t->writeErrors() + t->readErrors(), 0u);
  std::vector<u8> a(512), b(512);
  src->read(0, 1, a.data());
  dst->read(0, 1, b.data());
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 446, b.begin())) << "boot code or disk signature lost";
  EXPECT_TRUE(sameSectors(src, dst, 1, 2047)) << "boot track lost";
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(dst), S(""));
  ASSERT_TRUE(disk);
  std::vector<std::pair<u64, u64>> parts;
  for (u32 i = 0; i < disk->partitionCount(); ++i)
    if (!disk->partition(i)->isExtended()) parts.push_back({disk->partition(i)->start(), disk->partition(i)->sectorCount()});
  EXPECT_EQ(parts, (std::vector<std::pair<u64, u64>>{{2048, 4096}, {16128, 4096}, {32193, 4000}}));
  EXPECT_EQ(disk->partition(0)->entry().status, 0x80);
  EXPECT_TRUE(sameSectors(src, dst, 2048, 4096));
  EXPECT_TRUE(sameSectors(src, dst, 10240, 4096, nullptr, 16128 - 10240));
  EXPECT_TRUE(sameSectors(src, dst, 16447, 4000, nullptr, 32193 - 16447));
  // The source's extended tables were not put where the new layout has data or nothing.
  std::vector<u8> zero(512, 0);
  dst->read(8192, 1, b.data());
  EXPECT_EQ(b, zero);
}

// A target smaller than the source but large enough for every partition: the unallocated tail
// that does not fit is cut, which is no write error, and every partition arrives whole.
TEST(PlannedCopy, UnallocatedSpaceBeyondASmallerTargetIsCutNotFailed) {
  Ref<MemBlockDev> src = sourceDisk();
  Ref<MemBlockDev> dst = MemBlockDev::create(512, 30000);
  Ref<CopyTask> t = MultiLumoraTask::create(whole(src), listOf({dst}), 0x8000, true, true, true, nullptr, true,
                                            true, 0);
  runToEnd(t);
  EXPECT_EQ(t->writeErrors(), 0u);
  EXPECT_FALSE(t->targetFailed(0));
  EXPECT_EQ(t->verifyErrors(), 0u);
  EXPECT_TRUE(sameSectors(src, dst, 0, 30000));
}

}  // namespace
