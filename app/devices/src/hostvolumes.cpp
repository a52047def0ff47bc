/*
 * Finds the partition behind a host volume by comparing block numbers, and brackets a copy with
 * volume locks. Locking, dismounting and unlocking reach their volumes through forTargetVolumes
 * and forSourceVolumes, which turn a physical disk into the volumes lying on it. The VolumeLocking
 * job carries all state between the steps: lockVolumes writes the failed letters and perhaps a new
 * srcDisk into it, and the release functions walk the same job again. Targets are kept as
 * device-list indexes and looked up at each step, so the list has to keep its order from lock to
 * release.
 */
#include "app/devices/hostvolumes.h"

#include "app/devices/devicemanager.h"
#include "app/devices/vss.h"
#include "app/host.h"
#include "disk/partition.h"
#include "svc/hostdiskmgr/admin.h"
#include "textio/stdio.h"

namespace {
Ref<CharPrinter> out() { return StdIO::stdOutPrinter(); }

constexpr u32 kKindDisk = 1, kKindPartition = 2, kKindImage = 3;
constexpr u32 kNoLetter = 0xFFFFFFFFu;

void trace(u32 line) { out()->print(".\\sat : ")->print(line)->newline(); }

// A number past 25 becomes '?', so a failed volume without a letter still lengthens the failure
// string, which is what lockVolumes tests.
char letterChar(u32 driveNumber) { return driveNumber < 26 ? static_cast<char>('A' + driveNumber) : '?'; }

Ref<String> withLetter(const Ref<String>& letters, u32 driveNumber) {
  char t[2] = {letterChar(driveNumber), 0};
  return (letters ? letters : S(""))->append(t);
}

Ref<W32VolumeLocations> locationOf(const Ref<Disk>& volume) {
  return makeRef<W32BlockDevAdmin2>()->location(volume->deviceName());
}

void logKind(const Ref<Disk>& d) { out()->print("type = ")->print(d->isLogical() ? "logical" : "physical")->newline(); }

// Every (volume, place) where a host volume lies on the physical disk, for the volumes that the
// letter admits (all of them when every is set or the letter is none); a volume that lies twice
// on the disk comes twice. examined sees each host volume before the letter is asked.
template <class F, class E>
void forDependentVolumes(const Ref<Disk>& disk, bool every, u32 letter, F&& f, E&& examined) {
  for (u32 i = 0; i < DeviceManager::getVolumeCountW32(); ++i) {
    Ref<Disk> v = DeviceManager::getVolumeW32(i);
    if (!v) continue;
    examined(v);
    // With every set the letter is ignored, so a whole-disk copy takes all volumes on the disk. A
    // partition copy with letter 2 takes only the volume whose drive number is 2.
    if (!(every || letter == kNoLetter || v->driveNumber() == letter)) continue;
    for (u32 k = 0; k < v->physicalDiskCount(); ++k)
      if (v->physicalDiskNumber(k) == disk->driveNumber()) f(v);
  }
}

template <class F>
void forDependentVolumes(const Ref<Disk>& disk, bool every, u32 letter, F&& f) {
  forDependentVolumes(disk, every, letter, f, [](const Ref<Disk>&) {});
}

// Any negative letter means none, which forDependentVolumes treats as no restriction.
u32 letterOf(i32 letter) { return letter < 0 ? kNoLetter : static_cast<u32>(letter); }

Ref<Disk> targetAt(const VolumeLocking& job, u32 i) { return DeviceManager::getDevice(job.dstDevices.at(i)); }

// The letter array may be shorter than the device array; a target without an entry counts as
// having no letter, so all volumes on its disk are taken.
u32 targetLetter(const VolumeLocking& job, u32 i) {
  return i < job.dstDriveLetters.count() ? job.dstDriveLetters.at(i) : kNoLetter;
}

// Each target volume: the target itself when it is a volume, else the volumes on it.
template <class F>
void forTargetVolumes(const VolumeLocking& job, F&& f) {
  for (u32 i = 0; i < job.dstDevices.count(); ++i) {
    Ref<Disk> d = targetAt(job, i);
    if (!d) continue;
    // A target that is itself a volume is taken directly, whatever its kind or letter say.
    if (d->isLogical()) f(d);
    else forDependentVolumes(d, job.dstKind == kKindDisk, targetLetter(job, i), f);
  }
}

template <class F>
void forSourceVolumes(const VolumeLocking& job, F&& f) {
  const Ref<Disk>& s = job.srcDisk;
  if (!s) return;
  if (s->isLogical()) f(s);
  else forDependentVolumes(s, job.srcKind == kKindDisk, letterOf(job.srcDriveLetter), f);
}

// Locks the volume; true when it is locked.
bool lockOne(const Ref<Disk>& v) {
  // The outcome is read back from the volume, since the result of lock() is not looked at here.
  v->lock();
  return v->isLocked();
}

// Goes on after a failure so that the user sees all the letters at once: if D and F fail, the
// string ends as "DF". Volumes that did lock stay locked until unlockVolumes.
void writePhase(VolumeLocking& job) {
  out()->print("make write lock for destination drives")->newline();
  job.failedWriteLocks = S("");
  forTargetVolumes(job, [&](const Ref<Disk>& v) {
    out()->print("Lock Volume = ")->print(letterChar(v->driveNumber()))->newline();
    if (lockOne(v)) return;
    job.failedWriteLocks = withLetter(job.failedWriteLocks, v->driveNumber());
    out()->print("Write Lock failed")->newline();
  });
}

// Changes the job only when there is a shadow device; on null the source stays as it was and the
// caller can try its next way.
bool useShadow(VolumeLocking& job, const Ref<Disk>& shadow) {
  if (!shadow) return false;
  job.srcDisk = shadow;
  job.shadowSource = true;
  return true;
}

// The read locks of the volumes on a physical source disk; true when all held.
bool lockDependents(VolumeLocking& job, const Ref<Disk>& s, bool traceChecks) {
  // One failure does not end the walk: the remaining volumes are still tried, and those that lock
  // stay held. That keeps the set small that a following VssDisk::create has to shadow.
  bool all = true;
  auto lock = [&](const Ref<Disk>& v) {
    bool locked = lockOne(v);
    out()->print("dep Volume letter = ")->print(letterChar(v->driveNumber()))->newline();
    out()->print("dep Volume locked = ")->print(locked)->newline();
    if (locked) return;
    all = false;
    job.failedReadLocks = withLetter(job.failedReadLocks, v->driveNumber());
  };
  auto examined = [&](const Ref<Disk>& v) {
    if (!traceChecks) return;
    out()->print("log disk check = ")->hex()->print(v->driveNumber())->newline();
    out()->print("srcPartitionAsLetter = ")->hex()->print(job.srcDriveLetter)->newline();
  };
  forDependentVolumes(s, job.srcKind == kKindDisk, letterOf(job.srcDriveLetter), lock, examined);
  return all;
}

// Leaves failedReadLocks empty when the source can be read, either locked or through a shadow
// device now in job.srcDisk. Otherwise it names the volumes that could not be locked.
void readPhase(VolumeLocking& job, const Ref<Disk>& s) {
  out()->print("make read lock for source drives")->newline();
  job.failedReadLocks = S("");
  // shadowFirst has no effect unless shadow copies are allowed at all.
  bool first = job.shadowFirst && job.shadowAllowed;
  if (s->isLogical()) {
    // For a volume the shadow copy is tried once, either before the lock or after it failed. With
    // first set, a failed shadow copy leaves the lock as the last resort.
    if (first && useShadow(job, VssVolume::create(s))) return;
    if (lockOne(s)) return;
    if (!first && job.shadowAllowed && useShadow(job, VssVolume::create(s))) return;
    job.failedReadLocks = withLetter(job.failedReadLocks, s->driveNumber());
    return;
  }
  trace(3632);
  // Narrows the shadow set to one letter only when a single partition is copied; -1 asks for every
  // volume on the disk that is not locked.
  i32 only = job.srcKind == kKindPartition && job.srcPartition != -1 ? job.srcDriveLetter : -1;
  // Before any lock of this phase, this attempt has to shadow all the volumes in question. If it
  // fails, the locks below may leave fewer to shadow, which is why a second attempt follows even
  // when first is set.
  if (first && useShadow(job, VssDisk::create(s, only))) return;
  if (lockDependents(job, s, !first)) return;
  // The volumes that did lock are read live; those that did not come from shadow copies.
  if ((first || job.shadowAllowed) && useShadow(job, VssDisk::create(s, only))) job.failedReadLocks = S("");
}
}  // namespace

