// The device manager over devices published in this process: the list, its sizes and labels,
// the names a scan tries, rescans while a scan runs and reopening a device.
#include <chrono>
#include <set>
#include <thread>

#include "disk/partition.h"
#include "fixtures.h"
#include "scanfixture.h"
#include "svc/disk/devices.h"

using scanfx::DeviceManagerTest;
using scanfx::FlagDev;
using scanfx::GateDev;

namespace {
// Each name is followed by a space, the last one too, so expected strings end in a space.
std::string namesOf() {
  std::string s;
  for (u32 i = 0; i < DeviceManager::getDeviceCount(); ++i)
    s.append(DeviceManager::getDevice(i)->deviceName()->chars()).append(" ");
  return s;
}
}  // namespace

// The last case is 2^40 blocks of 4 KiB, 2^52 bytes or 2^32 MiB, which checks that the result does
// not wrap at 32 bits. Zero blocks stay 0, while a single block already counts as 1 MiB.
TEST(DeviceSizes, MiBAreRoundedUpByWholeMiBWhateverTheBlockSize) {
  struct Case {
    u32 blockSize;
    u64 blocks;
    u64 mib;
  } cases[] = {
      {512, 2048, 1},  {512, 2049, 2},    {512, 1, 1},     {512, 0, 0},
      {4096, 256, 1},  {4096, 257, 2},    {4096, 1, 1},    {4096, 2560, 10},
      {512, 2047, 1},  {512, 4096, 2},    {4096, 1ull << 40, 1ull << 32},
  };
  for (const Case& c : cases) {
    Ref<FlagDev> d = FlagDev::create(c.blockSize, c.blocks, 0, 0);
    ASSERT_TRUE(d);
    EXPECT_EQ(DeviceManager::sizeMB(d), c.mib) << c.blocks << " blocks of " << c.blockSize;
  }
  EXPECT_EQ(DeviceManager::sizeMB(nullptr), 0u);
}

TEST(DeviceScanNames, TheScanTriesEveryNameOfTheDriversAndEveryUsbAddress) {
  Ref<TVector<Ref<String>>> n = DeviceManager::scanCandidates();
  ASSERT_TRUE(n);
  // 64 ATA + 256 SCSI + 64 IEEE 1394 + 64 AHCI, then 3 kinds x 16 controllers x 127 addresses x
  // 16 units.
  ASSERT_EQ(n->count(), 448u + 3u * 16u * 127u * 16u);
  // A USB index is 448 + kind * 32512 + controller * 2032 + (address - 1) * 16 + unit. So 448 +
  // 126 * 16 + 15 is address 127 (7F), unit 15 (F) of the first EHCI controller, and the final
  // case is the very last candidate, 97983.
  struct Case {
    u32 index;
    const char* name;
  } cases[] = {
      {0, "IDE000"},           {1, "IDE001"},        {2, "IDE010"},          {63, "IDEF11"},
      {64, "SCSI000"},         {65, "SCSI010"},      {319, "SCSIFF0"},       {320, "FW0BD0"},
      {383, "FW3BDF"},         {384, "AHCI000"},     {447, "AHCI770"},       {448, "USBEHCI0BD10"},
      {448 + 15, "USBEHCI0BD1F"}, {448 + 16, "USBEHCI0BD20"}, {448 + 14 * 16, "USBEHCI0BDF0"},
      {448 + 15 * 16, "USBEHCI0BD100"}, {448 + 126 * 16 + 15, "USBEHCI0BD7FF"},
      {448 + 127 * 16, "USBEHCI1BD10"}, {448 + 16 * 127 * 16, "USBOHCI0BD10"},
      {448 + 2 * 16 * 127 * 16, "USBUHCI0BD10"}, {448 + 3 * 16 * 127 * 16 - 1, "USBUHCIFBD7FF"},
  };
  for (const Case& c : cases) EXPECT_STREQ(n->get(c.index)->chars(), c.name) << c.index;
  // Addresses have no leading zeros, but the unit is always one hexadecimal digit, so address and
  // unit cannot run together into the same name twice.
  std::set<std::string> unique;
  for (u32 i = 0; i < n->count(); ++i) unique.insert(n->get(i)->chars());
  EXPECT_EQ(unique.size(), n->count()) << "no name is tried twice";
}

