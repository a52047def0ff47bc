/*
 * Answers disk-service questions about host drives and volumes by passing them straight on to
 * DeviceManager, and volume probing to fillVolumeData, with no logic in between.
 */
#include "app/devices/devicediskservices.h"

#include "app/devices/devicemanager.h"
#include "engine/volinfo/volumedata.h"

u32 DeviceDiskServices::getVolumeCountW32() { return DeviceManager::getVolumeCountW32(); }
Ref<Disk> DeviceDiskServices::getVolumeW32(u32 i) { return DeviceManager::getVolumeW32(i); }
Ref<Disk> DeviceDiskServices::findPhysicalDriveW32(u32 driveNumber) {
  return DeviceManager::findPhysicalDriveW32(driveNumber);
}
bool DeviceDiskServices::probeVolume(const Ref<BlockDev>& dev, VolumeData* out) {
  return fillVolumeData(dev, out);
}
