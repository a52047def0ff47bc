// Copy sources of devices: the snapshot of sector 0, the areas of a partitioned disk and of a
// partition medium, the estimate of a volume's used sectors and the text dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copytest.h"
#include "engine/copy/CopySource.h"
#include "engine/copy/MultiLumoraTask.h"
#include "engine/volinfo/volumeinfo.h"

namespace {
using namespace copytest;

// Sector 0 is patched before create is called, so the snapshot has to show the new signature
// beside the table entries that were already there.
TEST(CopySourceDevice, SnapshotOfSectorZero) {
  Ref<MemBlockDev> d = sourceDisk();
  // Stored low byte first: 05 1D 3E 7A must read back as 0x7A3E1D05. Offset 440 plus 4 bytes ends
  // at 444, short of the table at 446, so the entries stay intact.
  u8 sig[4] = {0x05, 0x1D, 0x3E, 0x7A};
  std::vector<u8> s0(512);
  d->read(0, 1, s0.data());
  std::memcpy(s0.data() + 440, sig, 4);
  d->write(0, 1, s0.data());
  Ref<CopySourceDevice> s = CopySourceDevice::create(whole(d));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind(), static_cast<u32>(kCopySourceDevice));
  EXPECT_TRUE(s->asDevice() == s);
  EXPECT_FALSE(s->asImage());
  EXPECT_TRUE(s->hasPartitionTable());
  EXPECT_EQ(s->diskSignature(), 0x7A3E1D05u);
  EXPECT_EQ(s->sectorSize(), 512u);
  ASSERT_EQ(s->partitionCount(), 2u);
  EXPECT_EQ(s->partitionEntry(0)->type, 0x0C);
  EXPECT_EQ(s->partitionEntry(0)->status, 0x80);
  EXPECT_EQ(s->partitionEntry(1)->startSector(), 8192u);
  // Index 2 equals the count, the first one past the end, and must answer null.
  EXPECT_EQ(s->partitionEntry(2), nullptr);
  EXPECT_FALSE(CopySourceDevice::create(nullptr));
  EXPECT_FALSE(CopySourceDevice::create(makeRef<Medium>()));
}

TEST(CopySourceDevice, NoTableWithoutSignatureOrWhenSectorZeroFails) {
  // patterned() zeroes byte 510 of every sector, so random data can never pass for a table
  // signature here.
  Ref<MemBlockDev> plain = patterned(4096, 64, 41);
  Ref<CopySourceDevice> s = CopySourceDevice::create(whole(plain));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->hasPartitionTable());
  EXPECT_EQ(s->partitionCount(), 0u);
  EXPECT_EQ(s->diskSignature(), 0u);
  EXPECT_EQ(s->sectorSize(), 4096u);
  Ref<FaultBlockDev> f = FaultBlockDev::create(sourceDisk());
  // The disk does have a table, but sector 0 cannot be read. That must still give a source, only
  // one without a table.
  f->addRule(FaultBlockDev::kFailRead, 0, 0);
  s = CopySourceDevice::create(whole(f));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->hasPartitionTable());
}

struct AreaRow {
  std::string name;
  u32 type;
  u64 tag, size;
  u32 flags;
};

// Flattens the list for comparison. A null list gives no rows, and a null name becomes "", so the
// two kinds of missing name look alike.
std::vector<AreaRow> rows(const Ref<TList<AreaInfo>>& list) {
  std::vector<AreaRow> out;
  for (u32 i = 0; list && i < list->count(); ++i) {
    AreaInfo a = list->get(i);
    out.push_back({a.name ? a.name->chars() : "", a.type, a.tag, a.currentSize, a.flags});
  }
  return out;
}

bool operator==(const AreaRow& a, const AreaRow& b) {
  return a.name == b.name && a.type == b.type && a.tag == b.tag && a.size == b.size && a.flags == b.flags;
}
// Lets gtest print readable rows when a comparison of row vectors fails.
std::ostream& operator<<(std::ostream& o, const AreaRow& a) {
  return o << "{" << a.name << " type " << a.type << " tag " << a.tag << " size " << a.size << " flags " << a.flags << "}";
}

