// Steps 4 and 8 with a boot configuration store on the target: a Windows disk copied to a disk
// whose partitions start elsewhere, its store rewritten to the new signature and offsets.
#include <gtest/gtest.h>

#include "engine/base/logger.h"
#include "engine/fixup/MbrHelper.h"
#include "fixup_fixture.h"

namespace {
using fixup::DeviceRecord;
using fixup::PartSpec;

constexpr u32 kSourceSignature = 0x5EC0FFEE, kOtherDisk = 0x22222222;
const char* const kBootMgr = "\\Objects\\{9dea862c-5cdd-4e70-acc1-f32b344d4795}\\Elements\\11000001";
const char* const kLoader = "\\Objects\\{b2721d73-1db4-4c62-bf78-c548a880142d}\\Elements\\21000001";
const char* const kForeign = "\\Objects\\{466f5a88-0af2-4f76-9038-095b170dc21c}\\Elements\\11000001";

Ref<Medium> whole(const Ref<BlockDev>& dev) { return makeRef<Medium>(dev, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr); }

// The source, 512-byte sectors: the system partition, an extended partition with one logical
// partition, and the Windows partition in the table's third slot, behind the extended one.
constexpr u64 kSourceSystem = 2048, kSourceWindows = 65536;

class StoreSteps : public ::testing::TestWithParam<u32> {
 protected:
  void SetUp() override { build(false); }
  // The target; with hibernated, its system partition holds a hibernation file, so that it
  // mounts for reading only.
  void build(bool hibernated) {
    SKIP_WITHOUT_HIVEX();
    bs = GetParam();
    log = MemOutStrm::create();
    Logger::setOutput(0, log);
    ASSERT_TRUE(fx::makeTable(source.path, 100000,
                              "label: dos\nlabel-id: 0x5EC0FFEE\n"
                              "start=2048, size=20480, type=7, bootable\n"
                              "start=22528, size=40960, type=5\n"
                              "start=65536, size=30000, type=7\n"
                              "start=24576, size=20480, type=83\n"));
    // The store as the source's Windows wrote it: its boot manager on the system partition, its
    // loader on the Windows partition, and a record of another disk.
    ASSERT_TRUE(fixup::buildHive(hive.path, {{kBootMgr, kSourceSignature, kSourceSystem * 512},
                                             {kLoader, kSourceSignature, kSourceWindows * 512},
                                             {kForeign, kOtherDisk, kSourceWindows * 512}}));
    // The target: laid out anew, in the source's order, at other places.
    const u64 mib = (1u << 20) / bs;
    layout.blocks = 64 * mib;
    layout.signature = kSourceSignature;  // sector 0 as the copy left it
    layout.parts = {{mib, 12 * mib, 0x07, "ntfs", true},
                    {14 * mib, 20 * mib, 0x05, "extended"},
                    {15 * mib, 10 * mib, 0x83, ""},
                    {40 * mib, 20 * mib, 0x07, "ntfs"}};
    layout.parts[0].files = {{hive.path, "/Boot/BCD"}};
    if (hibernated) {
      ASSERT_TRUE(fixup::writeFile(hiberfil.path, {'h', 'i', 'b', 'r', 0, 0, 0, 0}));
      layout.parts[0].files.push_back({hiberfil.path, "/hiberfil.sys"});
    }
    ASSERT_TRUE(fixup::buildDisk(disk.path, bs, layout));
  }
  void TearDown() override { Logger::setLevel(kLogError); }

