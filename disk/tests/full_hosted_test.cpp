// Hosted on Windows: host information from the firmware text, the held-back sector 0, display
// names and the device manager's volumes; with the language texts and the volume probe filled by
// the test's own services.
#include <gtest/gtest.h>

#include <map>

#include "basekit/pmem.h"
#include "disk/disk.h"
#include "disk/partition.h"
#include "disk/services.h"
#include "fixtures.h"
#include "svc/disk/devices.h"

namespace {

// Answers from plain containers that a test fills before it asks. A fresh object knows no texts,
// volumes or drives and fails each probe, so a test turns on just what it needs.
class TestServices : public DiskServices {
 public:
  // An id that is not in the map gives a visible marker instead of null, so callers can always
  // join the result into a longer name.
  Ref<String> text(u32 id) override {
    auto it = texts.find(id);
    return it == texts.end() ? S("<undefined>") : S(it->second.c_str());
  }
  u32 getVolumeCountW32() override { return static_cast<u32>(volumes.size()); }
  Ref<Disk> getVolumeW32(u32 i) override { return i < volumes.size() ? volumes[i] : nullptr; }
  // Volumes can carry a drive number too, so logical disks are passed over; the first physical
  // disk with the number wins, and null means there is none.
  Ref<Disk> findPhysicalDriveW32(u32 n) override {
    for (auto& d : drives)
      if (!d->isLogical() && d->driveNumber() == n) return d;
    return nullptr;
  }
  // The count goes up before the answer is decided, so refused probes are counted as well. Free
  // space is half of the device handed in, which lets a test tell whether it was a partition or
  // the whole disk.
  bool probeVolume(const Ref<BlockDev>& dev, VolumeData* out) override {
    ++probes;
    if (!answer) return false;
    out->label = S("DATA");
    out->fileSystemName = S("FAT32");
    out->writeSupport = 0;
    out->readSupport = 0;
    out->freeSpace = dev->blockCount() / 2;
    out->dirty = true;
    return true;
  }
  std::map<u32, std::string> texts;
  std::vector<Ref<Disk>> volumes, drives;
  int probes = 0;
  bool answer = false;
};

class Hosted : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    Sys::setHostedForTest(true);
    services = makeRef<TestServices>();
    // The ids with a star in their text are the ones driveTypeText picks when its second argument
    // is true.
    services->texts = {{344, "No label"}, {90, "free"}, {91, "whole disk"}, {92, "type"}, {93, "logical"}, {94, "primary"},
                       {385, "unknown"}, {386, "removable"}, {391, "removable*"}, {390, "unknown*"}};
    DiskServices::install(Ref<DiskServices>(services));
  }
  // The hosted flag and the installed services outlive a test object, so both are reset here. The
  // TypeNames tests below expect "<undefined>" and would see these texts otherwise.
  void TearDown() override {
    Sys::setHostedForTest(false);
    DiskServices::install(nullptr);
  }
  u32 bs() const { return GetParam(); }
  // Text 7 carries the firmware lines that hold the host information, text 0 the controller path
  // and text 4 the display name. They are set before a Disk is created on the device.
  Ref<MemBlockDev> device(const char* firmware, const char* controller = "USB/1/2/3/4/8086/abcd", u64 n = 2048) {
    Ref<MemBlockDev> d = MemBlockDev::create(bs(), n);
    d->setText(7, S(firmware));
    d->setText(0, S(controller));
    d->setText(4, S("HostDisk"));
    return d;
  }
  Ref<TestServices> services;
};

