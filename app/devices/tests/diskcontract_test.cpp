// What the device manager relies on of the disk model, checked against the real one: Disk::create
// by name and over an open device, the bus type from the name, the partition list with its
// entries, areas and the engine's volume data, forwarded flags and the dynamic mark.
#include "disk/partition.h"
#include "fixtures.h"
#include "scanfixture.h"

using scanfx::FlagDev;

namespace {
// The disk services are process-wide state that Disk asks about volumes, so every test installs a
// fresh DeviceDiskServices and clears it afterwards; left installed, one test's services would
// still answer in the next.
class DiskContract : public ::testing::Test {
 protected:
  void SetUp() override { DiskServices::install(makeRef<DeviceDiskServices>()); }
  void TearDown() override { DiskServices::install(nullptr); }
  // A failed publish is only recorded by EXPECT_TRUE and the test goes on, so the result may be
  // null.
  Ref<BlockdevService> publish(const char* name, const Ref<BlockDevice>& dev) {
    Ref<BlockdevService> s = BlockdevService::create2(S(name), dev);
    EXPECT_TRUE(s) << name;
    return s;
  }
  drvtest::Sandbox box;
};

// Writes each entry as type in hex, start and block count in decimal, with a space after it, for
// example "0C@2048+20480 ". The space also follows the last entry, so an expected text has to end
// with one.
std::string listOf(const Ref<Disk>& d) {
  std::string s;
  for (u32 i = 0; i < d->partitionCount(); ++i) {
    Ref<Partition> p = d->partition(i);
    char b[64];
    std::snprintf(b, sizeof b, "%02X@%llu+%llu ", p->entry().type, static_cast<unsigned long long>(p->start()),
                  static_cast<unsigned long long>(p->blockCount()));
    s += b;
  }
  return s;
}
}  // namespace

TEST_F(DiskContract, ADiskIsMadeOnlyForAServedDeviceWithBlocks) {
  EXPECT_FALSE(Disk::create(S("AHCI000"))) << "nobody serves it";
  Ref<FlagDev> dev = FlagDev::create(512, 4096, 0, 0);
  Ref<BlockdevService> a = publish("AHCI000", dev);
  // Published like the first device but with 0 blocks, so the refusal further down comes from the
  // missing blocks and not from an unknown name.
  Ref<BlockdevService> b = publish("AHCI010", FlagDev::create(512, 0, 0, 0));
  Ref<Disk> d = Disk::create(S("AHCI000"));
  ASSERT_TRUE(d);
  EXPECT_STREQ(d->deviceName()->chars(), "AHCI000");
  EXPECT_EQ(d->blockCount(), 4096u);
  EXPECT_FALSE(Disk::create(S("AHCI010"))) << "natively a device without blocks is no disk";
  // Over a device already open: that very device is the disk's.
  Ref<BlockDev> open = BlockDev::create(S("AHCI000"));
  Ref<Disk> again = Disk::create(open, S("AHCI000"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->blockDev().get(), open.get());
  EXPECT_FALSE(again->isDynamic());
  EXPECT_FALSE(again->isLogical());
  EXPECT_FALSE(Disk::create(Ref<BlockDev>(), S("AHCI000")));
}

TEST_F(DiskContract, TheBusTypeComesFromTheName) {
  struct Case {
    const char* name;
    u32 type;
  } cases[] = {{"IDE000", 0}, {"SCSI000", 1}, {"USBEHCI0BD10", 2}, {"USBUHCI0BD7F0", 2},
               {"FW0BD0", 3}, {"AHCI000", 4}};
  // One device serves all the cases, so the name is the only thing that can make the bus type
  // differ.
  Ref<FlagDev> dev = FlagDev::create(512, 4096, 0, 0);
  for (const Case& c : cases) {
    Ref<Disk> d = Disk::create(dev, S(c.name));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->deviceType(), c.type) << c.name;
    d->setDynamic(true);
    EXPECT_EQ(d->deviceType(), 5u) << "a dynamic mark hides the bus";
    EXPECT_TRUE(d->isDynamic());
  }
}