// Before the first scan the empty list already counts as complete, so readers return at once
// instead of waiting for a scan nobody asked for.
TEST_F(DeviceManagerTest, TheListStartsEmptyAndComplete) {
  startUp();
  EXPECT_TRUE(DeviceManager::isScanned());
  EXPECT_EQ(DeviceManager::getDeviceCount(), 0u);
  EXPECT_FALSE(DeviceManager::getDevice(0));
  EXPECT_EQ(DeviceManager::indexOf(nullptr), -1);
  EXPECT_EQ(DeviceManager::getMaxDiskSizeMB(), 0u);
  // A minimum over nothing is all ones, 64 bits wide for disks but only 0xFFFFFFFF for partitions;
  // callers must not take either for a real size.
  EXPECT_EQ(DeviceManager::getMinDiskSizeMB(), ~u64{0});
  EXPECT_EQ(DeviceManager::getMaxPartitionSizeMB(), 0u);
  EXPECT_EQ(DeviceManager::getMinPartitionSizeMB(), 0xFFFFFFFFull);
  scanNow();
  EXPECT_EQ(DeviceManager::getDeviceCount(), 0u) << "nothing is published";
  EXPECT_TRUE(DeviceManager::isScanned());
  EXPECT_EQ(DeviceManager::getMinDiskSizeMB(), ~u64{0});
}

// A scan opens 97,984 names one after the other, so even one millisecond of waiting per unserved
// name would add about 98 seconds.
TEST_F(DeviceManagerTest, ANameNobodyServesFailsAtOnce) {
  startUp();
  auto t0 = std::chrono::steady_clock::now();
  Ref<Disk> d = Disk::create(S("AHCI000"));
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(d);
  EXPECT_LT(s, 1.0) << "an open of a name nobody serves does not wait";
}

// The devices are published in mixed order before start-up, so the order of the list can only come
// from the order of the candidate names. The extra devices must stay out: four have names outside
// the candidates, and SCSI000 is tried but has no blocks.
TEST_F(DeviceManagerTest, DevicesAreListedInTheOrderOfTheNamesTried) {
  const char* names[] = {"USBUHCI2BD7F3", "AHCI000", "USBEHCI0BD10", "FW0BD1", "SCSI0F0",
                         "IDE101",        "USBOHCIABD2A1"};
  for (const char* n : names) publish(n, FlagDev::create(512, 4096, 0, 0));
  publish("USBEHCI0BD800", FlagDev::create(512, 4096, 0, 0));  // address 128: USB has none
  publish("USBEHCI0BD00", FlagDev::create(512, 4096, 0, 0));   // address 0: before assignment
  publish("AHCI800", FlagDev::create(512, 4096, 0, 0));        // no such controller
  publish("SCSI001", FlagDev::create(512, 0, 0, 0));           // no name of a disk
  publish("SCSI000", FlagDev::create(512, 0, 0, 0));           // no blocks: no disk
  startUp();
  scanNow();
  EXPECT_EQ(namesOf(), "IDE101 SCSI0F0 FW0BD1 AHCI000 USBEHCI0BD10 USBOHCIABD2A1 USBUHCI2BD7F3 ");
  // The type numbers do not follow the scan order: USB is 2, yet it comes after Firewire (3) and
  // AHCI (4) in the list.
  struct Case {
    u32 index;
    u32 type;
    const char* label;
  } cases[] = {{0, 0, "IDE"}, {1, 1, "SCSI"}, {2, 3, "Firewire (1394)"}, {3, 4, "AHCI (SATA)"},
               {4, 2, "USB"}, {5, 2, "USB"},  {6, 2, "USB"}};
  for (const Case& c : cases) {
    Ref<Disk> d = DeviceManager::getDevice(c.index);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->deviceType(), c.type) << c.index;
    EXPECT_STREQ(DeviceManager::busLabel(d)->chars(), c.label) << c.index;
    EXPECT_EQ(DeviceManager::indexOf(d), static_cast<i32>(c.index));
  }
  EXPECT_FALSE(DeviceManager::getDevice(7));
  EXPECT_FALSE(DeviceManager::busLabel(nullptr));
}