TEST_P(Hosted, HostLinesAreReadAndEmptyNumbersStayUnknown) {
  // One item per line: firmware, kind, physical disk numbers, drive number, root path, an empty
  // line, file system, "N/A", free MB, total MB and drive type. The fourth line is empty here,
  // hence the unknown drive number.
  Ref<Disk> v = Disk::create(Ref<BlockDev>(device("1.0\nlogical\n1  2 x\n\nC:\\\n\nNTFS\nN/A\n100\n2000\n3")), S("HDD0"));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->isLogical());
  EXPECT_EQ(v->driveNumber(), 0xFFFFFFFFu) << "an empty line is no drive number";
  // The double blank in "1  2 x" makes no extra item, while "x" counts as one but has no number.
  // Index 3 is past the end and gives the same unknown value.
  ASSERT_EQ(v->physicalDiskCount(), 3u);
  EXPECT_EQ(v->physicalDiskNumber(0), 1u);
  EXPECT_EQ(v->physicalDiskNumber(1), 2u);
  EXPECT_EQ(v->physicalDiskNumber(2), 0xFFFFFFFFu);
  EXPECT_EQ(v->physicalDiskNumber(3), 0xFFFFFFFFu);
  EXPECT_EQ(v->freeMB(), 100u);
  EXPECT_EQ(v->sizeMB(), 2000u);
  EXPECT_EQ(v->driveType(), 3u);
  EXPECT_STREQ(v->fileSystemName()->chars(), "NTFS");
  EXPECT_STREQ(v->firmware()->chars(), "1.0");
  EXPECT_STREQ(v->controller()->chars(), "USB");
  EXPECT_EQ(v->deviceType(), 2u);
  EXPECT_EQ(v->pciSlot(), 1u);
  // The last two parts of the controller path are read as hexadecimal, in either case of letters.
  EXPECT_EQ(v->pciVendorId(), 0x8086u);
  EXPECT_EQ(v->pciDeviceId(), 0xABCDu);
  EXPECT_FALSE(v->hasDriveLetter());
}

TEST_P(Hosted, VolumeNamesAndDriveLetters) {
  Ref<Disk> phys = Disk::create(Ref<BlockDev>(device("fw\nphysical\n\n1")), S("HDD1"));
  Ref<Disk> v = Disk::create(Ref<BlockDev>(device("fw\nlogical\n1\n2\nC:\\\n\nFAT32\nN/A")), S("VOL2"));
  ASSERT_TRUE(phys && v);
  // The volume names physical disk 1 and phys has drive number 1; the link between them is looked
  // up through the services, so phys must be registered first.
  services->drives = {phys};
  EXPECT_STREQ(v->name()->chars(), "[No label] (C:)");
  EXPECT_TRUE(v->hasDriveLetter());
  EXPECT_TRUE(v->physicalDisk() == phys);
  // Marking just the physical disk changes the volume's name, so the suffix has to be worked out
  // at the call and not stored at creation. The physical disk's own name gets no suffix.
  phys->setDynamic(true);
  EXPECT_STREQ(v->name()->chars(), "[No label] (C:) - DYN");
  EXPECT_STREQ(phys->name()->chars(), "HostDisk");
  EXPECT_TRUE(v->sameDisk(phys));
  EXPECT_TRUE(phys->sameDisk(v));
  // Disks whose numbers are unknown are never one another, whatever their kind.
  Ref<Disk> other = Disk::create(Ref<BlockDev>(device("fw\nphysical\n\n")), S("HDD2"));
  Ref<Disk> third = Disk::create(Ref<BlockDev>(device("fw\nphysical\n\n")), S("HDD3"));
  Ref<Disk> unknownVol = Disk::create(Ref<BlockDev>(device("fw\nlogical\n\n\nD:\\\n\nFAT32\nN/A")), S("VOL3"));
  ASSERT_TRUE(other && third && unknownVol);
  // Unknown numbers all share the value 0xFFFFFFFF, so comparing numbers alone would make these
  // disks equal.
  EXPECT_EQ(other->driveNumber(), 0xFFFFFFFFu);
  EXPECT_FALSE(other->sameDisk(third));
  EXPECT_FALSE(other->sameDisk(unknownVol));
  EXPECT_FALSE(unknownVol->sameDisk(other));
  EXPECT_FALSE(phys->sameDisk(other));
  EXPECT_FALSE(phys->hasLetteredVolume());
  // The same question gives a new answer once the volume is registered, so the list of volumes
  // must be asked at each call.
  services->volumes = {v};
  EXPECT_TRUE(phys->hasLetteredVolume());
  // A dynamic volume reports 6 in place of its bus type, here 2 for USB.
  v->setDynamic(true);
  EXPECT_EQ(v->deviceType(), 6u);
  EXPECT_STREQ(driveTypeText(2, false)->chars(), "removable");
  EXPECT_STREQ(driveTypeText(2, true)->chars(), "removable*");
  EXPECT_STREQ(driveTypeText(7, true)->chars(), "unknown*");
}

