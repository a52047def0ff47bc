/*
 * Finds the devices by trying to open candidate service names and keeps a small record for each
 * name that answers. buildDeviceList makes up the names, and its helper turns a hit into a
 * LogSaveTarget through the checking factory. A record keeps the name that was probed, not the
 * device, so whoever writes later opens that name again.
 */
#include "devicelist.h"

#include "svc/disk/protocol.h"
#include "svc/floppy/floppy.h"

namespace {
constexpr const char* kUsbKinds[] = {"UHCI", "OHCI", "EHCI"};
constexpr u32 kUsbControllers = 16;
constexpr u32 kUsbFloppyFirst = 1, kUsbFloppyLast = 254;
// Device addresses of a USB bus and logical units of a Bulk-Only device.
constexpr u32 kUsbAddressFirst = 1, kUsbAddressLast = 127;
constexpr u32 kUsbUnits = 16;
}  // namespace

Ref<LogSaveTarget> LogSaveTarget::create(char kind, const Ref<String>& description, const Ref<String>& serviceName) {
  // Both texts are required, so a record that exists has a description and a name to open. A
  // failed allocation answers null too.
  if (!description || !serviceName) return nullptr;
  Ref<LogSaveTarget> t(new (std::nothrow) LogSaveTarget());
  if (!t) return nullptr;
  t->kind_ = kind;
  t->description_ = description;
  t->serviceName_ = serviceName;
  return t;
}

Ref<String> LogSaveTarget::text() const {
  const char k[2] = {kind_, 0};
  Ref<String> s = S(k)->append("::")->append(description_);
  return s ? s->append("::")->append(serviceName_) : nullptr;
}

namespace logsave {

Ref<LogSaveTargets> buildDeviceList(bool useUsb) {
  Ref<LogSaveTargets> list = LogSaveTargets::create();
  if (!list) return nullptr;
  // A record that cannot be made is skipped, and the list goes on without that device.
  auto add = [&](char kind, const Ref<String>& description, const Ref<String>& name) {
    Ref<LogSaveTarget> t = LogSaveTarget::create(kind, description, name);
    if (t) list->append(t);
  };
  Ref<String> legacy = FloppyDrives::legacyName(0);
  if (FloppyDrives::open(legacy)) add(LogSaveTarget::kFloppy, S("Legacy Floppy Drive"), legacy);
  if (!useUsb) return list;
  // "3" followed by the one-half sign (0xBD) and a double quote.
  const Ref<String> floppyText = S("USB Floppy Drive 3\xBD\"");
  for (u32 c = 0; c < kUsbControllers; ++c)
    for (const char* kind : kUsbKinds)
      for (u32 i = kUsbFloppyFirst; i <= kUsbFloppyLast; ++i) {
        Ref<String> name = FloppyDrives::usbName(S(kind), c, i);
        if (FloppyDrives::open(name)) add(LogSaveTarget::kFloppy, floppyText, name);
      }
  for (u32 c = 0; c < kUsbControllers; ++c)
    for (const char* kind : kUsbKinds)
      for (u32 a = kUsbAddressFirst; a <= kUsbAddressLast; ++a)
        for (u32 l = 0; l < kUsbUnits; ++l) {
          Ref<String> name = UsbBlockDevName(S(kind), static_cast<i32>(c), a, l);
          Ref<BlockDev> dev = name ? BlockDev::create(name) : nullptr;
          if (!dev) continue;
          Ref<String> own = dev->name();
          // The name the device gives itself goes into the description alone; what is stored for
          // opening is the probed name. Without a name of its own, the text ends after the fixed
          // words.
          add(LogSaveTarget::kDisk, S("USB Mass Storage Device ")->append(own ? own : S("")), name);
        }
  return list;
}

}  // namespace logsave
