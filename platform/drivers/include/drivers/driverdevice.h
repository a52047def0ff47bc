// One device of a driver program: the image file or Linux block device of a device-map entry,
// opened, with the texts of its place on the bus.
//
// A Linux block device is opened writable only when Linux does not use it: the driver first
// claims it exclusively (O_EXCL), which fails while a file system on it or on one of its
// partitions is mounted, while it is swap, or while another device (device-mapper, md) stands
// on it. A device that Linux uses is published read-only; a claimed one stays claimed while it is
// published, so that it cannot be mounted under a copy.
//
// Texts (in the project code page): controller "BUS CONTROLLER" (the controller number in hex,
// as in "AHCI 0"), channel, device and lun in decimal; an image file is named after its file
// and comes from vendor "Tarvik" with firmware "1.0", a block device answers what sysfs says of
// it (model, or the device's own name, serial, vendor and revision).
#pragma once
#include <string>

#include "drivers/devicemap.h"
#include "svc/disk/devices.h"

class DriverDevice : public Object {
 public:
  // Null, with *why, when the path is not an image file (nor, for a map line, a block device)
  // or does not open.
  [[nodiscard]] static Ref<DriverDevice> open(const DeviceMapEntry& entry, std::string* why);
  Ref<FileBlockDev> device() const { return dev_; }
  bool writable() const { return writable_; }
  bool isBlockDevice() const { return blockDevice_; }
  // Why the device is read-only (empty when it is writable).
  const std::string& readOnlyReason() const { return readOnlyReason_; }
  ~DriverDevice() override;

 private:
  DriverDevice() = default;
  Ref<FileBlockDev> dev_;
  bool writable_ = false;
  bool blockDevice_ = false;
  int claim_ = -1;
  std::string readOnlyReason_;
};