TEST_P(Hosted, SectorZeroIsHeldBackUntilCommitted) {
  Ref<MemBlockDev> d = device("fw\nphysical\n\n0");
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("HDD0"));
  ASSERT_TRUE(disk);
  std::vector<u8> w(2 * bs(), 0);
  // Two different bytes show which half of the buffer reached which sector: the write spans the
  // held-back sector 0 and the directly written sector 1.
  Mem::fill8(w.data(), 0xA1, bs());
  Mem::fill8(w.data() + bs(), 0xB2, bs());
  ASSERT_EQ(disk->write(0, 2, w.data()), 2u);
  std::vector<u8> r(2 * bs(), 0);
  ASSERT_EQ(disk->read(0, 2, r.data()), 2u);
  EXPECT_EQ(r[0], 0xA1);
  EXPECT_EQ(r[bs() - 1], 0xA1);
  EXPECT_EQ(r[bs()], 0xB2) << "sector 1 went to the device from the right offset";
  // The 0xEE filling makes sure that a zero seen afterwards came from the device and not from a
  // fresh buffer.
  std::vector<u8> raw(bs(), 0xEE);
  ASSERT_EQ(d->read(0, 1, raw.data()), 1u);
  EXPECT_EQ(raw[0], 0) << "the device's sector 0 is unchanged until committed";
  ASSERT_EQ(d->read(1, 1, raw.data()), 1u);
  EXPECT_EQ(raw[0], 0xB2);
  EXPECT_TRUE(disk->commitSectorZero());
  ASSERT_EQ(d->read(0, 1, raw.data()), 1u);
  EXPECT_EQ(raw[0], 0xA1);
  EXPECT_EQ(raw[bs() - 1], 0xA1) << "the whole sector was written";
}

TEST_P(Hosted, MemoryTransfersOfSectorZeroUseTheByteOffset) {
  Ref<MemBlockDev> d = device("fw\nphysical\n\n0");
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("HDD0"));
  EXPECT_EQ(disk->writeMem(0, 1, 0), 0u) << "no memory attached";
  Ref<PMem> m = PMem::create(8 * bs());
  ASSERT_TRUE(disk->setMemory(m));
  // The third argument of writeMem counts bytes, so the data starts two sectors into the memory:
  // 1024 for 512-byte sectors. Sector k must then receive 0x10 + k.
  const u32 off = 2 * bs();
  for (u32 k = 0; k < 3; ++k) Mem::fill8(m->address() + off + k * bs(), static_cast<u8>(0x10 + k), bs());
  ASSERT_EQ(disk->writeMem(0, 3, off), 3u);
  std::vector<u8> raw(bs());
  ASSERT_EQ(d->read(1, 1, raw.data()), 1u);
  EXPECT_EQ(raw[0], 0x11);
  ASSERT_EQ(d->read(2, 1, raw.data()), 1u);
  EXPECT_EQ(raw[0], 0x12);
  // Sector 0 is held back on this path too, so the device still shows zero although writeMem
  // reported three sectors.
  ASSERT_EQ(d->read(0, 1, raw.data()), 1u);
  EXPECT_EQ(raw[0], 0);
  // Clearing the memory first proves that 0x10 and 0x11 come from the read: sector 0 from the held
  // copy, sector 1 from the device.
  Mem::fill8(m->address(), 0, 8 * bs());
  ASSERT_EQ(disk->readMem(0, 2, 0), 2u);
  EXPECT_EQ(m->address()[0], 0x10);
  EXPECT_EQ(m->address()[bs()], 0x11);
}

