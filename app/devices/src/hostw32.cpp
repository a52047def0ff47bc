// The device manager hosted on Windows: the host's drives and volumes in the device list. The
// list operations are here; the steps that talk to the host (publishing the host drives,
// shadow copies, the dump) stand as stubs until the hosted branch is built, each called where it
// belongs.
#include "app/host.h"
#include "internal.h"
#include "textio/stdio.h"

namespace DeviceManager {
using namespace detail;

u32 getPhysicalDriveCountW32() { return state().physicalDriveCount.load(); }
u32 getVolumeCountW32() { return state().volumeCount.load(); }

Ref<Disk> getPhysicalDriveW32(u32 i) {
  if (i >= getPhysicalDriveCountW32()) return nullptr;
  return getDevice(i);
}

Ref<Disk> getVolumeW32(u32 i) {
  if (i >= getVolumeCountW32()) return nullptr;
  return getDevice(getPhysicalDriveCountW32() + i);
}

Ref<Disk> findPhysicalDriveW32(u32 driveNumber) {
  if (!isW32Host()) return nullptr;
  // The scan asks about the list it builds; everybody else about the published one.
  Ref<DeviceList> published;
  const DeviceList* list = buildingList();
  if (!list) {
    published = snapshot();
    list = published.get();
  }
  for (const Ref<Disk>& d : list->disks)
    if (!d->isLogical() && d->driveNumber() == driveNumber) return d;
  return nullptr;
}

u32 addDevice(const Ref<Disk>& disk) { return disk ? append(disk) : 0xFFFFFFFFu; }

void reset() {
  shutdownW32();
  publish(makeRef<DeviceList>());
  state().physicalDriveCount.store(0);
  state().volumeCount.store(0);
}

void shutdownW32() {
  if (!isW32Host()) return;
  // Hosted: stop the publishing of host drives and let go of the shadow-copy set (not built).
}

void dumpDrivesW32() { detail::dumpDrivesW32(*completeSnapshot()); }

namespace detail {
void dumpDrivesW32(const DeviceList& list) {
  (void)list;
  if (!isW32Host()) return;
  // Hosted: the dump of the host drives of the list (not built).
}

void scanHostW32(DeviceList& list) {
  (void)list;
  // Hosted: restart the host drives' publishing, then the physical drives and the volumes
  // (not built: the list stays empty).
  state().physicalDriveCount.store(0);
  state().volumeCount.store(0);
  StdIO::stdOutPrinter()->print("DeviceManager: the host drives are not scanned in this build")->newline();
}

void markDynamicDisksW32(DeviceList& list) {
  (void)list;
  // Hosted: the host's rules for dynamic disks and volumes (not built).
}
}  // namespace detail
}  // namespace DeviceManager

i32 w32volumeShadow(u32 index) {
  (void)index;
  if (!isW32Host()) return -1;
  return -1;  // Hosted: a shadow copy of the volume (not built).
}

Ref<TVector<Ref<Disk>>> w32volumeShadow(const TArray<u32>& driveLetters) {
  (void)driveLetters;
  return nullptr;  // Hosted: a shadow-copy set of the volumes (not built); natively always null.
}
