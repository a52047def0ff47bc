// The block-device names of the native disk drivers (ATA, SCSI, IEEE 1394 and AHCI) and the
// names of their driver services: the one definition that the driver programs publish under
// and the interactive program's device scan looks for.
//
// Numbers are written in upper-case hexadecimal without leading zeros, so controller 10 is "A".
//   ATA:      "IDE" + controller + channel + device        controllers 0-15, channels 0-1, devices 0-1
//   SCSI:     "SCSI" + host + target + "0"                  hosts 0-15, targets 0-15
//   IEEE 1394: "FW" + bus + "BD" + node                     buses 0-3, nodes 0-15
//   AHCI:     "AHCI" + controller + port + "0"              controllers 0-7, ports 0-7
// A driver serves one driver service (svc/hwbus) per controller it drives: the kind's service
// prefix ("IDE", "SCSI", "FW", "AHCI") + the controller's number.
#pragma once
#include "basekit/basekit.h"

enum class DriverKind : u32 { kAta = 0, kScsi = 1, kIeee1394 = 2, kAhci = 3 };
inline constexpr u32 kDriverKindCount = 4;

struct DriverKindInfo {
  const char* program;        // the driver program in the bin folder
  const char* devicePrefix;   // its block-device names begin so
  const char* servicePrefix;  // its driver services: prefix + hex(controller)
  const char* bus;            // the bus as its devices' controller text names it
  u32 controllers;            // controller numbers 0 to controllers - 1
  u32 channels;               // the second number of a name (ATA channel, SCSI target, ...)
  u32 devices;                // the third number (ATA only; 1 elsewhere)
};
const DriverKindInfo& driverKindInfo(DriverKind kind);

Ref<String> IdeBlockDevName(u32 controller, u32 channel, u32 device);
Ref<String> ScsiBlockDevName(u32 host, u32 target);
Ref<String> FwBlockDevName(u32 bus, u32 node);
Ref<String> AhciBlockDevName(u32 controller, u32 port);
// The name of device (controller, channel, device) of a kind; the IEEE 1394, SCSI and AHCI names
// take no device number (pass 0).
Ref<String> nativeBlockDevName(DriverKind kind, u32 controller, u32 channel, u32 device);
// prefix + hex(number): driver services ("IDE0", "USBEHCI3").
Ref<String> driverServiceName(const char* prefix, u32 number);

// Where a native device name points.
struct NativeDeviceAddress {
  DriverKind kind = DriverKind::kAta;
  u32 controller = 0, channel = 0, device = 0;
};
// True, with *out filled, only for names that the builders above make within their ranges.
bool parseNativeBlockDevName(const Ref<String>& name, NativeDeviceAddress* out);