// The list order is IDE000, AHCI000, USBEHCI0BD10, whatever the order of publishing, which is why
// the USB device is checked at index 2.
TEST_F(DeviceManagerTest, TheScanTakesTheSlowBitOffAndTheLabelsFollowTheFlagsAndTheTable) {
  Ref<FlagDev> usb = FlagDev::create(512, 4096, kFlagSlow, 3 | kFlagSlow);
  Ref<FlagDev> cf = FlagDev::create(512, 4096, 0, 0x400);
  Ref<FlagDev> dyn = FlagDev::create(4096, 4096, 0, 0);
  // One entry of type 0x42 is enough to mark the whole disk dynamic, although the second entry is
  // an ordinary one.
  ASSERT_TRUE(fx::writeTable(dyn, 0, {{0, fx::entry(0x42, 256, 1024)}, {1, fx::entry(0x07, 2048, 1024)}}));
  publish("USBEHCI0BD10", usb);
  publish("IDE000", cf);
  publish("AHCI000", dyn);
  startUp();
  scanNow();
  ASSERT_EQ(DeviceManager::getDeviceCount(), 3u);
  // The scan sets the device's flag mask minus the slow bit, so 3 | kFlagSlow becomes 3, replacing
  // the initial flags.
  EXPECT_EQ(usb->flags(), 3u) << "setFlags(mask without the slow bit)";
  EXPECT_EQ(usb->setFlagsCalls(), 1u);
  EXPECT_STREQ(DeviceManager::busLabel(DeviceManager::getDevice(0))->chars(), "Compact-Flash (IDE)");
  Ref<Disk> d = DeviceManager::getDevice(1);
  EXPECT_TRUE(d->isDynamic());
  // The dynamic mark takes precedence over the bus: the name AHCI000 alone would give type 4.
  EXPECT_EQ(d->deviceType(), 5u);
  EXPECT_STREQ(DeviceManager::busLabel(d)->chars(), "text372");
  EXPECT_FALSE(DeviceManager::getDevice(2)->isDynamic());
  EXPECT_STREQ(DeviceManager::busLabel(DeviceManager::getDevice(2))->chars(), "USB");
}

// The second disk has 25,600 blocks of 4 KiB, exactly 100 MiB, and its two table entries adjoin:
// blocks 256 to 2815 and 2816 to 3072.
TEST_F(DeviceManagerTest, SizesOfTheListCountDevicesAndEveryPartitionEntry) {
  Ref<FlagDev> a = FlagDev::create(512, 2049, 0, 0);          // 2 MiB
  Ref<FlagDev> b = FlagDev::create(4096, 25600, 0, 0);        // 100 MiB
  ASSERT_TRUE(fx::writeTable(b, 0, {{0, fx::entry(0x0C, 256, 2560)}, {1, fx::entry(0x83, 2816, 257)}}));
  publish("SCSI000", a);
  publish("SCSI010", b);
  startUp();
  scanNow();
  ASSERT_EQ(DeviceManager::getDeviceCount(), 2u);
  EXPECT_EQ(DeviceManager::getMaxDiskSizeMB(), 100u);
  EXPECT_EQ(DeviceManager::getMinDiskSizeMB(), 2u);
  // a: the whole-disk area of 2,049 sectors (2 MiB, rounded up); b: 10 MiB, 257 blocks of 4 KiB
  // (2 MiB, rounded up), the free area before them (1 MiB) and behind them, 22,527 blocks
  // (88 MiB).
  std::string sizes;
  for (u32 i = 0; i < 2; ++i) {
    Ref<Disk> d = DeviceManager::getDevice(i);
    for (u32 k = 0; k < d->partitionCount(); ++k)
      sizes.append(std::to_string(DeviceManager::sizeMB(d->partition(k)))).append(" ");
  }
  // Table entries come first, then the free areas. Each size is rounded up on its own, so the
  // parts of the second disk add up to 101 MiB although the disk has 100.
  EXPECT_EQ(sizes, "2 10 2 1 88 ");
  EXPECT_EQ(DeviceManager::getMaxPartitionSizeMB(), 88u) << "the areas count";
  EXPECT_EQ(DeviceManager::getMinPartitionSizeMB(), 1u);
}