  MbrHelperOptions fix(MbrHelperOptions o) {
    Ref<FileBlockDev> src = FileBlockDev::create(S(source.path.c_str()), false);
    Ref<FileBlockDev> dst = FileBlockDev::create(S(disk.path.c_str()), true, bs);
    EXPECT_TRUE(src && dst);
    MbrHelperOptions r = MbrHelper::process(Ref<CopySource>(CopySourceDevice::create(whole(Ref<BlockDev>(src)))),
                                            whole(Ref<BlockDev>(dst)), o);
    dst->sync();
    return r;
  }
  const PartSpec& system() const { return layout.parts[0]; }
  const PartSpec& windows() const { return layout.parts[3]; }
  u32 signature() {
    std::string b = fixup::readBlock(disk.path, bs, 0);
    return le::get32(reinterpret_cast<const u8*>(b.data()) + 440);
  }
  // The store as the tools read it off the target's system partition.
  std::string store() {
    EXPECT_TRUE(fixup::extract(disk.path, bs, system().start, system().size, vol.path));
    EXPECT_TRUE(fixup::ntfsGet(vol.path, "/Boot/BCD", out.path));
    return out.path;
  }
  void expectVolumesClean() {
    for (const PartSpec* p : {&system(), &windows()}) {
      std::string why;
      EXPECT_TRUE(fixup::extract(disk.path, bs, p->start, p->size, vol.path));
      EXPECT_TRUE(fixup::ntfsfixClean(vol.path, &why)) << why;
    }
  }

  u32 bs = 512;
  fixup::Layout layout;
  fx::TempFile source{"source"}, disk{"disk"}, hive{"hive"}, vol{"vol"}, out{"store"}, expected{"expected"},
      hiberfil{"hiberfil"};
  Ref<MemOutStrm> log;
};
}  // namespace

TEST_P(StoreSteps, NewSignatureMovesTheStoresRecordsToTheTargetPartitions) {
  MbrHelperOptions o;
  o.changeMBRWinIDAndBCD = true;
  EXPECT_TRUE(fix(o).changeMBRWinIDAndBCD);
  const u32 sig = signature();
  EXPECT_NE(sig, kSourceSignature);
  const std::string h = store();
  // Paired by partition: the Windows partition's records follow it, although the source's
  // extended partition lies between the two in the source's table.
  EXPECT_TRUE(fixup::recordIs(h, kBootMgr, sig, system().start * bs));
  EXPECT_TRUE(fixup::recordIs(h, kLoader, sig, windows().start * bs));
  EXPECT_TRUE(fixup::recordIs(h, kForeign, kOtherDisk, kSourceWindows * 512));
  EXPECT_TRUE(fixup::hivexshOpens(h));
  ASSERT_TRUE(fixup::buildHive(expected.path, {{kBootMgr, sig, system().start * bs},
                                               {kLoader, sig, windows().start * bs},
                                               {kForeign, kOtherDisk, kSourceWindows * 512}}));
  EXPECT_EQ(fixup::exportHive(h), fixup::exportHive(expected.path));
  std::vector<u8> text = log->bytes();
  EXPECT_NE(std::string(text.begin(), text.end()).find("Changed BCD file of partition 0"), std::string::npos);
  expectVolumesClean();
}

TEST_P(StoreSteps, NewVolumeSerialsGiveEveryStoreRecordTheDisksSignature) {
  MbrHelperOptions o;
  o.changeTargetVolumeID = true;
  EXPECT_TRUE(fix(o).changeTargetVolumeID);
  const std::string h = store();
  // Old signature 0 matches any record; the offsets stay.
  EXPECT_TRUE(fixup::recordIs(h, kBootMgr, kSourceSignature, kSourceSystem * 512));
  EXPECT_TRUE(fixup::recordIs(h, kLoader, kSourceSignature, kSourceWindows * 512));
  EXPECT_TRUE(fixup::recordIs(h, kForeign, kSourceSignature, kSourceWindows * 512));
  expectVolumesClean();
}

TEST_P(StoreSteps, AStoreOnAVolumeThatMountsForReadingOnlyFailsTheStep) {
  build(true);
  MbrHelperOptions o;
  o.changeMBRWinIDAndBCD = true;
  EXPECT_FALSE(fix(o).changeMBRWinIDAndBCD);
  // The signature was written; the store, which could not be, still names the source's disk.
  EXPECT_NE(signature(), kSourceSignature);
  EXPECT_TRUE(fixup::recordIs(store(), kBootMgr, kSourceSignature, kSourceSystem * 512));
  std::vector<u8> text = log->bytes();
  EXPECT_NE(std::string(text.begin(), text.end()).find("does not mount for writing"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, StoreSteps, ::testing::Values(512u, 4096u));