// The loop condition tests the disk as well, so a null disk answers false.
bool hasGptProtectiveEntry(const Ref<Disk>& disk) {
  for (u32 i = 0; disk && i < disk->partitionCount(); ++i)
    if (Ref<Partition> p = disk->partition(i))
      if (p->entry().type == 0xEE) return true;
  return false;
}

// Each test narrows the case until one extent on one listed disk is left, and the outputs are
// written only on a match. For an extent starting at block 2048 on a disk whose partitions start
// at 63 and 2048, diskPartition becomes 1.
bool convertVolumeW32(u32 device, i32 partition, u32* disk, u32* diskPartition) {
  trace(2656);
  if (!isW32Host() || partition != -1) return false;
  trace(2659);
  Ref<Disk> v = DeviceManager::getDevice(device);
  if (!v) return false;
  logKind(v);
  if (!v->isLogical()) return false;
  trace(2662);
  if (v->isDynamic()) return false;
  trace(2667);
  if (hasGptProtectiveEntry(v)) return false;
  trace(2671);
  if (v->physicalDiskCount() != 1) return false;
  trace(2674);
  Ref<Disk> phys = v->physicalDisk();
  // indexOf compares object identity, so the disk has to be the very entry of the device list; an
  // equal disk opened separately gives -1.
  i32 physIndex = phys ? DeviceManager::indexOf(phys) : -1;
  if (physIndex < 0) return false;
  trace(2678);
  Ref<W32VolumeLocations> l = locationOf(v);
  if (!l) return false;
  trace(2683);
  // Being on one disk is not enough: a volume can have several extents there, and then no single
  // partition start describes it.
  if (l->count() != 1 || !l->get(0)) return false;
  trace(2686);
  u64 first = l->get(0)->firstBlock;
  if (first == 0) return false;
  trace(2692);
  for (u32 i = 0; i < phys->partitionCount(); ++i) {
    trace(2696);
    Ref<Partition> p = phys->partition(i);
    // The start sector is widened to 64 bits before comparing, so an extent beyond the 32-bit
    // range cannot match by truncation. The first matching entry wins.
    if (!p || u64{p->entry().startSector()} != first) continue;
    trace(2700);
    *disk = static_cast<u32>(physIndex);
    *diskPartition = i;
    return true;
  }
  return false;
}

