// The image half of the copy sources: an image written here of the demo disk reports the same
// areas as the disk itself, and the partition table of its boot area.
#include <cstring>

#include "disk/disk.h"
#include "engine/areas/AreaHelpers.h"
#include "engine/copy/CopySource.h"
#include "engine/copy/MultiLumoraTask.h"
#include "engine/imaging/ImagingCopyTask.h"
#include "imaging_test_util.h"

using namespace storetest;
using namespace imagingtest;

namespace {

// Writes an image of the disk area by area, as the device half reports the areas: raw streams
// for the boot area and the gaps, used-area streams for the partitions.
void imageOf(const Ref<ImageAccessorFactory>& f, const Ref<BlockDev>& disk, const char* name,
             bool partitionsOnly = false) {
  Ref<TList<AreaInfo>> areas = MultiLumoraTask::analyzeAreas(wholeMedium(disk));
  ASSERT_TRUE(areas);
  Ref<Disk> d = Disk::create(disk, S(""));
  Ref<ImageWriter> w = f->createImage(S(name), false);
  ASSERT_TRUE(w);
  for (u32 i = 0; i < areas->count(); ++i) {
    // The tag of a device's area is its start sector, which both places the stream and finds the
    // partition.
    AreaInfo a = areas->get(i);
    if (a.type != 1) {
      if (partitionsOnly) continue;
      // Ranges count from the start of the area and include their last sector, so 2048 sectors
      // become 0..2047.
      ASSERT_FALSE(writeStream(w, disk, rangesOf({{0, a.currentSize - 1}}), a.tag,
                               a.type == 0 ? 0 : 1)
                       .empty());
      continue;
    }
    Ref<Partition> p = findPartition(d, a.tag);
    ASSERT_TRUE(p);
    // Seen through the slice, sector 0 is the first sector of the partition, and the detected file
    // system itself enumerates the ranges to be stored.
    Ref<BlockDev> slice = BlockDevSlice::create(Ref<BlockDev>(p), false, 0, p->blockCount());
    Ref<FileSystem> fs = FileSystem::detect(slice);
    fs->reset(true);
    ASSERT_FALSE(writeStream(w, slice, Ref<AreaEnumerator>(fs), a.tag, 2, true, 0).empty());
  }
  ASSERT_TRUE(w->headerWritten());
}

// Compares by position, so both lists have to be in the same order. Serial numbers are compared by
// length alone, and maximum sizes by whether they are 0xFFFFFFFF.
void expectSameAreas(const Ref<TList<AreaInfo>>& device, const Ref<TList<AreaInfo>>& image) {
  ASSERT_TRUE(device && image);
  ASSERT_EQ(image->count(), device->count());
  for (u32 i = 0; i < device->count(); ++i) {
    AreaInfo d = device->get(i), m = image->get(i);
    EXPECT_EQ(m.type, d.type) << i;
    EXPECT_EQ(m.currentSize, d.currentSize) << i;
    EXPECT_EQ(text(m.fileSystemName), text(d.fileSystemName)) << i;
    // Not compared with d.tag: a device gives a start sector here, an image the position in its
    // stream list.
    EXPECT_EQ(m.tag, i) << i;  // the stream index
    // The boot area and the gaps cannot shrink, so their minimum is their size; the minimum of a
    // partition may be smaller.
    if (d.type != 1) EXPECT_EQ(m.minimumSize, d.currentSize) << i;
    else EXPECT_LE(m.minimumSize, d.currentSize) << i;
    EXPECT_EQ(m.maximumSize == 0xFFFFFFFFull, d.maximumSize == 0xFFFFFFFFull) << i;
    EXPECT_EQ(m.serial.count(), d.serial.count()) << i;
  }
}

TEST(CopySourceImage, AnImageOfTheDemoDiskReportsTheDisksAreas) {
  Ref<BlockDev> src = fileDevice(demoSource(), false);
  ASSERT_TRUE(src);
  HostDrive host;
  Ref<ImageAccessorFactoryW32> f = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
  imageOf(f, src, "demo.img");
  Ref<CopySourceDevice> device = CopySourceDevice::create(wholeMedium(src));
  Ref<TList<AreaInfo>> deviceAreas = device->areas();
  ASSERT_EQ(deviceAreas->count(), 6u);  // boot area, FAT32, NTFS, gap, ext4, trailing sectors
  expectSameAreas(deviceAreas, ImagingCopyTask::analyzeAreasW32(HostDrive::kDrive, S("demo.img")));

  Ref<CopySourceImage> image = CopySourceImage::create(HostDrive::kDrive, S("demo.img"));
  ASSERT_TRUE(image && image->reader());
  EXPECT_EQ(image->kind(), static_cast<u32>(kCopySourceImage));
  EXPECT_TRUE(image->asImage());
  EXPECT_FALSE(image->asDevice());
  EXPECT_EQ(image->driveNumber(), HostDrive::kDrive);
  EXPECT_FALSE(image->medium());
  EXPECT_EQ(image->partition(), 0xFFFFFFFFu);
  image->setPartition(2);
  EXPECT_EQ(image->partition(), 2u);
  EXPECT_EQ(image->sectorSize(), 512u);
  ASSERT_TRUE(image->hasPartitionTable());
  // Checked against a fixed value as well as the device, since two sources wrong in the same way
  // would agree with each other.
  EXPECT_EQ(image->diskSignature(), 0x7A3E1D05u);
  EXPECT_EQ(image->diskSignature(), device->diskSignature());
  // The counts have to be equal before the loop, which reads the entries of both up to the same
  // index.
  ASSERT_EQ(image->partitionCount(), device->partitionCount());
  for (u32 i = 0; i < image->partitionCount(); ++i)
    EXPECT_EQ(0, std::memcmp(image->partitionEntry(i), device->partitionEntry(i), sizeof(MbrEntry)));
}

TEST(CopySourceImage, AnImageOnAFatVolumeIsFoundThroughItsMedium) {
  Ref<BlockDev> src = fileDevice(demoSource(), false);
  FatDisk store("areas");
  ASSERT_TRUE(store.ok);
  {
    // The factory goes out of scope with this block, so the writing side is done before the file
    // is opened again.
    Ref<FSImageAccessorFactory> f = FSImageAccessorFactory::create(store.partition(), true);
    imageOf(f, src, "fat.img");
  }
  // A new device over the same file starts with a write count of zero, so the count checked at the
  // end belongs to the reading alone.
  Ref<FaultBlockDev> dev = fileDevice(store.img.path, true);
  Ref<Medium> m = mediumAt(Ref<BlockDev>(dev), FatDisk::kStart);
  expectSameAreas(MultiLumoraTask::analyzeAreas(wholeMedium(src)),
                  ImagingCopyTask::analyzeAreas(m, S("fat.img")));
  Ref<CopySourceImage> image = CopySourceImage::create(m, S("fat.img"));
  // Found through a medium, the source has no drive number; found through a drive, it has no
  // medium.
  EXPECT_EQ(image->medium(), m);
  EXPECT_EQ(image->driveNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(image->diskSignature(), 0x7A3E1D05u);
  // Dropped first, so that a write made on closing would be counted too.
  image = nullptr;
  EXPECT_EQ(dev->sectorsWritten(), 0u);  // analysing an image writes nothing
}

TEST(CopySourceImage, AnImageOfPartitionsAloneHasNoBootAreaAndNoTable) {
  Ref<BlockDev> src = fileDevice(demoSource(), false);
  HostDrive host;
  Ref<ImageAccessorFactoryW32> f = ImageAccessorFactoryW32::create(host.fs, HostDrive::kDrive);
  imageOf(f, src, "parts.img", true);
  Ref<CopySourceImage> image = CopySourceImage::create(HostDrive::kDrive, S("parts.img"));
  Ref<TList<AreaInfo>> areas = image->areas();
  // FAT32, NTFS and ext4. Leaving out the boot area also loses the partition table, so an entry
  // asked for by index is null.
  ASSERT_EQ(areas->count(), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(areas->get(i).type, 1u);
  EXPECT_FALSE(image->hasPartitionTable());
  EXPECT_EQ(image->partitionCount(), 0u);
  EXPECT_EQ(image->partitionEntry(0), nullptr);
}

TEST(CopySourceImage, AMissingImageGivesASourceWithoutReaderAndNoAnalysis) {
  HostDrive host;
  Ref<CopySourceImage> image = CopySourceImage::create(HostDrive::kDrive, S("none.img"));
  // There are two answers for a missing image: the source exists with a null reader and an empty
  // area list, while the analysis calls return null.
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->reader());
  EXPECT_EQ(image->areas()->count(), 0u);
  EXPECT_FALSE(image->hasPartitionTable());
  EXPECT_FALSE(ImagingCopyTask::analyzeAreasW32(HostDrive::kDrive, S("none.img")));
  // Drive numbers count from 0 for A, so 26 is one past Z.
  EXPECT_FALSE(ImagingCopyTask::analyzeAreasW32(26, S("none.img")));
  EXPECT_FALSE(ImagingCopyTask::analyzeAreas(nullptr, S("none.img")));
  Ref<Medium> empty = wholeMedium(Ref<BlockDev>(MemBlockDev::create(512, 1000)));
  EXPECT_FALSE(ImagingCopyTask::analyzeAreas(empty, S("none.img")));
}

}  // namespace
