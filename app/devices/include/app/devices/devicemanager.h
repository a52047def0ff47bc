// The device manager: every block device the interactive program can copy from or to, each
// opened as a Disk, in one process-wide device list that screens, dialogs and workers address by
// index, and the "HW Thread" that fills it.
//
// Life: DeviceManager::start is called once by the program's start-up, before any window is
// built; the HW Thread then runs until the process ends. Natively it first starts the driver
// programs ("svc.atadrv", "svc.scsidrv", "svc.ieee1394drv", "svc.ahcidrv", unless the platform's
// mask of disabled driver kinds turns one off) and waits for their driver services; hosted on
// Windows it does not. From then on it scans once for every rescan asked for.
//
// The list starts empty and complete. A scan replaces it by a new list of new Disk objects:
// natively the devices that open under the ATA, SCSI, IEEE 1394, AHCI and USB names, in that
// order (scanCandidates), each with its partitions and their volume data, dynamic disks marked
// (deviceType 5). The scan builds the new list apart and puts it in place whole when it ends.
// The list a caller reads is always whole: it is only ever replaced, never changed in place
// (reopenDevice and addDevice put a changed copy in place), so a reader never sees a half-built
// or half-changed list.
//
// "Waits" below: while a scan runs (isScanned false) the operation first waits until it has
// finished. An index names an entry of the list of the last scan; it stays valid until the next
// rescan or reset (reopenDevice keeps every index).
//
// Threads: every operation may be called from any thread. rescan is to be asked for only where
// nobody else walks the list by index (the wizard asks from its first step): the indexes that
// others hold belong to the list that the scan replaces. A Disk of the list may be read and
// transferred through from any thread; its partition list must not be edited while others read
// it.
#pragma once
#include "basekit/basekit.h"
#include "disk/containers.h"
#include "disk/disk.h"

// The continuation of the scan-wait dialog: told once the scan it waited for is done (the
// controller's scanFinished runs its step check again, now without a rescan).
class ScanListener : public virtual RefCount {
 public:
  virtual void scanFinished() = 0;

 protected:
  ~ScanListener() override = default;
};

namespace DeviceManager {

// Makes the list (empty and complete) and starts the HW Thread. Installs the device manager's
// disk services (DeviceDiskServices) unless services derived from them are installed already.
// A second call does nothing.
void start();
// Asks for a new scan: waits while a scan still runs, then marks the list incomplete
// (isScanned false) until the asked-for scan has finished, and returns without waiting for it.
// Two calls in a row cause two scans. Nothing happens before start.
void rescan();
// Returns as soon as no scan runs (at once when none does).
void waitScanned();
// Whether the list is complete; never blocks. Polled by the scan-wait dialog.
bool isScanned();

// Waits; the number of entries.
u32 getDeviceCount();
// Waits; the entry at index, null when the index is not below the count.
Ref<Disk> getDevice(u32 index);
// Waits; the index of the entry that is this very object (not an equal one), -1 when none is.
i32 indexOf(const Ref<Disk>& disk);

// Size of a device in MiB, rounded up to whole MiB: blockCount x blockSize bytes divided by
// 1,048,576, so 2,049 blocks of 512 bytes are 2 MiB and 256 blocks of 4,096 bytes 1 MiB. 0 for
// null. The one rule for every size in MiB that the program shows of a device or partition.
u64 sizeMB(const Ref<BlockDev>& device);
// Waits; the largest and smallest device size in MiB (0 and 2^64 - 1 for an empty list).
u64 getMaxDiskSizeMB();
u64 getMinDiskSizeMB();
// Waits; the largest and smallest size in MiB over every partition entry of every device, the
// areas that the disk model lists as partitions included (0 and 0xFFFFFFFF when there is none).
u64 getMaxPartitionSizeMB();
u64 getMinPartitionSizeMB();

// The display label of a device's bus: "SCSI", "USB", "Firewire (1394)", "AHCI (SATA)", the
// language texts 372 (dynamic disk) and 373 (volume of a dynamic disk), else "IDE", or
// "Compact-Flash (IDE)" when the device's flags have bit 0x400. Null for null.
Ref<String> busLabel(const Ref<Disk>& disk);

// Waits; reads the entry at index afresh (after a format wrote a new table and file systems): a
// new Disk over the entry's own open device and name takes its place, so the index stays and the
// old object is no entry any more. When the device does not open as a Disk any more the old
// entry stays (and a line is logged). Nothing happens for an index past the end.
void reopenDevice(u32 index);

// ---- hosted on Windows (natively the counts are 0, so the index operations answer null) ----

u32 getPhysicalDriveCountW32();
u32 getVolumeCountW32();
// Wait; list entry i (below the physical-drive count), or entry physical-drive count + i
// (below the volume count); null otherwise.
Ref<Disk> getPhysicalDriveW32(u32 i);
Ref<Disk> getVolumeW32(u32 i);
// The first entry that is a host physical drive with that number; never waits (the scan itself
// asks). Null natively and when there is none.
Ref<Disk> findPhysicalDriveW32(u32 driveNumber);
// Appends a device to the list (the counts stay); its index. Null is not appended (-1 as u32).
u32 addDevice(const Ref<Disk>& disk);
// Empties the list (new, empty) and both counts, without touching isScanned; hosted it also
// stops the publishing of host drives and lets go of the shadow copies. Called when the
// wizard is restarted.
void reset();
// Hosted: stops the publishing of host drives and lets go of the shadow copies (the list stays).
void shutdownW32();
// Hosted: the debug dump of the host drives on standard output.
void dumpDrivesW32();

// ---- for tests and benchmarks ----

// The names a native scan tries, in its order: ATA, SCSI, IEEE 1394, AHCI, then the USB units
// of EHCI, OHCI and UHCI controllers 0-15 at device addresses 1-127 and logical units 0-15.
Ref<TVector<Ref<String>>> scanCandidates();
// Ends the HW Thread and forgets the list, so that start may run again; the ids of the driver
// programs the thread started (it does not end them) go to *drivers when given.
void stopForTest(TArray<u32>* drivers = nullptr);

}  // namespace DeviceManager

// Hosted: one shadow copy of the volume at that list index, mounted and added to the list; its
// index, or -1 (always natively).
i32 w32volumeShadow(u32 index);
// Hosted: one shadow-copy set for the volumes of these drive letters, each mounted and added;
// the new devices in that order, or null (always natively).
Ref<TVector<Ref<Disk>>> w32volumeShadow(const TArray<u32>& driveLetters);
