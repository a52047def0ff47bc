// The device manager's module state and the steps its operations share.
//
// The list is an immutable snapshot: a DeviceList is filled before it is published and never
// changed afterwards (its Disk objects neither: the scan marks them before it publishes); a
// change publishes a changed copy. State::lock guards only which snapshot is the current one, so
// readers copy the reference under it and read without it. A scan builds its list apart and
// publishes it whole, so that even a reader that does not wait sees the last complete list.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "app/devices/devicemanager.h"
#include "lib/shadowcopy/snapshotset.h"

namespace DeviceManager::detail {

class DeviceList : public Object {
 public:
  std::vector<Ref<Disk>> disks;
};

struct State {
  std::mutex lock;
  Ref<DeviceList> list;  // guarded by lock; the current snapshot, never null once started
  std::mutex startLock;  // start and stopForTest one at a time
  // Set (release) once the semaphores below are made: whoever sees it true may use them.
  std::atomic<bool> started{false};
  std::atomic<bool> stopping{false};
  // True while the list is complete; the HW Thread sets it (release) after the scan's last
  // change to the list's Disk objects, so a reader that sees it true sees those changes.
  std::atomic<bool> scanDone{false};
  std::atomic<u32> physicalDriveCount{0};
  std::atomic<u32> volumeCount{0};
  Ref<Sem> listReady;      // one token while the list is complete
  Ref<Sem> rescanRequest;  // one token per scan asked for
  Ref<Thd> hwThread;
  std::mutex driversLock;
  std::vector<u32> drivers;  // guarded by driversLock: the driver programs started
  // Hosted: the shadow copies made last (w32volumeShadow); they live while this holds them.
  std::mutex shadowLock;
  Ref<VolumeSnapshotSet> snapshotSet;  // guarded by shadowLock
};
State& state();

// The current snapshot (an empty one before start).
Ref<DeviceList> snapshot();
// Waits when a scan runs, then the current snapshot.
Ref<DeviceList> completeSnapshot();
void publish(const Ref<DeviceList>& list);
// Publishes a copy with the disk appended; its index.
u32 append(const Ref<Disk>& disk);

// The list a scan is building, while it builds it (the HW Thread only; null elsewhere): the
// scan's own readers (findPhysicalDriveW32) look at it.
DeviceList* buildingList();

// The HW Thread's body, and the steps of a scan (scan.cpp).
void hwThreadRun();
Ref<DeviceList> scan();
void markDynamicDisks(DeviceList& list);
void markDynamic(const Ref<Disk>& disk);

// Hosted steps, filled in with the host drives (hostw32.cpp).
void scanHostW32(DeviceList& list);
void markDynamicDisksW32(DeviceList& list);
void dumpDrivesW32(const DeviceList& list);

}  // namespace DeviceManager::detail
