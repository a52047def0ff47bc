/*
 * Builds native device names from numbers and finds the numbers again from a name. Both directions
 * rest on one table of ranges and on the same builders, so a change to a name's form reaches the
 * parser by itself. The builders do not check ranges; the parser does, because it tries only
 * numbers within the table.
 */
#include "drivers/devicenames.h"

#include <cstdio>
#include <cstring>

namespace {
// Indexed by the value of DriverKind, so the rows must keep the order of the enumerators.
const DriverKindInfo kKinds[kDriverKindCount] = {
    {"svc.atadrv", "IDE", "IDE", "IDE", 16, 2, 2},
    {"svc.scsidrv", "SCSI", "SCSI", "SCSI", 16, 16, 1},
    {"svc.ieee1394drv", "FW", "FW", "1394", 4, 16, 1},
    {"svc.ahcidrv", "AHCI", "AHCI", "AHCI", 8, 8, 1},
};

Ref<String> format(const char* fmt, u32 a, u32 b, u32 c) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, fmt, a, b, c);
  // A text that would be cut short gives null, never a truncated name. Arguments that the format
  // does not use are ignored.
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? String::create(buf) : nullptr;
}
}  // namespace

const DriverKindInfo& driverKindInfo(DriverKind kind) {
  u32 k = static_cast<u32>(kind);
  // A kind outside the table gets the ATA row, so the reference is always valid.
  return kKinds[k < kDriverKindCount ? k : 0];
}

Ref<String> IdeBlockDevName(u32 controller, u32 channel, u32 device) {
  return format("IDE%X%X%X", controller, channel, device);
}
Ref<String> ScsiBlockDevName(u32 host, u32 target) { return format("SCSI%X%X0", host, target, 0); }
Ref<String> FwBlockDevName(u32 bus, u32 node) { return format("FW%XBD%X", bus, node, 0); }
Ref<String> AhciBlockDevName(u32 controller, u32 port) {
  return format("AHCI%X%X0", controller, port, 0);
}

Ref<String> nativeBlockDevName(DriverKind kind, u32 controller, u32 channel, u32 device) {
  switch (kind) {
    case DriverKind::kAta:
      return IdeBlockDevName(controller, channel, device);
    case DriverKind::kScsi:
      return ScsiBlockDevName(controller, channel);
    case DriverKind::kIeee1394:
      return FwBlockDevName(controller, channel);
    case DriverKind::kAhci:
      return AhciBlockDevName(controller, channel);
  }
  return nullptr;
}

Ref<String> driverServiceName(const char* prefix, u32 number) {
  // At most 16 prefix characters, 8 hex digits and the terminator make 25 bytes, which fit the
  // buffer.
  if (!prefix || std::strlen(prefix) > 16) return nullptr;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%X", prefix, number);
  return String::create(buf);
}

bool parseNativeBlockDevName(const Ref<String>& name, NativeDeviceAddress* out) {
  // The longest valid names have 7 characters, so this only turns away hopeless input early.
  if (!name || name->length() > 16) return false;
  for (u32 k = 0; k < kDriverKindCount; ++k) {
    const DriverKindInfo& info = kKinds[k];
    if (!name->startsWith(info.devicePrefix)) continue;
    // The names of a kind are few (at most 256): the one that is built the same is the answer.
    for (u32 c = 0; c < info.controllers; ++c)
      for (u32 ch = 0; ch < info.channels; ++ch)
        for (u32 d = 0; d < info.devices; ++d) {
          // SCSI0A0 matches when c is 0 and ch is 10.
          Ref<String> n = nativeBlockDevName(static_cast<DriverKind>(k), c, ch, d);
          if (n && n->equals(name->chars())) {
            if (out) *out = NativeDeviceAddress{static_cast<DriverKind>(k), c, ch, d};
            return true;
          }
        }
  }
  return false;
}
