// lib.shadowcopy: volume shadow copies of the Windows host.
//
// VolumeSnapshotSet::create makes one shadow copy of each volume in the list, all at one instant;
// each volume is named by its path, a drive letter followed by ":\" ("C:\"). While the set lives,
// reading a shadow copy's host path (shadowPath, a device path that hostdisk can publish) gives
// the volume as it was at that instant, however the live volume changes meanwhile; releasing the
// last reference to the set releases the shadow copies. On the emulated host these are the
// copy-on-write snapshots of w32/host.h, which see every write made through the host's drives and
// volumes; a volume that Linux has mounted is refused.
//
// create answers null when not hosted, for an empty list or a path that is not a drive letter and
// ":\", when a volume does not exist or cannot be shadowed; the error record, when given, then
// tells why: code (an HRESULT: kSnapshotInvalidArgument, kSnapshotNoVolume, kSnapshotNotSupported
// or kSnapshotFailed), message, volume (the index of the path at fault in the list),
// systemError (the host's error code), path (the path at fault).
#pragma once
#include "basekit/basekit.h"
#include "disk/containers.h"

inline constexpr u32 kSnapshotInvalidArgument = 0x80070057u;
inline constexpr u32 kSnapshotNoVolume = 0x80042308u;
inline constexpr u32 kSnapshotNotSupported = 0x8004230Cu;
inline constexpr u32 kSnapshotFailed = 0x80042301u;

class VolumeSnapshotSetError : public Object {
 public:
  u32 code = 0;
  Ref<String> message;
  u32 volume = 0;
  u32 systemError = 0;
  u32 reserved = 0;
  Ref<String> path;
};

class VolumeSnapshotSetImpl;

class VolumeSnapshotSet : public Object {
 public:
  static Ref<VolumeSnapshotSet> create(const Ref<TList<Ref<String>>>& volumes,
                                       const Ref<VolumeSnapshotSetError>& error);
  // The host path of the shadow copy of a volume of the set (case of the letter ignored); null
  // for a path that is not in the set.
  virtual Ref<String> shadowPath(const Ref<String>& volumePath);
  ~VolumeSnapshotSet() override;

 private:
  VolumeSnapshotSet() = default;
  VolumeSnapshotSetImpl* impl_ = nullptr;
};
