// The device manager hosted on Windows: the host's drives and volumes in the device list, their
// dynamic-disk rules and dump, and the shadow copies of volumes, which hostdisk publishes as
// further devices.
#include "app/devices/hostvolumes.h"
#include "app/host.h"
#include "disk/partition.h"
#include "internal.h"
#include "svc/disk/protocol.h"
#include "svc/hostdiskmgr/admin.h"
#include "textio/stdio.h"

namespace {
Ref<CharPrinter> out() { return StdIO::stdOutPrinter(); }

// Numbers tried, not drives expected: the scan skips names that do not open.
constexpr u32 kPhysicalDriveNames = 256;
constexpr u32 kVolumeNames = 26;
constexpr u32 kRepublishPauseMs = 1000;

// Lets go of the shadow copies made last; the next ones are then made alone.
void releaseSnapshotSet() {
  // Declared before the guard and so destroyed after it: if this is the last reference, the set is
  // freed once shadowLock has been let go.
  Ref<VolumeSnapshotSet> old;
  DeviceManager::detail::State& st = DeviceManager::detail::state();
  std::lock_guard<std::mutex> g(st.shadowLock);
  old = st.snapshotSet;
  st.snapshotSet = nullptr;
}

// A null set is stored too, which leaves the state without shadow copies after a failed creation.
void keepSnapshotSet(const Ref<VolumeSnapshotSet>& set) {
  DeviceManager::detail::State& st = DeviceManager::detail::state();
  std::lock_guard<std::mutex> g(st.shadowLock);
  st.snapshotSet = set;
}

// Withdraws every host drive from publishing (the list stays).
void stopPublishing() {
  Ref<W32BlockDevAdmin2> admin = makeRef<W32BlockDevAdmin2>();
  if (!admin->stop()) out()->print("DeviceManager: hostdisk did not withdraw the host drives")->newline();
}

// Mounts the shadow copy of the volume path under its service name and opens it as a disk; the
// disk, or null. The set holds the path.
Ref<Disk> mountShadow(const Ref<W32BlockDevAdmin2>& admin, const Ref<VolumeSnapshotSet>& set,
                      const Ref<String>& path, u32 letter, bool trace) {
  if (trace) out()->print("w32volumeShadow: get shadow path")->newline();
  // The lookup uses the same path string that was given when the set was made.
  Ref<String> shadowPath = set->shadowPath(path);
  if (trace) {
    out()->print("w32volumeShadow: get shadow path done")->newline();
    out()->print("w32volumeShadow: w32VssPath = ")->print(shadowPath)->newline();
  }
  Ref<String> service = shadowServiceName(letter);
  if (!shadowPath || !service) return nullptr;
  if (trace) out()->print("w32volumeShadow: quarnixPath = ")->print(service)->newline();
  if (trace) out()->print("w32volumeShadow: new W32BlockDevAdmin2= ")->print(static_cast<const void*>(admin.get()))->newline();
  // Has to precede Disk::create, which opens the shadow copy by the service name that this mount
  // sets up.
  if (!admin->mount(shadowPath, service)) {
    out()->print("w32volumeShadow: mount of ")->print(service)->print(" failed")->newline();
    return nullptr;
  }
  if (trace) out()->print("w32volumeShadow: mounted")->newline();
  Ref<Disk> disk = Disk::create(service);
  if (!disk) out()->print("w32volumeShadow: ")->print(service)->print(" does not open")->newline();
  else if (trace) out()->print("w32volumeShadow: disk created")->newline();
  return disk;
}

Ref<VolumeSnapshotSet> makeSnapshotSet(const Ref<TList<Ref<String>>>& paths) {
  // All paths go into one set, so the shadow copies of several volumes are made together. The set
  // is stored in the shared state because the disks mounted from it depend on it after this call
  // returns.
  Ref<VolumeSnapshotSetError> error = makeRef<VolumeSnapshotSetError>();
  Ref<VolumeSnapshotSet> set = VolumeSnapshotSet::create(paths, error);
  keepSnapshotSet(set);
  out()->print("w32volumeShadow: vss = ")->print(static_cast<const void*>(set.get()))->newline();
  return set;
}
}  // namespace