TEST_P(Hosted, PartitionsSeeTheCacheAndProbeTheirVolumes) {
  services->answer = true;
  Ref<MemBlockDev> d = device("fw\nphysical\n\n0", "SCSI", 4096);
  // Creating the Disk scans the table, so the table has to be on the device before that.
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x0C, 1000, 1000)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("HDD0"));
  // The partition covers 1000-1999, which leaves the areas 63-999 and 2000-4095.
  ASSERT_EQ(disk->partitionCount(), 3u);
  Ref<Partition> p = disk->partition(0);
  EXPECT_EQ(services->probes, 1) << "free areas are not probed";
  EXPECT_STREQ(p->volumeLabel()->chars(), "DATA");
  EXPECT_STREQ(p->fileSystemName()->chars(), "FAT32");
  EXPECT_EQ(p->writeSupport(), 0u);
  // Half of the partition's 1000 sectors; a probe given the whole disk would have answered 2048.
  EXPECT_EQ(p->freeSpace(), 500u);
  EXPECT_TRUE(p->isDirty());
  Ref<Partition> gap = disk->partition(1);
  EXPECT_TRUE(gap->isFreeSpace());
  // An area that was not probed keeps 3 for both kinds of support, unlike the 0 the probe fills
  // in, and has a null label.
  EXPECT_EQ(gap->writeSupport(), 3u);
  EXPECT_EQ(gap->readSupport(), 3u);
  EXPECT_FALSE(gap->volumeLabel());
  EXPECT_STREQ(gap->typeName()->chars(), "free");
  EXPECT_STREQ(p->typeName()->chars(), "FAT32 LBA primary");
  EXPECT_STREQ(p->controller()->chars(), "SCSI");
  EXPECT_STREQ(p->firmware()->chars(), "fw");
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, Hosted, ::testing::Values(512u, 4096u));

TEST(TypeNames, TableAndTexts) {
  EXPECT_STREQ(partitionTypeName(0x04)->chars(), "FAT16");
  EXPECT_STREQ(partitionTypeName(0x16)->chars(), "Hidden FAT16");
  EXPECT_STREQ(partitionTypeName(0x42)->chars(), "Windows Dynamic");
  // The cast in the message prints the type as a number; a u8 would be streamed as a character.
  for (u8 t : {0x0D, 0x10, 0xEE, 0xFF}) EXPECT_STREQ(partitionTypeName(t)->chars(), "unknown") << int(t);
  EXPECT_STREQ(partitionTypeName(0x30)->chars(), "<undefined>") << "language text 90 without a language file";
  // The name holds a single Latin-1 byte for the u umlaut, not a UTF-8 sequence.
  EXPECT_STREQ(partitionTypeName(0x35)->chars(), "JFS f\xFCr OS/2, eCS");
}

TEST(TypeNames, UnknownTypeOfAPrimaryPartition) {
  Ref<MemBlockDev> d = MemBlockDev::create(512, 4096);
  ASSERT_TRUE(fx::writeTable(Ref<BlockDev>(d), 0, {{0, fx::entry(0x9A, 2048, 100)}}));
  Ref<Disk> disk = Disk::create(Ref<BlockDev>(d), S("SCSI0"));
  // A type without a table name is put together from a text, the hexadecimal type and a second
  // text. No services are installed, so both texts are the marker, and name() gives the same
  // string.
  EXPECT_STREQ(disk->partition(0)->typeName()->chars(), "<undefined> 9Ah <undefined>");
  EXPECT_STREQ(disk->partition(0)->name()->chars(), "<undefined> 9Ah <undefined>");
}

}  // namespace
