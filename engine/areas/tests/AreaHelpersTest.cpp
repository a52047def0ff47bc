/*
 * Checks the partition and area helpers against a real table and against literal cases. The disk
 * tests share a fixture that writes one table to an image, opens it with the block size under test
 * and scans it, so sector numbers in the expectations refer to that table. The device is opened
 * writable because the medium test marks sectors on it and reads them back through the shifted
 * devices. Type, tag and text helpers need no fixture and run as plain tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/areas/AreaHelpers.h"
#include "fixtures.h"

namespace {

// A primary, an extended container with two logicals, and a primary after it.
const char* kTable =
    "label: dos\n"
    "start=2048, size=2048, type=83\n"
    "start=4096, size=8192, type=5\n"
    "start=6144, size=2048, type=7\n"
    "start=10240, size=2048, type=c\n"
    "start=12288, size=2048, type=83\n";
constexpr u64 kSectors = 16384;

class AreaHelpersDisk : public ::testing::TestWithParam<unsigned> {
 protected:
  // The order is fixed: the table must be in the image before Disk::create scans it, and a failed
  // assertion here keeps the test body from running on null references.
  void SetUp() override {
    ASSERT_TRUE(fx::makeTable(image.path, kSectors, kTable));
    device = fx::openAs(image.path, GetParam(), true);
    ASSERT_TRUE(device);
    disk = Disk::create(device, S(""));
    ASSERT_TRUE(disk);
  }
  // Declared first and so destroyed last: the image outlives the device and the disk that use it.
  fx::TempFile image{"areas"};
  Ref<BlockDev> device;
  Ref<Disk> disk;
};

// Starts are absolute sectors, also for the logical at 6144 inside the container at 4096; the
// container itself can be found as well.
TEST_P(AreaHelpersDisk, FindPartitionByEntryStart) {
  Ref<Partition> logical = findPartition(disk, 6144);
  ASSERT_TRUE(logical);
  EXPECT_TRUE(logical->isLogical());
  EXPECT_EQ(logical->entry().type, 0x07);
  Ref<Partition> first = findPartition(disk, 2048);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isPrimary());
  Ref<Partition> ext = findPartition(disk, 4096);
  ASSERT_TRUE(ext);
  EXPECT_TRUE(ext->isExtended());
  EXPECT_FALSE(findPartition(disk, 2049));  // inside a partition
  EXPECT_FALSE(findPartition(disk, 0));
  EXPECT_FALSE(findPartition(nullptr, 2048));
}

TEST_P(AreaHelpersDisk, SortedPartitionsAscendByStart) {
  std::vector<Ref<Partition>> v = sortedPartitions(disk);
  // Equal counts show that nothing was dropped, so the list below covers the whole disk, with the
  // container ahead of the logicals it encloses.
  ASSERT_EQ(v.size(), disk->partitionCount());
  std::vector<u64> starts;
  for (auto& p : v) starts.push_back(p->start());
  EXPECT_EQ(starts, (std::vector<u64>{2048, 4096, 6144, 10240, 12288}));
  EXPECT_TRUE(sortedPartitions(nullptr).empty());
}

TEST_P(AreaHelpersDisk, NoDynamicPartitionOnAnOrdinaryTable) {
  EXPECT_FALSE(hasDynamicPartition(disk));
  EXPECT_FALSE(hasDynamicPartition(nullptr));
}

// The first sector of the device the helper answers, compared with the device at that sector.
void expectSameFirstSector(const Ref<BlockDev>& shifted, const Ref<BlockDev>& device, u64 at) {
  // Buffers follow the device's block size, because a read of one sector fills a whole block.
  std::vector<u8> a(device->blockSize()), b(device->blockSize());
  ASSERT_EQ(shifted->read(0, 1, a.data()), 1u);
  ASSERT_EQ(device->read(at, 1, b.data()), 1u);
  EXPECT_EQ(a, b);
}

TEST_P(AreaHelpersDisk, MediumDevices) {
  const u32 bs = device->blockSize();
  // Marks the first sector of the partition and of the unlisted sector with their numbers.
  std::vector<u8> mark(bs, 0);
  // Sector 3000 lies inside the primary that runs from 2048 to 4095, so it is a valid sector at
  // which no partition starts.
  for (u64 s : {u64{2048}, u64{3000}, u64{6144}}) {
    // Each marked sector gets a different value, so a device that begins at the wrong one of them
    // fails the comparison; without marks, blank sectors would compare equal.
    le::put64(mark.data(), s ^ 0xA5A5);
    ASSERT_EQ(device->write(s, 1, mark.data()), 1u);
  }
  struct Case {
    u64 start;
    u64 first;
    u64 count;
  } cases[] = {
      {Medium::kWholeDevice, 0, kSectors},
      {2048, 2048, 2048},           // a primary
      {6144, 6144, 2048},           // a logical
      {3000, 3000, kSectors - 3000},  // no partition starts there: to the end of the device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Ref<Medium> m = makeRef<Medium>();
    ASSERT_TRUE(m);
    m->device = device;
    m->start = c.start;
    Ref<BlockDev> d = makeMediumDevice(m, false);
    ASSERT_TRUE(d);
    // The count tells the cases apart: 2048 when a partition was found, but 16384 - 3000 = 13384
    // for the unlisted start.
    EXPECT_EQ(d->blockCount(), c.count);
    EXPECT_EQ(d->blockSize(), bs);
    expectSameFirstSector(d, device, c.first);
    // The device below accepts writes, as the marks have shown, so the 0 comes from the read-only
    // wrapping.
    EXPECT_EQ(d->write(0, 1, mark.data()), 0u);  // read-only unless asked
  }
  Ref<Medium> m = makeRef<Medium>();
  m->device = device;
  m->start = 2048;
  Ref<BlockDev> w = makeMediumDevice(m, true);
  ASSERT_TRUE(w);
  // A fill unlike any of the marks, so that the sector read back can only hold it if the write
  // arrived.
  std::fill(mark.begin(), mark.end(), 0x5C);
  EXPECT_EQ(w->write(1, 1, mark.data()), 1u);
  std::vector<u8> back(bs);
  // Sector 1 of the partition device is sector 2048 + 1 of the whole device; reading it there
  // proves that the shift applies to writes too.
  ASSERT_EQ(device->read(2049, 1, back.data()), 1u);
  EXPECT_EQ(back, mark);

  EXPECT_FALSE(makeMediumDevice(nullptr, false));
  // A medium that exists but has no device is a separate case from a null medium, and both must
  // give null.
  Ref<Medium> empty = makeRef<Medium>();
  EXPECT_FALSE(makeMediumDevice(empty, false));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, AreaHelpersDisk, ::testing::Values(512u, 4096u));

TEST(AreaHelpers, DynamicDiskIsRecognised) {
  fx::TempFile image{"dyn"};
  ASSERT_TRUE(fx::makeTable(image.path, 8192, "label: dos\nstart=2048, size=4096, type=42\n"));
  // One image serves both block sizes, since it is only read here.
  for (unsigned bs : {512u, 4096u}) {
    Ref<Disk> disk = Disk::create(fx::openAs(image.path, bs, false), S(""));
    ASSERT_TRUE(disk);
    EXPECT_TRUE(hasDynamicPartition(disk)) << bs;
  }
}

TEST(AreaHelpers, ExtendedTypes) {
  // Going beyond 0xFF shows that the whole number is compared: 0x105 must not pass for 0x05.
  for (u32 t = 0; t < 0x200; ++t)
    EXPECT_EQ(isExtendedPartitionType(t), t == 0x05 || t == 0x0F || t == 0x85) << t;
}

TEST(AreaHelpers, FindAreaByTag) {
  Ref<TList<AreaInfo>> list = TList<AreaInfo>::create();
  ASSERT_TRUE(list);
  // The list grows with every round, so the records get the sizes 0, 2049, 2050 and 9003; the two
  // with tag 2048 differ only in size.
  for (u64 tag : {u64{0}, u64{2048}, u64{2048}, u64{9000}}) {
    AreaInfo a;
    a.tag = tag;
    a.currentSize = tag + list->count();  // tells equal tags apart
    list->append(a);
  }
  AreaInfo out;
  ASSERT_TRUE(findAreaByTag(list, 2048, &out));
  EXPECT_EQ(out.currentSize, 2049u);  // the first of the two
  ASSERT_TRUE(findAreaByTag(list, 9000, &out));
  EXPECT_EQ(out.currentSize, 9003u);
  EXPECT_FALSE(findAreaByTag(list, 1, &out));
  EXPECT_EQ(out.tag, 9000u);  // the walk copied every record into out
  EXPECT_FALSE(findAreaByTag(nullptr, 0, &out));
  EXPECT_FALSE(findAreaByTag(list, 0, nullptr));
  // An empty list must fail even for tag 0, the value a default record carries.
  EXPECT_FALSE(findAreaByTag(TList<AreaInfo>::create(), 0, &out));
}

// In "page.file.sys" the '*' of "*.sys" stops at the first '.', at 4, and 's' then meets 'f',
// which ends the match. "a*" fails on "a" because the name is used up before the '*' is reached,
// while an empty pattern matches an empty name alone.
TEST(AreaHelpers, WildcardMatch) {
  struct Case {
    const char* name;
    const char* pattern;
    bool caseSensitive;
    bool match;
  } cases[] = {
      {"PAGEFILE.SYS", "pagefile.sys", false, true},
      {"PAGEFILE.SYS", "pagefile.sys", true, false},
      {"pagefile.sys", "*.sys", true, true},
      {"page.file.sys", "*.sys", true, false},  // no backtracking
      {"hiberfil.sys", "*.SYS", false, true},
      {"abc", "*", true, true},
      {"", "*", true, false},
      {"abc", "a*", true, true},
      {"a", "a*", true, false},
      {"", "", true, true},
      {"a", "", true, false},
      {"", "a", true, false},
      {"abc", "abc", true, true},
      {"abc", "ab", true, false},
      {"ab", "abc", true, false},
      {"abc", "a*c", true, true},
      {"abcd", "a*c", true, false},
      {"abx", "a*c", true, false},  // the character after the asterisk is missing
      {"abc", "*x", true, false},
      {"swapfile.sys", "swap*.sys", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcardMatch(S(c.name), S(c.pattern), c.caseSensitive), c.match)
        << c.name << " ~ " << c.pattern << " cs=" << c.caseSensitive;
  EXPECT_FALSE(wildcardMatch(nullptr, S("*"), false));
  EXPECT_FALSE(wildcardMatch(S("a"), nullptr, false));
}

TEST(AreaHelpers, SplitString) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"/boot//bcd", {"boot", "bcd"}},
      {"a/b/c", {"a", "b", "c"}},
      {"abc", {"abc"}},
      {"///", {}},
      {"", {}},
      {"x/", {"x"}},
  };
  for (const Case& c : cases) {
    Ref<TList<Ref<String>>> list = splitString(S(c.text), '/');
    ASSERT_TRUE(list) << c.text;
    // The pieces are copied into std::string so that they compare by text; the references
    // themselves would not show whether the texts agree.
    std::vector<std::string> got;
    for (u32 i = 0; i < list->count(); ++i) got.push_back(list->get(i)->chars());
    EXPECT_EQ(got, c.pieces) << c.text;
  }
  // A null text is not an error: the caller gets a list it can walk without a check, just with
  // nothing in it.
  Ref<TList<Ref<String>>> none = splitString(nullptr, '/');
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count(), 0u);
}

}  // namespace
