// The host volumes of a copy hosted on Windows: a volume chosen whole resolved into the physical
// disk and partition that hold it, and the volumes locked around the copy (a target volume for
// writing, a source volume for reading, or read through shadow copies when it is in use) and
// released after it. The controller holds the choices and the results; these operations do the
// work on the device list. Natively nothing here is reached (the conversions answer false).
#pragma once
#include "disk/disk.h"

// "X:\" for drive-letter index 0 to 25 (A to Z); null for any other number.
Ref<String> w32VolumePath(u32 letter);

// True when an entry of the disk's partition list has partition type 0xEE (a GPT's protective
// entry).
bool hasGptProtectiveEntry(const Ref<Disk>& disk);
// Hosted, for a host volume chosen whole (partition -1) that lies in one partition of one
// listed physical disk: that disk's list index and the index of the partition whose start is the
// volume's one extent's first block. False (outputs untouched) otherwise: not hosted, a
// partition given, not a volume, dynamic, on a GPT disk, on several disks or a disk not listed,
// no or several extents, an extent at block 0, no partition starting there.
bool convertVolumeW32(u32 device, i32 partition, u32* disk, u32* diskPartition);
// Hosted: whether the host volume at that list index lies inside a partition (several extents,
// or one that does not start at block 0) rather than on a whole device. False when not hosted,
// not a volume, or no extents are known.
bool volumeInPartitionW32(u32 device);

// The volume locking of one copy: the controller fills in the request, runs lockVolumes on the
// locking job's thread and reads the results in the job's completion; releaseVolumes runs after
// the copy, unlockVolumes when the user gives up after a lock failure.
struct VolumeLocking {
  // Kinds of source and targets: 1 disk, 2 partition, 3 image file.
  u32 srcKind = 0, dstKind = 0;
  // The source device (replaced by a shadow-copy device when one is used), the source's
  // partition index (-1 whole device) and the drive-letter index of the volume it was chosen as
  // (-1 none).
  Ref<Disk> srcDisk;
  i32 srcPartition = -1;
  i32 srcDriveLetter = -1;
  // Per target: the list index, and the drive-letter index of the volume it was chosen as
  // (all ones for none).
  TArray<u32> dstDevices;
  TArray<u32> dstDriveLetters;
  bool lockSources = false, lockTargets = false;
  bool shadowAllowed = false;  // a source volume that cannot be locked may be read shadowed
  bool shadowFirst = false;    // try the shadow copy before the lock

  // Results.
  bool locksOk = false;
  Ref<String> failedWriteLocks;  // one letter per target volume whose lock failed
  Ref<String> failedReadLocks;   // one letter per source volume whose lock failed
  bool shadowSource = false;     // srcDisk is a shadow-copy device
  bool sourcesLocked = false, targetsLocked = false;
};

namespace HostVolumes {
// The FAT32 rule of the locking's start: hosted, for a disk source (srcKind 1) that holds a
// lettered volume, true when any lettered host volume has the file system "FAT32".
bool fat32ShadowFirst(u32 srcKind, const Ref<Disk>& srcDisk);
// The locking job's body: images are never locked (their flags are cleared first); then the
// target volumes for writing (a failure ends the job before any source is touched), then the
// source volumes for reading or through shadow copies. locksOk tells whether the copy may
// start; the failed letters name the volumes whose lock failed.
void lockVolumes(VolumeLocking& job);
// After the copy: the targets' held-back sector 0 written, the host asked to read the targets
// again, their volumes dismounted, every locked volume of source and targets unlocked.
void releaseVolumes(const VolumeLocking& job);
// After a lock failure the user gave up on: every volume of source and targets unlocked, nothing
// else done.
void unlockVolumes(const VolumeLocking& job);
}  // namespace HostVolumes