// The gate holds each scan at its question to the device until the test opens it, so the states in
// between can be checked without racing the HW Thread.
TEST_F(DeviceManagerTest, RescanDuringAScanWaitsForItAndScansAgain) {
  Ref<GateDev> gate = GateDev::create(4096);
  publish("SCSI000", gate);
  startUp();
  DeviceManager::rescan();  // the first scan stops at the gate
  ASSERT_TRUE(gate->reached(1, 60000));
  EXPECT_FALSE(DeviceManager::isScanned());
  std::atomic<bool> returned{false};
  std::thread second([&] {
    DeviceManager::rescan();
    returned = true;
  });
  // The pause gives the second thread time to reach its wait. If it is slower than that, the check
  // below still passes, so a busy machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned.load()) << "rescan waits while a scan runs";
  gate->open(1);
  second.join();
  // The second scan has been asked for: the list is incomplete until it is done, though the first
  // scan has finished.
  EXPECT_FALSE(DeviceManager::isScanned());
  // The second scan is now held at the gate too, so the list cannot have become complete before
  // the checks on either side of this line.
  ASSERT_TRUE(gate->reached(2, 60000));
  EXPECT_FALSE(DeviceManager::isScanned());
  gate->open(2);
  DeviceManager::waitScanned();
  EXPECT_TRUE(DeviceManager::isScanned());
  // The request made during the first scan must lead to a scan of its own and not be merged into
  // the running one.
  EXPECT_EQ(gate->questions(), 2u) << "two requests, two scans";
  EXPECT_EQ(DeviceManager::getDeviceCount(), 1u);
}

