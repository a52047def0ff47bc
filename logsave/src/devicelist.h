// The devices the log-saving tool can write to: the legacy floppy drive, USB floppy drives and
// USB mass-storage units that answer under their service names.
#pragma once
#include "basekit/basekit.h"
#include "disk/containers.h"

// One device of the list. The service name is kept apart from the description, so that no text
// a device reports about itself can change which device is written.
class LogSaveTarget : public Object {
 public:
  static constexpr char kFloppy = 'f';  // written raw as a 1.44 MB floppy
  static constexpr char kDisk = 'd';    // a FAT volume on the disk or its first partition

  [[nodiscard]] static Ref<LogSaveTarget> create(char kind, const Ref<String>& description,
                                                 const Ref<String>& serviceName);
  char kind() const { return kind_; }
  Ref<String> description() const { return description_; }
  Ref<String> serviceName() const { return serviceName_; }
  // The entry as one text: kind, "::", description, "::", service name.
  Ref<String> text() const;

 private:
  LogSaveTarget() = default;
  char kind_ = kDisk;
  Ref<String> description_;
  Ref<String> serviceName_;
};

using LogSaveTargets = TVector<Ref<LogSaveTarget>>;

namespace logsave {
// Probes every candidate name, in this order: the legacy floppy drive; unless !useUsb, the USB
// floppy drives (kinds UHCI, OHCI, EHCI, controllers 0-15, numbers 1-254) and then the USB
// mass-storage units (the same kinds and controllers, device addresses 1-127, logical units
// 0-15). Each probe's device is let go before the next; the list holds names, not devices.
Ref<LogSaveTargets> buildDeviceList(bool useUsb);
}  // namespace logsave