Ref<String> w32VolumePath(u32 letter) {
  if (letter >= kVolumeNames) return nullptr;
  // Room for three characters and the closing zero: letter 2 gives "C:\".
  char path[4] = {static_cast<char>('A' + letter), ':', '\\', 0};
  return S(path);
}

namespace DeviceManager {
using namespace detail;

u32 getPhysicalDriveCountW32() { return state().physicalDriveCount.load(); }
// Read without waiting for a scan; while scanHostW32 runs, this is the number of volumes found so
// far.
u32 getVolumeCountW32() { return state().volumeCount.load(); }

Ref<Disk> getPhysicalDriveW32(u32 i) {
  if (i >= getPhysicalDriveCountW32()) return nullptr;
  return getDevice(i);
}

Ref<Disk> getVolumeW32(u32 i) {
  if (i >= getVolumeCountW32()) return nullptr;
  // The scan puts all physical drives before the volumes, so volume 1 on a host with 3 drives is
  // list entry 4. Shadow disks added later stand behind both ranges and are not counted.
  return getDevice(getPhysicalDriveCountW32() + i);
}

// Searches by the host's drive number, which need not be the list index: with drives 0 and 2
// present, number 2 is found at index 1.
Ref<Disk> findPhysicalDriveW32(u32 driveNumber) {
  if (!isW32Host()) return nullptr;
  // The scan asks about the list it builds; everybody else about the published one.
  Ref<DeviceList> published;
  // During a scan the published list does not hold the new drives yet. Outside it snapshot() is
  // used, which unlike completeSnapshot() does not wait, and published keeps that list alive while
  // the raw pointer is in use.
  const DeviceList* list = buildingList();
  if (!list) {
    published = snapshot();
    list = published.get();
  }
  for (const Ref<Disk>& d : list->disks)
    if (!d->isLogical() && d->driveNumber() == driveNumber) return d;
  return nullptr;
}

// Appends at the end, so the indexes of the drives and volumes already listed do not move. A null
// disk is not added and gives all ones.
u32 addDevice(const Ref<Disk>& disk) { return disk ? append(disk) : 0xFFFFFFFFu; }

void reset() {
  if (isW32Host()) stopPublishing();
  // The list is emptied before the shadow copies are released, so that it no longer hands out
  // disks that read from them.
  publish(makeRef<DeviceList>());
  state().physicalDriveCount.store(0);
  state().volumeCount.store(0);
  releaseSnapshotSet();
}

// Unlike reset, this leaves the device list and the counts as they are.
void shutdownW32() {
  if (!isW32Host()) return;
  stopPublishing();
  releaseSnapshotSet();
}

// Waits for a running scan, then dumps the published list; the overload in detail dumps whatever
// list it is given.
void dumpDrivesW32() { detail::dumpDrivesW32(*completeSnapshot()); }

namespace detail {
void dumpDrivesW32(const DeviceList& list) {
  if (!isW32Host()) return;
  out()->print("Dump all Win32 Physical Drives START")->newline();
  u32 n = state().physicalDriveCount.load();
  // Bounded by the list as well as the count, because the count is shared state while the list
  // comes from the caller. The DriveNr printed is the list index, not the host's drive number.
  for (u32 i = 0; i < n && i < list.disks.size(); ++i) {
    const Ref<Disk>& d = list.disks[i];
    out()->print("-DriveNr = ")->print(i)->newline();
    out()->print("-Name = ")->print(d->name())->newline();
    out()->print("-Firmware = ")->print(d->firmware())->newline();
    out()->print("-Vendor = ")->print(d->vendor())->newline();
    out()->print("-Device = ")->print(d->device())->newline();
    out()->print("-Channel = ")->print(d->channel())->newline();
    out()->print("-Serial = ")->print(d->serial())->newline();
    out()->print("-LUN = ")->print(d->lun())->newline();
    out()->print("-PciDeviceID = ")->hex()->print(d->pciDeviceId())->newline();
    out()->print("-PciVendorID = ")->hex()->print(d->pciVendorId())->newline();
    out()->print("-PciSlot     = ")->hex()->print(d->pciSlot())->newline();
    out()->print("-PciBus      = ")->hex()->print(d->pciBus())->newline();
    out()->print("-PciDevice   = ")->hex()->print(d->pciDevice())->newline();
    out()->print("-PciFunction = ")->hex()->print(d->pciFunction())->newline();
    Ref<BlockDev> raw = d->blockDev();
    out()->print("-controller = <")->print(raw ? raw->controller() : S(""))->print(">")->newline();
  }
  out()->print("Dump all Win32 Physical Drives END")->newline();
}

// Physical drives are listed first because each volume then takes its bus type from them, and
// because getVolumeW32 relies on that order. The counts start from zero and grow with each device
// found.
void scanHostW32(DeviceList& list) {
  State& st = state();
  st.physicalDriveCount.store(0);
  st.volumeCount.store(0);
  {
    // The published set is made anew, so that it is the host's drives of this moment.
    Ref<W32BlockDevAdmin2> admin = makeRef<W32BlockDevAdmin2>();
    (void)admin->stop();
    Thd::sleep(kRepublishPauseMs);
    // A failure is reported but does not end the scan; the loops below list whatever names still
    // open.
    if (!admin->start()) out()->print("DeviceManager: hostdisk did not publish the host drives")->newline();
  }
  for (u32 n = 0; n < kPhysicalDriveNames; ++n) {
    Ref<Disk> d = Disk::create(W32PhysBlockDevName(n));
    // Gaps in the numbering are skipped, so the list stays dense: drives 0 and 3 become entries 0
    // and 1.
    if (!d) continue;
    list.disks.push_back(d);
    st.physicalDriveCount.fetch_add(1);
  }
  for (u32 n = 0; n < kVolumeNames; ++n) {
    Ref<Disk> v = Disk::create(W32VolBlockDevName(n));
    if (!v) continue;
    // Stays IDE when none of the volume's drives is found. If it lies on several, the last one
    // found decides: a volume on a USB drive and then a SCSI drive is marked SCSI.
    u32 bus = kBusIde;
    for (u32 i = 0; i < v->physicalDiskCount(); ++i)
      if (Ref<Disk> p = DeviceManager::findPhysicalDriveW32(v->physicalDiskNumber(i))) bus = p->deviceType();
    v->setBusType(bus);
    list.disks.push_back(v);
    st.volumeCount.fetch_add(1);
  }
}

// Works in three passes: the drives on their own, then volumes on more than one disk together with
// those disks, then every volume that touches a dynamic disk. If D spans drives 1 and 2, both
// become dynamic, and so does E, which lies on drive 2 alone.
void markDynamicDisksW32(DeviceList& list) {
  u32 physical = state().physicalDriveCount.load();
  u32 end = physical + state().volumeCount.load();
  // Keeps both volume loops inside the list should it be shorter than the counts say.
  if (end > list.disks.size()) end = static_cast<u32>(list.disks.size());
  for (u32 i = 0; i < physical && i < end; ++i) markDynamic(list.disks[i]);
  for (u32 i = physical; i < end; ++i) {
    const Ref<Disk>& v = list.disks[i];
    if (v->physicalDiskCount() <= 1) continue;
    v->setDynamic(true);
    for (u32 k = 0; k < v->physicalDiskCount(); ++k)
      if (Ref<Disk> p = DeviceManager::findPhysicalDriveW32(v->physicalDiskNumber(k))) p->setDynamic(true);
  }
  // A pass of its own, since a volume may stand in the list before the spanning volume that made
  // its disk dynamic. No further pass is needed: a volume on several disks has already marked them
  // all.
  for (u32 i = physical; i < end; ++i) {
    const Ref<Disk>& v = list.disks[i];
    for (u32 k = 0; k < v->physicalDiskCount(); ++k) {
      Ref<Disk> p = DeviceManager::findPhysicalDriveW32(v->physicalDiskNumber(k));
      if (p && p->isDynamic()) v->setDynamic(true);
    }
  }
}
}  // namespace detail
}  // namespace DeviceManager

