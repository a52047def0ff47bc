// The device scan over the devices of a device map, published by the driver programs that the
// HW Thread starts: the drives found with their texts, sizes and flags, the driver start-up and
// its waits, and devices that go away.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "disk/partition.h"
#include "fixtures.h"
#include "scanfixture.h"
#include "svc/hwbus/deviceclient.h"
#include "svc/launch/binary.h"
#include "textio/stdio.h"

using scanfx::DeviceManagerTest;

namespace {
constexpr u32 kRealWait = 30000;

std::string programOf(u32 id) {
  std::ifstream f("/proc/" + std::to_string(id) + "/comm");
  std::string s;
  std::getline(f, s);
  return s;
}

// Captures what the program prints on its standard output while it lives.
struct CapturedOutput {
  CapturedOutput() : saved(StdIO::stdOut()), mem(MemOutStrm::create()) { StdIO::stdOut(mem); }
  ~CapturedOutput() { StdIO::stdOut(saved); }
  std::string text() const {
    std::vector<u8> b = mem->bytes();
    return std::string(b.begin(), b.end());
  }
  Ref<OutStrm> saved;
  Ref<MemOutStrm> mem;
};
}  // namespace

TEST_F(DeviceManagerTest, TheDrivesOfTheDeviceMapAreFoundWithTheirTextsSizesAndFlags) {
  std::string ide = box.root + "/disks/ide.img";
  ASSERT_TRUE(scanfx::makeDisk(ide, 131072, "start=2048, size=63488, type=c\nstart=65536, type=83\n", "IDEDISK"));
  box.file("disks/big4k.img", 8 << 20);
  box.file("disks/fw.img", (3 << 20) + 512);
  box.file("disks/ahci.img", 16 << 20);
  box.writeMap(
      "IDE000   disks/ide.img\n"
      "SCSI010  disks/big4k.img 4096\n"
      "AHCI000  disks/ahci.img ro\n"
      "FW0BD0   disks/fw.img\n");
  withDrivers();
  startUp(5);
  for (const char* s : {"IDE0", "SCSI0", "FW0", "AHCI0"})
    ASSERT_TRUE(drvtest::Sandbox::waitReady(s, kRealWait)) << s;
  scanNow();
  ASSERT_EQ(DeviceManager::getDeviceCount(), 4u);
  struct Case {
    const char* name;
    u32 type;
    const char* label;
    u32 blockSize;
    u64 blocks;
    u64 mib;
    const char* texts;
  } cases[] = {
      {"IDE000", 0, "IDE", 512, 131072, 64, "IDE 0|0|0|0|ide.img||Tarvik|1.0|"},
      {"SCSI010", 1, "SCSI", 4096, 2048, 8, "SCSI 0|1|0|0|big4k.img||Tarvik|1.0|"},
      {"FW0BD0", 3, "Firewire (1394)", 512, 6145, 4, "1394 0|0|0|0|fw.img||Tarvik|1.0|"},
      {"AHCI000", 4, "AHCI (SATA)", 512, 32768, 16, "AHCI 0|0|0|0|ahci.img||Tarvik|1.0|"},
  };
  for (u32 i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    Ref<Disk> d = DeviceManager::getDevice(i);
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->deviceName()->chars(), c.name);
    EXPECT_EQ(d->deviceType(), c.type) << c.name;
    EXPECT_STREQ(DeviceManager::busLabel(d)->chars(), c.label) << c.name;
    EXPECT_EQ(d->blockSize(), c.blockSize) << c.name;
    EXPECT_EQ(d->blockCount(), c.blocks) << c.name;
    EXPECT_EQ(DeviceManager::sizeMB(d), c.mib) << c.name;
    EXPECT_EQ(drvtest::texts(d), c.texts);
    EXPECT_EQ(d->flags(), 0u) << c.name;
    EXPECT_FALSE(d->isDynamic()) << c.name;
  }
  EXPECT_EQ(DeviceManager::getMaxDiskSizeMB(), 64u);
  EXPECT_EQ(DeviceManager::getMinDiskSizeMB(), 4u);
  // The FAT partition of the IDE disk, as the engine's probe names it; the ext partition has no
  // file system the probe knows.
  Ref<Disk> d = DeviceManager::getDevice(0);
  ASSERT_GE(d->partitionCount(), 2u);
  Ref<Partition> fat = d->partition(0), other = d->partition(1);
  EXPECT_EQ(fat->entry().type, 0x0C);
  EXPECT_EQ(fat->start(), 2048u);
  EXPECT_STREQ(fat->fileSystemName()->chars(), "FAT16");
  EXPECT_STREQ(fat->volumeLabel()->chars(), "IDEDISK");
  EXPECT_EQ(fat->writeSupport(), 0u);
  EXPECT_EQ(DeviceManager::sizeMB(fat), 31u);
  EXPECT_EQ(other->entry().type, 0x83);
  EXPECT_EQ(other->writeSupport(), 3u);
  // The read-only line of the map reaches the disk: nothing is written there.
  u8 block[512] = {1};
  EXPECT_EQ(DeviceManager::getDevice(3)->write(0, 1, block), 0u);
  EXPECT_EQ(DeviceManager::getDevice(1)->blockDev()->write(0, 1, std::vector<u8>(4096, 7).data()), 1u);
}