TEST_F(DeviceManagerTest, ReadersDuringAScanWaitForItsEnd) {
  Ref<GateDev> gate = GateDev::create(4096);
  publish("SCSI000", gate);
  startUp();
  DeviceManager::rescan();
  ASSERT_TRUE(gate->reached(1, 60000));
  // 99 is a marker that the one-device list can never produce, so seeing it means that the reader
  // has not returned yet.
  std::atomic<u32> counted{99};
  std::thread reader([&] { counted = DeviceManager::getDeviceCount(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(counted.load(), 99u) << "a reader waits for the running scan";
  gate->open(1);
  reader.join();
  EXPECT_EQ(counted.load(), 1u);
}

// Reopening replaces one Disk object in a changed copy of the list; an old reference stays usable
// but is no longer found in the list.
TEST_F(DeviceManagerTest, ReopenDeviceReadsTheTableAgainIntoANewDiskAtTheSameIndex) {
  Ref<FlagDev> d = FlagDev::create(512, 8192, 0, 0);
  publish("AHCI000", FlagDev::create(512, 4096, 0, 0));
  publish("AHCI010", d);
  startUp();
  scanNow();
  ASSERT_EQ(DeviceManager::getDeviceCount(), 2u);
  Ref<Disk> old = DeviceManager::getDevice(1);
  // Taken before the table is written, so that the later comparison does not depend on what the
  // old Disk reports afterwards.
  u32 before = old->partitionCount();
  // A format writes a new table through the listed device.
  ASSERT_TRUE(fx::writeTable(old->blockDev(), 0, {{0, fx::entry(0x42, 2048, 4096)}}));
  DeviceManager::reopenDevice(1);
  Ref<Disk> fresh = DeviceManager::getDevice(1);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh.get(), old.get());
  EXPECT_EQ(fresh->blockDev().get(), old->blockDev().get()) << "over the same open device";
  EXPECT_TRUE(fresh->deviceName()->equals("AHCI010"));
  // indexOf goes by the object and not by the device name, which both Disks share.
  EXPECT_EQ(DeviceManager::indexOf(old), -1);
  EXPECT_EQ(DeviceManager::indexOf(fresh), 1);
  EXPECT_NE(fresh->partitionCount(), before);
  EXPECT_EQ(fresh->deviceType(), 5u) << "the new table's dynamic entry marks it";
  // Kept to show that an index past the end leaves the other entries alone, down to the same Disk
  // object.
  Ref<Disk> first = DeviceManager::getDevice(0);
  DeviceManager::reopenDevice(2);  // past the end: nothing happens
  EXPECT_EQ(DeviceManager::getDeviceCount(), 2u);
  EXPECT_EQ(DeviceManager::getDevice(0).get(), first.get());
}

// A reset leaves an empty but complete list: readers do not wait, and the lookups of physical
// drives and volumes find nothing.
TEST_F(DeviceManagerTest, ResetEmptiesTheListAndTheNextScanFillsIt) {
  publish("SCSI000", FlagDev::create(512, 4096, 0, 0));
  startUp();
  scanNow();
  ASSERT_EQ(DeviceManager::getDeviceCount(), 1u);
  Ref<Disk> d = DeviceManager::getDevice(0);
  DeviceManager::reset();
  EXPECT_TRUE(DeviceManager::isScanned());
  EXPECT_EQ(DeviceManager::getDeviceCount(), 0u);
  EXPECT_EQ(DeviceManager::getPhysicalDriveCountW32(), 0u);
  EXPECT_FALSE(DeviceManager::getVolumeW32(0));
  EXPECT_FALSE(DeviceManager::findPhysicalDriveW32(0));
  // The list is empty after the reset, so the appended disk gets index 0; a null disk is refused
  // with 0xFFFFFFFF and does not change the count.
  EXPECT_EQ(DeviceManager::addDevice(d), 0u);
  EXPECT_EQ(DeviceManager::addDevice(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(DeviceManager::getDeviceCount(), 1u);
  // With no volumes in the list, the two forms of the call fail differently: -1 for a single
  // index, null for a set of letters.
  EXPECT_EQ(w32volumeShadow(0u), -1);
  EXPECT_FALSE(w32volumeShadow(TArray<u32>()));
  scanNow();
  // Still one device and not two: a scan publishes a list of its own, so the disk added by hand is
  // not carried over.
  ASSERT_EQ(DeviceManager::getDeviceCount(), 1u);
  EXPECT_NE(DeviceManager::getDevice(0).get(), d.get()) << "every scan makes new Disk objects";
}

// Every published list holds three disks, whether it comes from a scan or from reopenDevice, so
// any other count means that a reader saw an unfinished list.
TEST_F(DeviceManagerTest, ManyReadersAndAScanShareTheListSafely) {
  for (const char* n : {"SCSI000", "SCSI010", "AHCI000"}) publish(n, FlagDev::create(512, 4096, 0, 0));
  startUp();
  scanNow();
  std::atomic<bool> stop{false};
  std::atomic<u32> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        u32 n = DeviceManager::getDeviceCount();
        if (n != 3) ++bad;
        for (u32 i = 0; i < n; ++i) {
          Ref<Disk> d = DeviceManager::getDevice(i);
          // A new list may be published between two calls. Then d is no longer in it and indexOf
          // gives -1, which is allowed; only an index above i is an error.
          if (!d || DeviceManager::indexOf(d) > static_cast<i32>(i) || d->partitionCount() == 0) ++bad;
        }
        (void)DeviceManager::getMaxPartitionSizeMB();
      }
    });
  // Each round changes the list in both ways while the readers run: a scan replaces all of it, and
  // a reopen swaps one disk in a copy.
  for (int k = 0; k < 3; ++k) {
    scanNow();
    DeviceManager::reopenDevice(1);
  }
  // The readers loop until this is set, so it has to come before the joins; bad is read only after
  // all of them have ended.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0u) << "a reader saw a half-built list";
}
