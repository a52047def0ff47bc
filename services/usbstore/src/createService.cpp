// The plug-in's one export: the USB stack hands over a mass-storage Bulk-Only interface, and
// each of its logical units becomes a block-device service.
#include <mutex>

#include "UsbLunService.h"
#include "log.h"
#include "svc/disk/protocol.h"
#include "usb/massstorage.h"

namespace {
constexpr u32 kStartUpWaitMs = 10000;
constexpr u32 kMaxLun = 15;
}  // namespace

extern "C" __attribute__((visibility("default"))) u32 createService(UsbDevice* handedDevice,
                                                                   u32 interfaceNumber, u32,
                                                                   RefCount* handedContext) {
  // The counts handed over are ours to release.
  Ref<UsbDevice> device = adoptRef(handedDevice);
  Ref<RefCount> context = adoptRef(handedContext);
  context = nullptr;
  // The service's diagnostic lines go to the platform's debug output.
  static std::once_flag out;
  std::call_once(out, [] { StdIO::stdOut(Debug::stream()); });
  if (!device) return kUsbServiceRefused;

  Ref<PMem> maxLunBuffer = PMem::create(1, false, 4096);
  logHex("CREATESERVICE FOR BLOCKDEVICE, ", device->address());
  logHex("INTERFACE = ", interfaceNumber);
  if (!maxLunBuffer) {
    logLine("no memory for getting luns");
    return kUsbServiceRefused;
  }
  Ref<UsbPipe> control = device->endpoint(0);
  if (!control) return kUsbServiceRefused;
  u16 iface = static_cast<u16>(interfaceNumber);
  control->setup(bot::kRequestTypeClassInterfaceIn, bot::kRequestGetMaxLun, 0, iface, 1);
  i32 r = control->read(maxLunBuffer->address(), 1);
  u32 maxLun = 0;
  if (r == kUsbStall) {
    logLine("GetMaxLun not implemented, STALLED");
    control->setup(bot::kRequestTypeClassInterfaceOut, bot::kRequestMassStorageReset, 0, iface, 0);
    control->read(nullptr, 0);
  } else if (r < 0) {
    logLine(S("illegal response to GetMaxLun: ")->append(StrConv::str(r, 16u)));
    return kUsbServiceRefused;
  } else {
    // A device that answers no byte has the one unit 0.
    maxLun = r >= 1 ? maxLunBuffer->address()[0] : 0;
  }
  logHex("Luns = ", maxLun);
  if (maxLun > kMaxLun) maxLun = 0;

  Ref<Mon> monitor = maxLun > 0 ? Mon::create() : nullptr;
  Ref<UsbHostController> hc = device->hostController();
  for (u32 u = 0; u <= maxLun; ++u) {
    Ref<Sem> started = Sem::create(0);
    Ref<String> name = UsbBlockDevName(hc ? hc->kind() : nullptr, hc ? hc->number() : 0,
                                       device->address(), u);
    Ref<UsbDriverService> service =
        started && name ? UsbLunService::create(device, monitor, static_cast<u8>(u), started, name,
                                                static_cast<u8>(interfaceNumber))
                        : nullptr;
    if (!service) continue;
    device->registerService(u, service);
    device->activate(1);
    started->wait(kStartUpWaitMs);
  }
  logLine("no error");
  return kUsbServiceCreated;
}
