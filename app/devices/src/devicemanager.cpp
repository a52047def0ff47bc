#include "app/devices/devicemanager.h"

#include "app/devices/devicediskservices.h"
#include "app/host.h"
#include "disk/partition.h"
#include "internal.h"
#include "textio/stdio.h"

namespace DeviceManager {
namespace detail {

State& state() {
  static State* s = new State();  // lives for the process, as the HW Thread does
  return *s;
}

Ref<DeviceList> snapshot() {
  State& st = state();
  std::lock_guard<std::mutex> g(st.lock);
  return st.list ? st.list : makeRef<DeviceList>();
}

Ref<DeviceList> completeSnapshot() {
  if (!state().scanDone.load(std::memory_order_acquire)) waitScanned();
  return snapshot();
}

void publish(const Ref<DeviceList>& list) {
  State& st = state();
  std::lock_guard<std::mutex> g(st.lock);
  st.list = list;
}

u32 append(const Ref<Disk>& disk) {
  State& st = state();
  Ref<DeviceList> fresh = makeRef<DeviceList>();
  std::lock_guard<std::mutex> g(st.lock);
  if (st.list) fresh->disks = st.list->disks;
  fresh->disks.push_back(disk);
  st.list = fresh;
  return static_cast<u32>(fresh->disks.size() - 1);
}

namespace {
class HwThread : public Object, public virtual Exec {
 public:
  void run() override { hwThreadRun(); }
};

void log(const char* text) { StdIO::stdOutPrinter()->print(text)->newline(); }

// The sizes in MiB of every device, or of every partition entry of every device.
template <class F>
void forEachSize(bool partitions, F&& f) {
  Ref<DeviceList> l = completeSnapshot();
  for (const Ref<Disk>& d : l->disks) {
    if (!partitions) {
      f(sizeMB(d));
      continue;
    }
    for (u32 i = 0; i < d->partitionCount(); ++i)
      if (Ref<Partition> p = d->partition(i)) f(sizeMB(p));
  }
}
}  // namespace
}  // namespace detail

using namespace detail;

void start() {
  State& st = state();
  std::lock_guard<std::mutex> g(st.startLock);
  if (st.started.load()) return;
  if (!DiskServices::current().cast<DeviceDiskServices>())
    DiskServices::install(makeRef<DeviceDiskServices>());
  publish(makeRef<DeviceList>());
  st.stopping.store(false);
  st.listReady = Sem::create(0);
  st.rescanRequest = Sem::create(0);
  st.scanDone.store(true, std::memory_order_release);
  st.listReady->post();
  // The semaphores are in place before anybody sees the manager started.
  st.started.store(true, std::memory_order_release);
  st.hwThread = Thd::create(makeRef<HwThread>(), 8, 65536, "HW Thread");
  if (!st.hwThread || !st.hwThread->start()) log("DeviceManager: the HW Thread could not be started");
}

void rescan() {
  State& st = state();
  if (!st.started.load(std::memory_order_acquire)) return;
  // The token first: while a scan still runs this waits, and scanDone is cleared only after
  // that scan has set it, so it stays false until the scan asked for here has finished.
  st.listReady->wait();
  st.scanDone.store(false, std::memory_order_release);
  st.rescanRequest->post();
}

void waitScanned() {
  State& st = state();
  if (!st.started.load(std::memory_order_acquire)) return;
  st.listReady->wait();
  st.listReady->post();
}

bool isScanned() { return state().scanDone.load(std::memory_order_acquire); }

u32 getDeviceCount() { return static_cast<u32>(completeSnapshot()->disks.size()); }

Ref<Disk> getDevice(u32 index) {
  Ref<DeviceList> l = completeSnapshot();
  return index < l->disks.size() ? l->disks[index] : nullptr;
}

i32 indexOf(const Ref<Disk>& disk) {
  if (!disk) return -1;
  Ref<DeviceList> l = completeSnapshot();
  for (size_t i = 0; i < l->disks.size(); ++i)
    if (l->disks[i].get() == disk.get()) return static_cast<i32>(i);
  return -1;
}

u64 sizeMB(const Ref<BlockDev>& device) {
  if (!device) return 0;
  // Whole MiB, rounded up, in bytes: the block count alone says nothing of the size.
  unsigned __int128 bytes = static_cast<unsigned __int128>(device->blockCount()) * device->blockSize();
  unsigned __int128 mib = (bytes + 0xFFFFF) >> 20;
  return mib > ~u64{0} ? ~u64{0} : static_cast<u64>(mib);
}

u64 getMaxDiskSizeMB() {
  u64 m = 0;
  forEachSize(false, [&](u64 s) { m = s > m ? s : m; });
  return m;
}

u64 getMinDiskSizeMB() {
  u64 m = ~u64{0};
  forEachSize(false, [&](u64 s) { m = s < m ? s : m; });
  return m;
}

u64 getMaxPartitionSizeMB() {
  u64 m = 0;
  forEachSize(true, [&](u64 s) { m = s > m ? s : m; });
  return m;
}

u64 getMinPartitionSizeMB() {
  u64 m = 0xFFFFFFFFull;
  forEachSize(true, [&](u64 s) { m = s < m ? s : m; });
  return m;
}

Ref<String> busLabel(const Ref<Disk>& disk) {
  if (!disk) return nullptr;
  switch (disk->deviceType()) {
    case kBusScsi:
      return S("SCSI");
    case kBusUsb:
      return S("USB");
    case kBus1394:
      return S("Firewire (1394)");
    case kBusAhci:
      return S("AHCI (SATA)");
    case 5:
      return DiskServices::current()->text(372);
    case 6:
      return DiskServices::current()->text(373);
    default:
      return S((disk->flags() & 0x400) ? "Compact-Flash (IDE)" : "IDE");
  }
}

void reopenDevice(u32 index) {
  Ref<DeviceList> l = completeSnapshot();
  if (index >= l->disks.size()) return;
  Ref<Disk> old = l->disks[index];
  Ref<Disk> fresh = Disk::create(old->blockDev(), old->deviceName());
  if (!fresh) {
    StdIO::stdOutPrinter()->print("DeviceManager: device ")->print(index)
        ->print(" does not open again; its old entry stays")->newline();
    return;
  }
  // The new table may hold dynamic entries as the old did: the mark follows the same rule.
  if (!isW32Host()) markDynamic(fresh);
  State& st = state();
  std::lock_guard<std::mutex> g(st.lock);
  // Only the entry read above is replaced: a list that changed meanwhile keeps what it has.
  if (!st.list || index >= st.list->disks.size() || st.list->disks[index].get() != old.get()) return;
  Ref<DeviceList> changed = makeRef<DeviceList>();
  changed->disks = st.list->disks;
  changed->disks[index] = fresh;
  st.list = changed;
}

void stopForTest(TArray<u32>* drivers) {
  State& st = state();
  std::lock_guard<std::mutex> g(st.startLock);
  if (!st.started.load()) return;
  st.stopping.store(true);
  st.rescanRequest->post();
  if (st.hwThread) (void)st.hwThread->wait();
  {
    std::lock_guard<std::mutex> d(st.driversLock);
    if (drivers)
      for (u32 id : st.drivers) (void)drivers->append(id);
    st.drivers.clear();
  }
  st.hwThread = nullptr;
  publish(makeRef<DeviceList>());
  st.physicalDriveCount.store(0);
  st.volumeCount.store(0);
  st.scanDone.store(false);
  st.started.store(false);
}

}  // namespace DeviceManager