TEST(CopySourceDevice, AreasOfAPartitionedDisk) {
  Ref<TList<AreaInfo>> list = MultiLumoraTask::analyzeAreas(whole(sourceDisk()));
  // The rows must cover the disk without holes or overlaps: each tag plus size is the next tag, as
  // 2048 + 4096 = 6144, and the last row ends at kSectors.
  std::vector<AreaRow> want = {
      {"Boot Area", 0, 0, 2048, 0},     {"", 1, 2048, 4096, 0x80},   {"Gap", 2, 6144, 4096, 0},
      {"", 1, 10240, 4096, 0},          {"Gap", 2, 14336, 2111, 0},  {"", 1, 16447, 4000, 0},
      {"Trailing sectors", 2, 20447, kSectors - 20447, 0}};
  EXPECT_EQ(rows(list), want);
  for (u32 i = 0; i < list->count(); ++i) {
    AreaInfo a = list->get(i);
    if (a.type != 1) continue;
    EXPECT_EQ(a.minimumSize, a.currentSize) << "an unrecognised file system keeps its size";
    EXPECT_EQ(a.maximumSize, a.currentSize);
    EXPECT_EQ(a.hardMaximumSize, ~u64{0});
  }
}

// A partition medium whose file system is not recognised is the partition, not the rest of the
// disk from its start.
TEST(CopySourceDevice, APartitionMediumEndsWithItsPartition) {
  // The medium starts at sector 10240. Running on to the end of the disk would give 40000 - 10240
  // = 29760 sectors instead of the 4096 expected.
  Ref<Medium> part = makeRef<Medium>(Ref<BlockDev>(sourceDisk()), 10240u, 0u, nullptr);
  std::vector<AreaRow> got = rows(MultiLumoraTask::analyzeAreas(part));
  EXPECT_EQ(got, (std::vector<AreaRow>{{"", 1, 10240, 4096, 0}}));
}

TEST(CopySourceDevice, DumpOfTheAreas) {
  Ref<TList<AreaInfo>> list = MultiLumoraTask::analyzeAreas(whole(sourceDisk()));
  AreaInfo a = list->get(1);
  a.targetSizes.resize(2);
  a.targetSizes.at(0) = 5000;
  a.targetSizes.at(1) = 6000;
  // The element was changed in a local variable, so it is put back before the dump reads the list.
  list->set(1, a);
  Ref<MemOutStrm> out = MemOutStrm::create();
  dumpAreaInfo(list, Ref<OutStrm>(out));
  std::vector<u8> bytes = out->bytes();
  std::string text;
  for (u8 c : bytes)
    if (c != '\r') text.push_back(static_cast<char>(c));  // line ends are the printer's
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("7 areas in the AreaInfoList:\n\nPrinting area information of area #0\n", 0), 0u) << text;
  EXPECT_NE(text.find("Tag/ID: 2048\nArea type: Data partition\nTarget sizes: 5000 6000 \n"), std::string::npos) << text;
  // The trailing gap is 40000 - 20447 = 19553 sectors.
  EXPECT_NE(text.find("Current size: 19553\nMinimum size: 19553\nMaximum size: 19553\nTag/ID: 20447\nArea type: Gap\n"),
            std::string::npos)
      << text;
}

// A volume with chosen size and free counts; the other answers are fixed stubs. Free may exceed
// size, which the estimate test uses.
class FakeVolume : public Object, public virtual VolumeInfo {
 public:
  FakeVolume(u64 size, u64 free) : size_(size), free_(free) {}
  Ref<TList<Extent>> findFiles(const Ref<String>&, u32*) override { return nullptr; }
  Ref<String> label() override { return S(""); }
  u64 size() override { return size_; }
  u64 freeSpace() override { return free_; }
  u32 readSupport() override { return 0; }
  u32 writeSupport() override { return 0; }
  Ref<String> fileSystemName() override { return S("FAT32"); }
  bool isDirty() override { return false; }
  bool fileExists(const Ref<String>&) override { return false; }

 private:
  u64 size_, free_;
};

TEST(CopySources, EstimateOfTheUsedSectors) {
  EXPECT_EQ(estimateVolumeUsed(makeRef<FakeVolume>(100000, 25000)), 75000u);
  EXPECT_EQ(estimateVolumeUsed(makeRef<FakeVolume>(100, 100)), 0u);
  // Plain unsigned subtraction of 500 from 100 would wrap to a huge count, so the estimate must
  // stop at 0.
  EXPECT_EQ(estimateVolumeUsed(makeRef<FakeVolume>(100, 500)), 0u) << "damaged free counts never wrap";
  EXPECT_EQ(estimateVolumeUsed(nullptr), 0u);
}

}  // namespace
