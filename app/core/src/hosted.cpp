// The controller's steps that only a Windows host needs: the volume locking around a copy, the
// release after it, and the resolution of a host volume into its physical disk. The host's half
// of them is not built yet: natively none of them is reached, and hosted they leave every volume
// as it is.
#include "app/core/tarvikapp.h"
#include "app/host.h"
#include "disk/partition.h"
#include "textio/stdio.h"

bool TarvikApp::hasGptProtectiveEntry(const Ref<Disk>& disk) {
  for (u32 i = 0; disk && i < disk->partitionCount(); ++i)
    if (Ref<Partition> p = disk->partition(i))
      if (p->entry().type == 0xEE) return true;
  return false;
}

bool TarvikApp::convertVolumeW32(u32 device, i32 partition, u32* disk, u32* diskPartition) {
  (void)device;
  (void)partition;
  (void)disk;
  (void)diskPartition;
  return false;
}

bool TarvikApp::volumeInPartitionW32(u32 device) {
  (void)device;
  return false;
}

void TarvikApp::lockVolumesW32(bool sources, bool targets) {
  lockSources = sources;
  lockTargets = targets;
  StdIO::stdOutPrinter()->print("lockVolumesW32: the host's volume locking is not built; no volume is locked")->newline();
  setupCopy();
}

void TarvikApp::updateDrivesW32() {
  if (!isW32Host()) return;
  StdIO::stdOutPrinter()->print("updateDrivesW32: the host's volume release is not built")->newline();
}