// Takes a device-list index and returns the index of the added shadow disk, or -1. The earlier
// shadow copies are released first, even if this call then fails.
i32 w32volumeShadow(u32 index) {
  releaseSnapshotSet();
  out()->print("w32volumeShadow:")->newline();
  if (!isW32Host()) return -1;
  out()->print("w32volumeShadow: getDisk Nr ")->print(index)->newline();
  Ref<Disk> volume = DeviceManager::getDevice(index);
  // Index 0 upwards covers physical drives too, and those have no single volume to shadow.
  if (!volume || !volume->isLogical()) return -1;
  out()->print("w32volumeShadow: is logical drive")->newline();
  out()->print("w32volumeShadow: error container create")->newline();
  // The drive number comes from the host's description: only a letter A to Z makes a path.
  Ref<String> path = w32VolumePath(volume->driveNumber());
  if (!path) {
    out()->print("w32volumeShadow: no drive letter for drive number ")->print(volume->driveNumber())->newline();
    return -1;
  }
  out()->print("w32volumeShadow: w32Path = ")->print(path)->newline();
  Ref<TList<Ref<String>>> paths = TList<Ref<String>>::create();
  paths->append(path);
  Ref<VolumeSnapshotSet> set = makeSnapshotSet(paths);
  if (!set) return -1;
  Ref<Disk> shadow = mountShadow(makeRef<W32BlockDevAdmin2>(), set, path, volume->driveNumber(), true);
  if (!shadow) return -1;
  // The disk goes to the end: with 2 drives and 3 volumes listed and nothing else, the first
  // shadow disk gets index 5.
  u32 at = DeviceManager::addDevice(shadow);
  out()->print("w32volumeShadow: vss disk at index ")->print(at)->newline();
  return static_cast<i32>(at);
}

