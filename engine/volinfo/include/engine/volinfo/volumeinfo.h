// VolumeInfo: what a partition holds as a volume, as the interactive program shows it and the
// engine plans its images: file-system name, label, size and free space, whether files can be
// read and written there, the dirty mark, and the sector extents of files matching a pattern.
//
// A probe only reads: FAT and NTFS are mounted read-only and nothing is ever written to the
// device. Sizes and free space are in 512-byte sectors whatever the device's block size;
// extents are in the device's own blocks, counted from the start of the volume.
//
// A VolumeInfo holds its mounted file system (and so the device) until it is released. One
// thread at a time uses it.
#pragma once
#include "basekit/basekit.h"
#include "disk/containers.h"
#include "fs/core/blockrange.h"
#include "svc/disk/blockdev.h"

// The answer of readSupport and writeSupport.
enum VolumeSupport : u32 {
  kVolumeUsable = 0,
  kVolumeFatDirty = 1,    // a FAT volume marked dirty
  kVolumeNtfsDirty = 2,   // an NTFS volume marked dirty
  kVolumeNoAccess = 3,    // not FAT or NTFS, or no file system at all
};

class VolumeInfo : public virtual RefCount {
 public:
  // The extents of every file matching pattern: '/'-separated components, each matched without
  // regard to case, '*' standing for any run of characters; a matching directory gives the extents of all it
  // holds. An empty list when nothing matches. Null on failure, with *error (when not null)
  // 1 for a path that is neither a listable directory nor a file, 3 when no extents are known.
  virtual Ref<TList<Extent>> findFiles(const Ref<String>& pattern, u32* error) = 0;
  virtual Ref<String> label() = 0;
  // In 512-byte sectors.
  virtual u64 size() = 0;
  virtual u64 freeSpace() = 0;
  virtual u32 readSupport() = 0;
  virtual u32 writeSupport() = 0;
  // "FAT16", "NTFS", "Ext4", ...; an empty text for an unrecognised volume.
  virtual Ref<String> fileSystemName() = 0;
  virtual bool isDirty() = 0;
  virtual bool fileExists(const Ref<String>& path) = 0;

  // Probes device on the caller's thread: NTFS, a dirty NTFS volume, FAT, then any file system
  // the probe recognises (the raw file system of an unknown one included). Null for a null device
  // or when nothing can be said.
  [[nodiscard]] static Ref<VolumeInfo> createFromDevice(const Ref<BlockDev>& device);
  // Sends the engine log to "lumora.log", then probes a read-only view of device on a thread of
  // its own and waits for it at most kProbeTimeoutMs. Null when the probe gives null or takes
  // longer (the probe then ends in the background and its answer is dropped).
  [[nodiscard]] static Ref<VolumeInfo> create(const Ref<BlockDev>& device);

  static constexpr u32 kProbeTimeoutMs = 15000;

 protected:
  ~VolumeInfo() override = default;
};
