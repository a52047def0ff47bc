// What the disk model asks of the device manager and the engine, as the interactive program
// answers it: the host volumes and physical drives from the device list, and the volume data of
// each new partition from the engine's VolumeInfo probe. Language texts stay the defaults: the
// program's start-up installs a derived object that adds them once the language table is loaded.
#pragma once
#include "disk/services.h"

class DeviceDiskServices : public DiskServices {
 public:
  u32 getVolumeCountW32() override;
  Ref<Disk> getVolumeW32(u32 i) override;
  Ref<Disk> findPhysicalDriveW32(u32 driveNumber) override;
  bool probeVolume(const Ref<BlockDev>& dev, VolumeData* out) override;
};
