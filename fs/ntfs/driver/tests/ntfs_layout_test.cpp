// The volume layer and the driver share one definition of the on-disk structures: their headers
// build together in one file, and a volume made by mkntfs reads alike through the shared boot
// sector, the volume layer and the driver.
#include <gtest/gtest.h>

#include <fstream>

#include "fs/ntfs/volume/ntfs_structures.h"
#include "fs/ntfs/volume/ntfs_volume.h"
#include "ntfs_internal.h"
#include "ntfs_test_util.h"

using namespace ntfstest;

TEST(NtfsLayout, VolumeLayerAndDriverReadOneBootSectorAlike) {
  for (u32 sector : {512u, 4096u}) {
    Image img("layout-" + std::to_string(sector), 8, sector, 4096);
    ASSERT_TRUE(img.ok) << sector;
    ntfs::BootSector boot;
    std::ifstream(img.path, std::ios::binary).read(reinterpret_cast<char*>(&boot), sizeof boot);
    ASSERT_TRUE(Mem::equal(boot.oemId, "NTFS    ", 8)) << sector;
    EXPECT_EQ(le::get16(boot.bytesPerSector), sector);
    // The record size is a signed byte: clusters when positive, else a shift (mkntfs writes the
    // shift for 1 KiB records on 512-byte sectors and one cluster for 4 KiB sectors).
    const i32 perRecord = boot.clustersPerRecord;
    ASSERT_EQ(perRecord, sector == 512 ? -10 : 1);
    const u32 recordSize = perRecord < 0 ? 1u << -perRecord
                                         : perRecord * sector * boot.sectorsPerCluster;
    const u64 serial = le::get64(boot.serial);

    Ref<BlockDev> dev = FileBlockDev::create(S(img.path.c_str()), false, sector);
    ASSERT_TRUE(dev);
    Ref<NTFSFileSystem> volume = NTFSFileSystem::openVolume(dev);
    ASSERT_TRUE(volume) << sector;
    EXPECT_EQ(volume->bootSector()->recordSize(), recordSize);
    EXPECT_EQ(volume->bootSector()->totalSectors(), le::get64(boot.totalSectors));
    u64 volumeSerial = 0;
    ASSERT_TRUE(volume->getSerial(&volumeSerial, 8));
    EXPECT_EQ(volumeSerial, serial);
    Ref<NTFSVolRecord> mft = volume->readRecord(ntfs::kRecordMft);
    ASSERT_TRUE(mft);
    EXPECT_TRUE(mft->attribute(ntfs::kAttrData));

    Mounted m(img, false);
    ASSERT_TRUE(m.mounted) << sector;
    EXPECT_EQ(m.fs->getSerial(), serial);
  }
}
