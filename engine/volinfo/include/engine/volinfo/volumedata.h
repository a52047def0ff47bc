// Fills the disk model's volume data of a partition from VolumeInfo::create. The interactive
// program's disk services answer their volume probe with it:
//
//   bool probeVolume(const Ref<BlockDev>& dev, VolumeData* out) override {
//     return fillVolumeData(dev, out);
//   }
//
// It is a template so that it serves whichever build of the disk model the program links.
#pragma once
#include "engine/volinfo/volumeinfo.h"

// True, with out filled, when the probe gave an answer; false leaves out untouched.
template <class Data>
bool fillVolumeData(const Ref<BlockDev>& device, Data* out) {
  if (!out) return false;
  Ref<VolumeInfo> info = VolumeInfo::create(device);
  if (!info) return false;
  out->dirty = info->isDirty();
  out->fileSystemName = info->fileSystemName();
  out->label = info->label();
  out->writeSupport = info->writeSupport();
  out->readSupport = info->readSupport();
  out->freeSpace = info->freeSpace();
  return true;
}
