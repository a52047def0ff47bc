// The 12-line description, judged from both ends by the same golden files: the device writes
// exactly each file from host texts full of line breaks, and the disk model reads each file into
// the host properties it stands for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "disk/disk.h"
#include "disk/services.h"
#include "fakehost.h"
#include "hostfixture.h"
#include "svc/disk/devices.h"
#include "textio/stdio.h"
#include "w32drivedevice.h"

namespace {
// Opened in binary so that line ends are compared as they stand. A file that cannot be opened
// gives an empty string, which fails the comparisons.
std::string golden(const char* name) {
  std::ifstream f(std::string(HOSTDISK_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The host texts of the three kinds, with line breaks and blanks where hosts put them.
void fill(fake::Host& h) {
  // The place in each array is the text index the device asks for: 7 is the firmware, 8 the volume
  // path, 9 the physical disks, 10 the volume name, 11 the label and 12 the file system.
  fake::Drive v;
  // Breaks inside a text vanish, so text 7 becomes 2.5rc1 and text 11 DataDisk. Texts 8 to 10 are
  // not trimmed and lose their line breaks alone, so the blank at the end of text 10 stays in the
  // description.
  const char* vt[13] = {" Volume C ", "", "USB/1/0/1D/7/8086/24DD", "0", "0", "0", "Tarvik\n",
                        " 2.5\nrc1 ", "C:\\\r\n", "0 1\n", "\\\\?\\Volume{1234}\\ ", " Data\nDisk ",
                        "NTFS\n"};
  for (u32 i = 0; i < 13; ++i) v.texts[i] = vt[i];
  v.type = 3;
  v.freeBytes = 19088743;  // 18.2 MiB: rounded up
  v.totalBytes = 1u << 30;
  h.numbers[kW32VolumeBit | 2] = v;
  fake::Drive p;
  const char* pt[13] = {"Disk 3", "S3", "SCSI/0/0/0/0/0/0", "0", "3", "0", "Tarvik", "FW1\n",
                        "\\\\.\\PhysicalDrive3", "", "", "", ""};
  for (u32 i = 0; i < 13; ++i) p.texts[i] = pt[i];
  p.freeBytes = 5;  // a physical drive reports no space
  h.numbers[3] = p;
  fake::Drive s;
  const char* st[13] = {"", "", "", "", "", "", "", "SHADOW", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7",
                        "", "", "CVOL", "FAT32"};
  for (u32 i = 0; i < 13; ++i) s.texts[i] = st[i];
  // One byte over 7 MiB, which must round up to 8.
  s.freeBytes = 7 * 1048576 + 1;
  s.totalBytes = 40 * 1048576;
  h.paths["\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7"] = s;
}

class Description : public ::testing::Test {
 protected:
  void SetUp() override {
    fill(fake::install());
    // The emulated host has drive 3, whose location the device finds through SETUPAPI.
    std::string img = host.image("phys3.img", 2048, "");
    host.configure("disk 3 " + img + "\n");
    Sys::setHostedForTest(true);
  }
  void TearDown() override { DiskServices::install(nullptr); }
  w32fx::Host host{"description"};
};

TEST_F(Description, TheDeviceWritesTheGoldenTexts) {
  // Standard output is caught before the devices are made, because the location check prints while
  // a device is being constructed. It is released after the firmware calls, which print their text
  // as well.
  Ref<MemOutStrm> log = MemOutStrm::create();
  StdIO::stdOut(Ref<OutStrm>(log));
  Ref<W32DriveDevice> v = W32DriveDevice::create(kW32VolumeBit | 2);
  Ref<W32DriveDevice> p = W32DriveDevice::create(3);
  Ref<W32DriveDevice> s = W32DriveDevice::create(S("\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7"));
  ASSERT_TRUE(v && p && s);
  EXPECT_EQ(std::string(v->firmware()->chars()), golden("description-volume.txt"));
  EXPECT_EQ(std::string(p->firmware()->chars()), golden("description-physical.txt"));
  EXPECT_EQ(std::string(s->firmware()->chars()), golden("description-path.txt"));
  StdIO::stdOut(nullptr);
  std::vector<u8> bytes = log->bytes();
  std::string text(bytes.begin(), bytes.end());
  // These lines come from the physical drive, since volumes and paths skip the check. The printer
  // ends its own lines with a carriage return and line feed, while the description inside keeps
  // bare line feeds.
  EXPECT_NE(text.find("check location\r\ncheck device location = Disk image phys3.img\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("svc Firmware start = <" + golden("description-volume.txt") + ">Firmware end\r\n"),
            std::string::npos);
  // The other texts pass on trimmed.
  EXPECT_STREQ(v->name()->chars(), "Volume C");
  EXPECT_STREQ(v->vendor()->chars(), "Tarvik");
  EXPECT_STREQ(v->controller()->chars(), "USB/1/0/1D/7/8086/24DD");
  EXPECT_STREQ(p->serial()->chars(), "S3");
  EXPECT_STREQ(p->device()->chars(), "3");
}

TEST_F(Description, TheDiskModelReadsTheGoldenTexts) {
  // Stands in for a device: a memory block device that returns the golden file as text 7, its
  // firmware text, from which the disk model takes the host properties.
  auto diskOf = [](const char* file) {
    Ref<MemBlockDev> m = MemBlockDev::create(512, 2048);
    m->setText(7, S(golden(file).c_str()));
    return Disk::create(Ref<BlockDev>(m), S("W32_VOL_BD0"));
  };
  Ref<Disk> v = diskOf("description-volume.txt");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->isLogical());
  EXPECT_EQ(v->driveNumber(), 2u);
  // From the third line, which names disks 0 and 1 with a blank between them.
  ASSERT_EQ(v->physicalDiskCount(), 2u);
  EXPECT_EQ(v->physicalDiskNumber(0), 0u);
  EXPECT_EQ(v->physicalDiskNumber(1), 1u);
  EXPECT_STREQ(v->firmware()->chars(), "2.5rc1");
  EXPECT_STREQ(v->fileSystemName()->chars(), "NTFS");
  EXPECT_STREQ(v->volumeLabel()->chars(), "DataDisk");
  // 19088743 bytes, rounded up from 18.2 MiB when the device wrote the line.
  EXPECT_EQ(v->freeMB(), 19u);
  EXPECT_EQ(v->sizeMB(), 1024u);
  EXPECT_EQ(v->driveType(), 3u);
  EXPECT_TRUE(v->hasDriveLetter());
  Ref<Disk> p = diskOf("description-physical.txt");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->isLogical());
  EXPECT_EQ(p->driveNumber(), 3u);
  // The third line of a physical drive is empty, which must read as no disks and not as disk 0.
  EXPECT_EQ(p->physicalDiskCount(), 0u);
  EXPECT_STREQ(p->firmware()->chars(), "FW1");
  Ref<Disk> s = diskOf("description-path.txt");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isLogical());
  // The number that stands for no number comes back whole from its decimal form, 4294967295, and
  // gives no drive letter.
  EXPECT_EQ(s->driveNumber(), 0xFFFFFFFFu);
  EXPECT_FALSE(s->hasDriveLetter());
  EXPECT_STREQ(s->fileSystemName()->chars(), "FAT32");
  EXPECT_EQ(s->sizeMB(), 40u);
  EXPECT_EQ(s->freeMB(), 8u);
}

// Joins both ends without a golden file: the device writes its description from the host texts and
// the model parses it directly, so a change of the line order on one side shows here too.
TEST_F(Description, TheDiskModelOverTheDeviceItself) {
  Ref<W32DriveDevice> v = W32DriveDevice::create(kW32VolumeBit | 2);
  ASSERT_TRUE(v);
  Ref<Disk> d = Disk::create(Ref<BlockDev>(v), S("W32_VOL_BD0"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->driveNumber(), 2u);
  EXPECT_STREQ(d->volumeLabel()->chars(), "DataDisk");
  EXPECT_EQ(d->deviceType(), 2u) << "its bus from the controller text: USB";
  // The sixth field of the controller text, 8086, read as hexadecimal.
  EXPECT_EQ(d->pciVendorId(), 0x8086u);
}

}  // namespace
