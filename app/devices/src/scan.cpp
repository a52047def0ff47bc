// The HW Thread: driver start-up, then one scan per rescan asked for.
#include "app/host.h"
#include "disk/partition.h"
#include "drivers/devicenames.h"
#include "internal.h"
#include "svc/disk/protocol.h"
#include "svc/hwbus/deviceclient.h"
#include "svc/launch/binary.h"
#include "textio/stdio.h"

namespace DeviceManager::detail {
namespace {
// Bits of the platform's mask of disabled driver kinds.
constexpr u32 kNoAta = 0x10;
constexpr u32 kNoScsi = 0x20;
constexpr u32 kNoAhci = 0x200;
constexpr u32 kNoIeee1394 = 0x800;
constexpr u32 kServiceWaitMs = 30000;
constexpr u32 kDriverServices = 16;
// The platform command issued once the drivers are up, before the first scan.
constexpr u32 kCommandDevicesUp = 0x8013;
// USB: host controllers 0-15, device addresses 1-127 (all that USB assigns), units 0-15.
constexpr u32 kUsbControllers = 16;
constexpr u32 kUsbFirstAddress = 1;
constexpr u32 kUsbLastAddress = 127;
constexpr u32 kUsbUnits = 16;
const char* const kUsbKinds[] = {"EHCI", "OHCI", "UHCI"};

void startDriver(DriverKind kind) {
  u32 id = Binary::create(driverKindInfo(kind).program);
  if (!id) return;  // a driver that does not start is not waited for: its services never come
  State& st = state();
  std::lock_guard<std::mutex> g(st.driversLock);
  st.drivers.push_back(id);
}

// Opens each driver service prefix + hex(i) that exists and waits until it is ready.
void waitForServices(const char* prefix, const char* waitLine) {
  for (u32 i = 0; i < kDriverServices; ++i) {
    Ref<DeviceClient> c = DeviceClient::create(driverServiceName(prefix, i), 0);
    if (!c) continue;
    bool ready = c->wait(kServiceWaitMs);
    if (waitLine) StdIO::stdOutPrinter()->print(waitLine)->print(ready)->newline();
  }
}

void startDrivers() {
  if (!(Sys::info(11) & kNoAta)) {
    startDriver(DriverKind::kAta);
    Thd::sleep(5000);
    waitForServices("IDE", nullptr);
  }
  if (!(Sys::info(11) & kNoScsi)) startDriver(DriverKind::kScsi);
  if (!(Sys::info(11) & kNoIeee1394)) startDriver(DriverKind::kIeee1394);
  if (!(Sys::info(11) & kNoAhci)) startDriver(DriverKind::kAhci);
  Thd::sleep(3000);
  static const struct {
    const char* heading;
    const char* prefix;
    const char* waitLine;
  } kServices[] = {
      {"Wait for SCSI Services", "SCSI", "SCSI Service wait = "},
      {"Wait for FW Services", "FW", "FW Service wait = "},
      {"Wait for AHCI Services", "AHCI", "AHCI Service wait = "},
      {"Wait for EHCI Services", "USBEHCI", "EHCI Service wait = "},
      {"Wait for OHCI Services", "USBOHCI", "OHCI Service wait = "},
      {"Wait for UHCI Services", "USBUHCI", "UHCI Service wait = "},
  };
  for (const auto& s : kServices) {
    StdIO::stdOutPrinter()->print(s.heading)->newline();
    waitForServices(s.prefix, s.waitLine);
  }
}

const std::vector<Ref<String>>& candidates() {
  static const std::vector<Ref<String>>* names = [] {
    auto* v = new std::vector<Ref<String>>();
    for (u32 k = 0; k < kDriverKindCount; ++k) {
      const DriverKindInfo& info = driverKindInfo(static_cast<DriverKind>(k));
      for (u32 c = 0; c < info.controllers; ++c)
        for (u32 ch = 0; ch < info.channels; ++ch)
          for (u32 d = 0; d < info.devices; ++d)
            v->push_back(nativeBlockDevName(static_cast<DriverKind>(k), c, ch, d));
    }
    for (const char* kind : kUsbKinds)
      for (u32 c = 0; c < kUsbControllers; ++c)
        for (u32 a = kUsbFirstAddress; a <= kUsbLastAddress; ++a)
          for (u32 lun = 0; lun < kUsbUnits; ++lun)
            v->push_back(UsbBlockDevName(S(kind), static_cast<i32>(c), a, lun));
    return v;
  }();
  return *names;
}

thread_local DeviceList* tBuilding = nullptr;
}  // namespace

DeviceList* buildingList() { return tBuilding; }

void hwThreadRun() {
  State& st = state();
  if (!isW32Host()) startDrivers();
  Thd::sleep(2000);
  Sys::command(kCommandDevicesUp, nullptr);
  for (;;) {
    st.rescanRequest->wait();
    if (st.stopping.load()) return;
    Ref<DeviceList> list = scan();
    markDynamicDisks(*list);
    tBuilding = nullptr;
    publish(list);
    st.scanDone.store(true, std::memory_order_release);
    st.listReady->post();
  }
}

Ref<DeviceList> scan() {
  Ref<DeviceList> list = makeRef<DeviceList>();
  tBuilding = list.get();
  if (isW32Host()) {
    scanHostW32(*list);
    dumpDrivesW32(*list);
    return list;
  }
  // One name after the other; a name nobody serves fails at once. Natively a device without
  // blocks is no disk: Disk::create answers null for it.
  for (const Ref<String>& name : candidates())
    if (Ref<Disk> d = Disk::create(name)) list->disks.push_back(d);
  for (const Ref<Disk>& d : list->disks) (void)d->setFlags(d->flagMask() & ~static_cast<u32>(kFlagSlow));
  return list;
}

void markDynamic(const Ref<Disk>& disk) {
  for (u32 i = 0; i < disk->partitionCount(); ++i) {
    Ref<Partition> p = disk->partition(i);
    if (p && p->entry().type == mbr::kTypeDynamic) disk->setDynamic(true);
  }
}

void markDynamicDisks(DeviceList& list) {
  if (isW32Host()) {
    markDynamicDisksW32(list);
    return;
  }
  for (const Ref<Disk>& d : list.disks) markDynamic(d);
}

}  // namespace DeviceManager::detail

Ref<TVector<Ref<String>>> DeviceManager::scanCandidates() {
  const std::vector<Ref<String>>& names = detail::candidates();
  Ref<TVector<Ref<String>>> v = TVector<Ref<String>>::create(static_cast<u32>(names.size()));
  if (!v || v->count() != names.size()) return nullptr;
  for (size_t i = 0; i < names.size(); ++i) v->set(static_cast<u32>(i), names[i]);
  return v;
}
