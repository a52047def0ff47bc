// The service names of USB mass-storage units: "USB" + the host controller's kind ("EHCI",
// "OHCI", "UHCI") + hex(controller) + "BD" + hex(device address) + hex(logical unit), numbers in
// upper-case hexadecimal without leading zeros (USBEHCI0BD50, USBUHCI1BD1C2).
//
// Kept here only until the block-device protocol's own definitions, which svc.usbstore
// publishes under, are on this branch; the scan then takes their builder and this file goes.
#pragma once
#include <cstdio>

#include "basekit/string.h"

namespace usbnames {

inline Ref<String> unitName(const char* kind, u32 controller, u32 address, u32 lun) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "USB%s%XBD%X%X", kind, controller, address, lun);
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? String::create(buf) : nullptr;
}

}  // namespace usbnames