// Takes letter indexes (0 for A), not list indexes, and does not look the volumes up in the device
// list. The result keeps the order of the letters; one failure makes the whole answer null.
Ref<TVector<Ref<Disk>>> w32volumeShadow(const TArray<u32>& driveLetters) {
  releaseSnapshotSet();
  out()->print("w32volumeShadow:")->newline();
  if (!isW32Host()) return nullptr;
  out()->print("w32volumeShadow: error container create")->newline();
  Ref<TList<Ref<String>>> paths = TList<Ref<String>>::create();
  for (u32 i = 0; i < driveLetters.count(); ++i) {
    u32 letter = driveLetters.at(i);
    out()->print("w32volumeShadow: getDisk Nr ")->print(letter)->newline();
    out()->print("w32volumeShadow: is logical drive")->newline();
    Ref<String> path = w32VolumePath(letter);
    // Checked for every letter before the set is made, so a bad letter ends the call without any
    // new shadow copy.
    if (!path) {
      out()->print("w32volumeShadow: no drive letter for index ")->print(letter)->newline();
      return nullptr;
    }
    out()->print("w32volumeShadow: w32Path = ")->print(path)->newline();
    paths->append(path);
  }
  Ref<VolumeSnapshotSet> set = makeSnapshotSet(paths);
  if (!set) return nullptr;
  Ref<W32BlockDevAdmin2> admin = makeRef<W32BlockDevAdmin2>();
  Ref<TVector<Ref<Disk>>> devices = TVector<Ref<Disk>>::create(0);
  // One path was appended per letter and a bad letter has already returned, so entry i of paths
  // and of driveLetters belong to the same volume.
  for (u32 i = 0; i < paths->count(); ++i) {
    Ref<Disk> shadow = mountShadow(admin, set, paths->get(i), driveLetters.at(i), false);
    if (!shadow) return nullptr;
    (void)devices->append(shadow);
    (void)DeviceManager::addDevice(shadow);
  }
  return devices;
}
