// The classes behind VolumeInfo: one per kind of volume the probe can find, and the directory
// listings the pattern search walks.
#pragma once
#include "engine/volinfo/volumeinfo.h"
#include "fs/core/filesystem.h"
#include "fs/fat/fat_dir.h"
#include "fs/fat/fat_file.h"
#include "fs/fat/fat_filesystem.h"
#include "ntfs/driver/ntfs_driver.h"

// The names in one directory, in listing order.
class DirNameList : public virtual RefCount {
 public:
  // Null past the last entry.
  virtual Ref<String> nameAt(u32 index) = 0;

 protected:
  ~DirNameList() override = default;
};

// The pattern search over addExtents and listDirectory; isDirty answers false.
class VolumeInfoBase : public Object, public virtual VolumeInfo {
 public:
  Ref<TList<Extent>> findFiles(const Ref<String>& pattern, u32* error) override;
  bool isDirty() override { return false; }

  // Appends the extents of the file, or of everything under the directory, at path; 0 on
  // success, 1 when path is neither, 3 when no extents are known.
  virtual u32 addExtents(const Ref<String>& path, const Ref<TList<Extent>>& list) = 0;
  // Null when path is no directory.
  virtual Ref<DirNameList> listDirectory(const Ref<String>& path) = 0;

  // Directory levels below a matched directory that addExtents descends; a damaged volume may
  // link a directory into itself.
  static constexpr u32 kMaxDepth = 64;
  // Extents one search may collect.
  static constexpr u32 kMaxExtents = 1u << 22;

 protected:
  // Appends e; false (and a log line) when the list is full or memory runs out.
  static bool appendExtent(const Ref<TList<Extent>>& list, const Extent& e);

 private:
  u32 searchFiles(const Ref<TList<Ref<String>>>& parts, u32 depth, const Ref<String>& path,
                  const Ref<TList<Extent>>& list);
};

// Any volume FileSystem::detect recognises, or the raw file system of an unknown one. Files
// cannot be reached: every search fails.
class VolumeInfoProbed : public VolumeInfoBase {
 public:
  VolumeInfoProbed(const Ref<FileSystem>& fs, u32 blockSize) : fs_(fs), blockSize_(blockSize) {}

  Ref<String> label() override;
  u64 size() override;
  u64 freeSpace() override;
  u32 readSupport() override { return kVolumeNoAccess; }
  u32 writeSupport() override { return kVolumeNoAccess; }
  Ref<String> fileSystemName() override;
  bool fileExists(const Ref<String>&) override { return false; }
  u32 addExtents(const Ref<String>&, const Ref<TList<Extent>>&) override { return 3; }
  Ref<DirNameList> listDirectory(const Ref<String>&) override { return nullptr; }

 protected:
  // Device blocks in 512-byte sectors.
  u64 toSectors(u64 blocks) const;

  const Ref<FileSystem> fs_;
  const u32 blockSize_;
};

// A FAT volume mounted read-only.
class VolumeInfoFat : public VolumeInfoProbed {
 public:
  VolumeInfoFat(const Ref<FATFileSystem>& fat, u32 blockSize)
      : VolumeInfoProbed(Ref<FileSystem>(fat), blockSize), fat_(fat) {}

  u32 readSupport() override { return kVolumeUsable; }
  u32 writeSupport() override { return isDirty() ? kVolumeFatDirty : kVolumeUsable; }
  bool isDirty() override { return fat_->isDirty(); }
  u32 addExtents(const Ref<String>& path, const Ref<TList<Extent>>& list) override;
  Ref<DirNameList> listDirectory(const Ref<String>& path) override;

 private:
  u32 addExtentsAt(const Ref<String>& path, const Ref<TList<Extent>>& list, u32 depth);

  const Ref<FATFileSystem> fat_;
};

// An NTFS volume the driver mounted read-only.
class VolumeInfoNtfs : public VolumeInfoBase {
 public:
  // Null when the volume handle gives no size or the sector size is 0.
  static Ref<VolumeInfoNtfs> create(const Ref<NTFSFileSysImpl>& ntfs, u32 sectorSize);

  Ref<String> label() override;
  u64 size() override { return volumeBytes_ / 512; }
  u64 freeSpace() override;
  u32 readSupport() override { return kVolumeUsable; }
  u32 writeSupport() override { return kVolumeUsable; }
  Ref<String> fileSystemName() override { return S("NTFS"); }
  bool fileExists(const Ref<String>& path) override;
  u32 addExtents(const Ref<String>& path, const Ref<TList<Extent>>& list) override;
  Ref<DirNameList> listDirectory(const Ref<String>& path) override;

  VolumeInfoNtfs(const Ref<NTFSFileSysImpl>& ntfs, u32 sectorSize, u64 volumeBytes)
      : ntfs_(ntfs), sectorSize_(sectorSize), volumeBytes_(volumeBytes) {}

 private:
  u32 addExtentsAt(const Ref<String>& path, const Ref<TList<Extent>>& list, u32 depth);

  const Ref<NTFSFileSysImpl> ntfs_;
  const u32 sectorSize_;
  const u64 volumeBytes_;
};

// An NTFS volume the driver would not mount because it is marked dirty.
class VolumeInfoDirtyNtfs : public Object, public virtual VolumeInfo {
 public:
  explicit VolumeInfoDirtyNtfs(const Ref<String>& name) : name_(name) {}

  Ref<TList<Extent>> findFiles(const Ref<String>&, u32*) override { return nullptr; }
  Ref<String> label() override { return S(""); }
  u64 size() override { return 0; }
  u64 freeSpace() override { return 0; }
  u32 readSupport() override { return kVolumeNtfsDirty; }
  u32 writeSupport() override { return kVolumeNtfsDirty; }
  Ref<String> fileSystemName() override { return name_; }
  bool isDirty() override { return true; }
  bool fileExists(const Ref<String>&) override { return false; }

 private:
  const Ref<String> name_;
};

class FatDirNameList : public Object, public virtual DirNameList {
 public:
  explicit FatDirNameList(const Ref<FATDirBase>& dir) : dir_(dir) {}
  Ref<String> nameAt(u32 index) override;

 private:
  const Ref<FATDirBase> dir_;
};

// Holds an open directory handle of the driver; closes it when released.
class NtfsDirNameList : public Object, public virtual DirNameList {
 public:
  NtfsDirNameList(const Ref<NTFSFileSysImpl>& ntfs, u32 handle) : ntfs_(ntfs), handle_(handle) {}
  ~NtfsDirNameList() override { ntfs_->close(handle_); }
  Ref<String> nameAt(u32 index) override;

 private:
  const Ref<NTFSFileSysImpl> ntfs_;
  const u32 handle_;
};
