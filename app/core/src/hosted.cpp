// The controller's steps that only a Windows host needs: the volume locking around a copy, the
// release after it, and the resolution of a host volume into its physical disk. The work on the
// host's volumes is the device manager's (app/devices/hostvolumes.h); here are the controller's
// choices it works on, its dialogs and its background job.
#include "app/core/options.h"
#include "app/core/ports.h"
#include "app/core/tarvikapp.h"
#include "app/host.h"
#include "disk/backgroundjob.h"
#include "lib/gui/core/app.h"
#include "textio/stdio.h"

bool TarvikApp::hasGptProtectiveEntry(const Ref<Disk>& disk) { return ::hasGptProtectiveEntry(disk); }

bool TarvikApp::convertVolumeW32(u32 device, i32 partition, u32* disk, u32* diskPartition) {
  return ::convertVolumeW32(device, partition, disk, diskPartition);
}

bool TarvikApp::volumeInPartitionW32(u32 device) { return ::volumeInPartitionW32(device); }

VolumeLocking TarvikApp::volumeLocking() {
  VolumeLocking job;
  job.srcKind = srcKind;
  job.dstKind = dstKind;
  job.srcDisk = srcDisk;
  job.srcPartition = srcPartition;
  job.srcDriveLetter = srcDriveLetter;
  job.dstDevices = dstDevices;
  job.dstDriveLetters = dstDriveLetters;
  job.lockSources = lockSources;
  job.lockTargets = lockTargets;
  job.shadowAllowed = shadowAllowed;
  job.shadowFirst = shadowFirst;
  return job;
}

void TarvikApp::takeLockResults(const VolumeLocking& job) {
  srcDisk = job.srcDisk;
  locksOk = job.locksOk;
  failedWriteLocks = job.failedWriteLocks ? job.failedWriteLocks : S("");
  failedReadLocks = job.failedReadLocks ? job.failedReadLocks : S("");
  shadowSource = job.shadowSource;
  sourcesLocked = sourcesLocked || job.sourcesLocked;
  targetsLocked = targetsLocked || job.targetsLocked;
}

void TarvikApp::lockVolumesW32(bool sources, bool targets) {
  if (dstKind == CopyKind::kImage) targets = false;
  if (srcKind == CopyKind::kImage) sources = false;
  lockWaitDialog = dialogs->openLockWaitDialog(windows->mainFrame());
  lockSources = sources;
  lockTargets = targets;
  shadowAllowed = wizard->getOption(CopyOption::kShadowCopyAllowed) != 0;
  shadowFirst = wizard->getOption(CopyOption::kShadowCopyFirst) != 0;
  if (!shadowFirst && HostVolumes::fat32ShadowFirst(srcKind, srcDisk)) shadowFirst = true;
  failedReadLocks = S("");
  failedWriteLocks = S("");
  shadowSource = false;
  if (BackgroundJob<TarvikApp>::start(Ref<TarvikApp>(this), &TarvikApp::lockVolumes, &TarvikApp::volumesLocked))
    return;
  // Without a thread of its own the locking runs here, as the job would have run it.
  StdIO::stdOutPrinter()->print("lockVolumesW32: no thread for the locking; it runs at once")->newline();
  lockVolumes();
  AppLock g;
  volumesLocked();
}

void TarvikApp::lockVolumes() {
  VolumeLocking job = volumeLocking();
  HostVolumes::lockVolumes(job);
  takeLockResults(job);
}

void TarvikApp::volumesLocked() {
  if (lockWaitDialog) lockWaitDialog->close();
  lockWaitDialog = nullptr;
  if (locksOk) {
    setupCopy();
  } else if (failedWriteLocks->length() != 0) {
    dialogs->openTargetLockFailedDialog(windows->mainFrame(), failedWriteLocks);
  } else if (failedReadLocks->length() != 0) {
    bool usedAreas = wizard->getOption(CopyOption::kUsedAreasOnly) != 0 && dstKind != CopyKind::kImage;
    dialogs->openSourceLockFailedDialog(windows->mainFrame(), failedReadLocks, usedAreas, srcKind, dstKind);
  }
}

void TarvikApp::updateDrivesW32() {
  if (!isW32Host()) return;
  HostVolumes::releaseVolumes(volumeLocking());
}

void TarvikApp::releaseVolumeLocks() {
  if (!isW32Host()) return;
  HostVolumes::unlockVolumes(volumeLocking());
}