TEST_F(DiskContract, FlagsAndTextsAreTheService) {
  // The third argument is the mask of flags that may change, the fourth the flags set at the
  // start: 3 and the slow flag are set, but only the slow flag is changeable.
  Ref<FlagDev> dev = FlagDev::create(512, 4096, kFlagSlow, 3 | kFlagSlow);
  dev->base().cast<MemBlockDev>()->setText(4, S("Stick"));
  Ref<BlockdevService> s = publish("USBEHCI0BD10", dev);
  Ref<Disk> d = Disk::create(S("USBEHCI0BD10"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->flagMask(), kFlagSlow);
  EXPECT_EQ(d->flags(), 3u | kFlagSlow);
  // The argument works out to 0, yet the result is 3: bits outside the mask keep their value
  // whatever the caller passes, and only the slow flag is cleared.
  EXPECT_EQ(d->setFlags(d->flagMask() & ~static_cast<u32>(kFlagSlow)), 3u);
  EXPECT_EQ(dev->flags(), 3u);
  EXPECT_STREQ(d->name()->chars(), "Stick");
}

class DiskContractSectors : public DiskContract, public ::testing::WithParamInterface<u32> {};

TEST_P(DiskContractSectors, ThePartitionListHoldsEntriesAndAreasAsBlockDevices) {
  u32 bs = GetParam();
  std::string img = box.root + "/t.img";
  ASSERT_TRUE(fx::makeTable(img, 262144,
                            "start=2048, size=20480, type=c\n"
                            "start=40960, size=100000, type=5\n"
                            "start=43008, size=8192, type=83\n"
                            "start=53248, size=8192, type=42\n"));
  // The free areas follow from this table: 2048+20480 = 22528 starts the second gap, which runs
  // 18432 sectors to 40960. Sectors 40960 and 51200 hold the tables of the logical partitions, so
  // those gaps begin one sector later. The last gap runs from 61440 to the end at 262144, across
  // the end of the extended partition.
  Ref<BlockDev> dev = fx::openAs(img, bs, false);
  ASSERT_TRUE(dev);
  Ref<Disk> d = Disk::create(dev, S("SCSI000"));
  ASSERT_TRUE(d);
  // Primaries and logicals (the extended container is no entry of this list), then the free
  // areas (the gaps in front of each logical partition's table sector included); sectors in the
  // device's own blocks.
  EXPECT_EQ(listOf(d),
            "0C@2048+20480 83@43008+8192 42@53248+8192 30@63+1985 30@22528+18432 30@40961+2047 "
            "30@51201+2047 30@61440+200704 ");
  EXPECT_FALSE(d->partition(d->partitionCount()));
  for (u32 i = 0; i < d->partitionCount(); ++i) {
    Ref<Partition> p = d->partition(i);
    EXPECT_EQ(p->blockSize(), bs);
    EXPECT_FALSE(p->isExtended());
  }
  EXPECT_TRUE(d->partition(3)->isFreeSpace());
  EXPECT_TRUE(d->partition(1)->isLogical());
  EXPECT_TRUE(d->partition(0)->isPrimary());
  // 20480 blocks make 10 MiB at 512 bytes and 80 MiB at 4096, so the size has to use the device's
  // block size and not a fixed sector.
  EXPECT_EQ(DeviceManager::sizeMB(d->partition(0)), bs == 512 ? 10u : 80u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, DiskContractSectors, ::testing::Values(512u, 4096u));

TEST_F(DiskContract, EveryPartitionCarriesTheEnginesVolumeData) {
  std::string img = box.root + "/fat.img";
  ASSERT_TRUE(scanfx::makeDisk(img, 131072, "start=2048, size=65536, type=c\nstart=67584, type=83\n", "CONTRACT"));
  Ref<BlockDev> dev = FileBlockDev::create(S(img.c_str()), false);
  ASSERT_TRUE(dev);
  Ref<Disk> d = Disk::create(dev, S("AHCI000"));
  ASSERT_TRUE(d);
  Ref<Partition> fat = d->partition(0), other = d->partition(1);
  EXPECT_STREQ(fat->fileSystemName()->chars(), "FAT16");
  EXPECT_STREQ(fat->volumeLabel()->chars(), "CONTRACT");
  EXPECT_EQ(fat->writeSupport(), 0u);
  EXPECT_EQ(fat->readSupport(), 0u);
  // The partition has 65536 sectors and the file system's own structures take some of them, so the
  // free space is bounded and not compared with an exact number.
  EXPECT_GT(fat->freeSpace(), 60000u);
  EXPECT_LE(fat->freeSpace(), 65536u);
  EXPECT_EQ(other->writeSupport(), 3u) << "no file system the engine knows";
  // Without the program's services the model asks nobody.
  DiskServices::install(nullptr);
  // A new Disk is made over the same device, and the partition that gave 0 as FAT16 above now
  // gives 3, the same answer as for an unknown file system.
  Ref<Disk> bare = Disk::create(dev, S("AHCI000"));
  EXPECT_EQ(bare->partition(0)->writeSupport(), 3u);
}