TEST_F(DeviceManagerTest, ADriverKindTurnedOffIsNotStartedAndItsDevicesAreNotFound) {
  box.image("IDE000", 1 << 20);
  box.image("AHCI000", 1 << 20);
  withDrivers(0x10);
  startUp(5);
  ASSERT_TRUE(drvtest::Sandbox::waitReady("AHCI0", kRealWait));
  scanNow();
  ASSERT_EQ(DeviceManager::getDeviceCount(), 1u);
  EXPECT_STREQ(DeviceManager::getDevice(0)->deviceName()->chars(), "AHCI000");
  TArray<u32> drivers;
  DeviceManager::stopForTest(&drivers);
  std::string programs;
  for (u32 i = 0; i < drivers.count(); ++i) {
    programs.append(programOf(drivers.at(i))).append(" ");
    ::kill(static_cast<pid_t>(drivers.at(i)), SIGTERM);
  }
  // svc.scsidrv and svc.ieee1394drv find nothing of theirs and end; svc.ahcidrv serves.
  EXPECT_EQ(programs.find("svc.atadrv"), std::string::npos) << programs;
  EXPECT_NE(programs.find("svc.ahcidrv"), std::string::npos) << programs;
  EXPECT_EQ(drivers.count(), 3u);
}

TEST_F(DeviceManagerTest, TheStartUpWaitsForEveryDriverServiceThereIsAndLogsTheResults) {
  Ref<DeviceService> scsi = DeviceService::create(S("SCSI0"));
  Ref<DeviceService> fw = DeviceService::create(S("FW3"));
  Ref<DeviceService> ehci = DeviceService::create(S("USBEHCI2"));  // never gets ready
  Ref<DeviceService> ide = DeviceService::create(S("IDE0"));       // the ATA driver is off
  ASSERT_TRUE(scsi && fw && ehci && ide);
  scsi->setReady();
  fw->setReady();
  CapturedOutput out;
  startUp(1000);
  EXPECT_EQ(out.text(),
            "Wait for SCSI Services\r\nSCSI Service wait = true\r\n"
            "Wait for FW Services\r\nFW Service wait = true\r\n"
            "Wait for AHCI Services\r\n"
            "Wait for EHCI Services\r\nEHCI Service wait = false\r\n"
            "Wait for OHCI Services\r\n"
            "Wait for UHCI Services\r\n");
  ehci->close();
}

TEST_F(DeviceManagerTest, ADeviceThatWentAwayKeepsItsOldEntryWhenReopened) {
  box.image("AHCI000", 1 << 20);
  withDrivers();
  startUp(5);
  ASSERT_TRUE(drvtest::Sandbox::waitReady("AHCI0", kRealWait));
  scanNow();
  ASSERT_EQ(DeviceManager::getDeviceCount(), 1u);
  Ref<Disk> old = DeviceManager::getDevice(0);
  TArray<u32> drivers;
  DeviceManager::stopForTest(&drivers);
  for (u32 i = 0; i < drivers.count(); ++i) {
    ::kill(static_cast<pid_t>(drivers.at(i)), SIGTERM);
    (void)Binary::wait(drivers.at(i), kInfinite);
  }
  ASSERT_TRUE(drvtest::Sandbox::waitGone("AHCI000", kRealWait));
  // Started again, every driver kind off: the list of a scan made before the driver went.
  withDrivers(0x10 | 0x20 | 0x200 | 0x800);
  startUp();
  (void)DeviceManager::addDevice(old);
  DeviceManager::reopenDevice(0);
  EXPECT_EQ(DeviceManager::getDevice(0).get(), old.get()) << "the old entry stays";
  scanNow();
  EXPECT_EQ(DeviceManager::getDeviceCount(), 0u) << "a new scan no longer finds it";
}