bool volumeInPartitionW32(u32 device) {
  trace(2785);
  if (!isW32Host()) return false;
  trace(2788);
  Ref<Disk> v = DeviceManager::getDevice(device);
  if (!v) return false;
  logKind(v);
  if (!v->isLogical()) return false;
  trace(2793);
  Ref<W32VolumeLocations> l = locationOf(v);
  if (!l) return false;
  trace(2797);
  if (l->count() == 0) return false;
  trace(2800);
  // Several extents settle the answer without looking at where they start. With one extent the
  // start decides: block 2048 gives true, block 0 false.
  if (l->count() > 1) return true;
  trace(2804);
  if (!l->get(0) || l->get(0)->firstBlock == 0) return false;
  trace(2809);
  trace(2815);
  return true;
}

namespace HostVolumes {

// The loop does not ask which disk a volume lies on, so a lettered FAT32 volume on another disk is
// enough for true.
bool fat32ShadowFirst(u32 srcKind, const Ref<Disk>& srcDisk) {
  if (!isW32Host() || srcKind != kKindDisk || !srcDisk || !srcDisk->hasLetteredVolume()) return false;
  for (u32 i = 0; i < DeviceManager::getVolumeCountW32(); ++i) {
    Ref<Disk> v = DeviceManager::getVolumeW32(i);
    if (v && v->hasDriveLetter() && v->fileSystemName()->equals("FAT32")) return true;
  }
  return false;
}

void lockVolumes(VolumeLocking& job) {
  // Image files are never locked.
  if (job.dstKind == kKindImage) job.lockTargets = false;
  if (job.srcKind == kKindImage) job.lockSources = false;
  trace(3458);
  out()->print("srcPartitionAsLetter = ")->hex()->print(job.srcDriveLetter)->newline();
  // Keeps the original source alive and at hand, because readPhase may replace job.srcDisk while
  // it still works with this one.
  Ref<Disk> s = job.srcDisk;
  if (job.lockTargets) {
    writePhase(job);
    // If D locks and E does not, the string is "E" and the job ends here with targetsLocked still
    // false although D is held; unlockVolumes therefore does not go by that flag.
    if (job.failedWriteLocks->length() != 0) {
      job.locksOk = false;
      return;
    }
    job.targetsLocked = true;
  }
  if (job.lockSources && s) {
    readPhase(job, s);
    if (job.failedReadLocks->length() != 0) {
      job.locksOk = false;
      return;
    }
    // Also set when the source is read through a shadow copy, where shadowSource tells the
    // difference. A null source skips this block and does not prevent locksOk.
    job.sourcesLocked = true;
  }
  job.locksOk = true;
}

void releaseVolumes(const VolumeLocking& job) {
  bool targets = job.dstKind != kKindImage;
  if (isW32Host() && targets) {
    for (u32 i = 0; i < job.dstDevices.count(); ++i) {
      Ref<Disk> d = targetAt(job, i);
      if (!d) continue;
      out()->print("Disk Update for win drive ")->hex()->print(d->driveNumber())->newline();
      // A failed write is only reported; the release goes on, since the volumes still have to be
      // unlocked.
      if (!d->commitSectorZero()) out()->print("sector 0 of the target was not written")->newline();
      // Comes after sector 0 is written, so that the host reads the new partition table and not
      // the held-back state.
      d->update();
    }
  }
  if (targets)
    forTargetVolumes(job, [](const Ref<Disk>& v) {
      v->dismount();
      out()->print("DISMOUNT for win log drive ")->hex()->print(v->driveNumber())->newline();
    });
  // Unlocking follows the dismount, so the volumes are still held while they are dismounted.
  unlockVolumes(job);
  if (!targets) return;
  // Physical targets are updated again now that their volumes are dismounted and unlocked; targets
  // that are volumes are left out of this second pass.
  for (u32 i = 0; i < job.dstDevices.count(); ++i) {
    Ref<Disk> d = targetAt(job, i);
    if (!d || d->isLogical()) continue;
    out()->print("UPDATE for win log drive ")->hex()->print(d->driveNumber())->newline();
    d->update();
  }
}

// Asks every volume to unlock without checking whether its lock succeeded, which makes it usable
// after a partly failed lockVolumes as well as after a copy.
void unlockVolumes(const VolumeLocking& job) {
  auto unlock = [](const Ref<Disk>& v) {
    v->unlock();
    out()->print("UNLOCK for win log drive ")->hex()->print(v->driveNumber())->newline();
  };
  if (job.srcKind != kKindImage) forSourceVolumes(job, unlock);
  if (job.dstKind != kKindImage) forTargetVolumes(job, unlock);
}

}  // namespace HostVolumes
