// The NTFS read/write driver: files and folders on an NTFS volume through a handle-based
// interface. Build it with StorageWrapper::create over the partition's device, then
// NTFSFileSysImpl::create over that storage; use the file operations only after mount() gave true.
//
// One driver object is used by one thread at a time; it takes no locks and keeps no threads.
// Releasing the driver writes back every changed record and the cluster bitmap window.
//
// Names and the label are narrow text in the project code page (basekit/codepage.h; on the
// volume they are UTF-16); paths are absolute and '/'-separated. Lookups ignore case the way the volume's own $UpCase table folds it.
#pragma once
#include "basekit/basekit.h"
#include "svc/disk/blockdev.h"

// Where the data of one transfer lies: kind 1 is plain memory at data + offset.
struct IoBuffer {
  u32 kind = 1;
  u32 offset = 0;
  void* data = nullptr;
  u32 reserved[3] = {0, 0, 0};
};

// The 12-byte answer of Storage::setMemory (always zero).
struct StorageMemoryInfo {
  u32 words[3] = {0, 0, 0};
};

// Block storage under the driver. Counts are blocks; results are the blocks moved.
class Storage : public virtual RefCount {
 public:
  virtual u32 getBlockSize() = 0;
  virtual u64 getBlockCount() = 0;
  virtual StorageMemoryInfo setMemory(const Ref<PMem>& mem) = 0;
  virtual void clearMemory() = 0;
  virtual u32 read(u64 block, u32 count, IoBuffer buffer, i32 extra) = 0;
  virtual u32 write(u64 block, u32 count, IoBuffer buffer, i32 extra) = 0;
  // False when every write is answered with 0 blocks (a read-only mount).
  virtual bool isWritable() = 0;
};

// Storage over a BlockDev. Without writable every write answers 0 and never reaches the device.
class StorageWrapper : public Object, public virtual Storage {
 public:
  // Null (and a WARNING line) for a null device.
  [[nodiscard]] static Ref<Storage> create(const Ref<BlockDev>& device, bool writable);
  u32 getBlockSize() override;
  u64 getBlockCount() override;
  StorageMemoryInfo setMemory(const Ref<PMem>& mem) override;
  void clearMemory() override;
  u32 read(u64 block, u32 count, IoBuffer buffer, i32 extra) override;
  u32 write(u64 block, u32 count, IoBuffer buffer, i32 extra) override;
  bool isWritable() override { return writable_; }

 private:
  StorageWrapper() = default;
  bool writable_ = false;
  Ref<BlockDev> device_;
};

// One listed entry (a snapshot made when it was asked for).
class NTFSDirEntry : public virtual RefCount {
 public:
  virtual u64 getSize() = 0;
  virtual u64 getTime2() = 0;  // access, packed DateTime
  virtual u64 getTime3() = 0;  // creation
  virtual u64 getTime1() = 0;  // modification
  virtual Ref<String> getName() = 0;
  virtual u32 getKind() = 0;   // 1 directory, 2 file
  // The raw NTFS times (100 ns since 1601-01-01 UTC).
  virtual u64 getNtfsModificationTime() = 0;
};

// The runs of a file's unnamed data stream, in byte units. All ones past the runs.
class NTFSExtentIterator : public virtual RefCount {
 public:
  virtual u64 getFileOffset() = 0;
  virtual u64 getDiskOffset() = 0;  // from the volume's start
  virtual u64 getLength() = 0;
  virtual bool isSparse() = 0;
  // kind 2 any run, 0 the next run with clusters, 1 the next run without; false past the end.
  virtual bool next(u32 kind) = 0;
  virtual void reset() = 0;
};

// Handles: 0 is failure, kVolumeHandle the volume, open entries from 101.
class NTFSFileSys : public virtual RefCount {
 public:
  static constexpr u32 kVolumeHandle = 0xF0F0F0F0u;
  static constexpr u32 kModeDirectory = 1, kModeFile = 2, kModeVolume = 7;

  virtual u32 open(const Ref<String>& path, u32 mode, bool exclusive) = 0;
  virtual u32 getType(u32 handle) = 0;
  // Volume handle: writes back every changed record and the bitmap; true only when all of it
  // reached the volume.
  virtual bool flush(u32 handle) = 0;
  virtual void close(u32 handle) = 0;
  virtual u64 getVolumeSize(u32 handle) = 0;
  // "system" (flag 0x4) and "hidden" (0x2): 0 done, 64 unknown name or failed, ~0 unknown handle.
  virtual u32 setAttribute(u32 handle, const Ref<String>& name, const void* value, u32 size) = 0;
  virtual u32 read(u32 handle, IoBuffer buffer, u64 position, u32 length) = 0;
  virtual u32 write(u32 handle, IoBuffer buffer, u64 position, u32 length) = 0;
  // Volume: bytes in use. File: the current data size. Directory: the size seen at open.
  virtual u64 getSize(u32 handle) = 0;
  // The size reached; 0 on failure (and for a successful shrink to 0 check getSize).
  virtual u64 setSize(u32 handle, u64 size) = 0;
  virtual bool remove(u32 dirHandle, const Ref<String>& name) = 0;
  virtual u32 lookup(u32 dirHandle, const Ref<String>& name) = 0;
  virtual bool create(u32 dirHandle, const Ref<String>& name, u32 kind) = 0;
  virtual bool rename(u32 targetDirHandle, const Ref<String>& newName, u32 itemHandle) = 0;
  virtual u64 getEntryCount(u32 dirHandle) = 0;
  virtual Ref<NTFSDirEntry> stat(u32 handle) = 0;
  virtual Ref<NTFSDirEntry> getEntry(u32 dirHandle, u64 index) = 0;
  virtual Ref<NTFSExtentIterator> getExtents(u32 fileHandle) = 0;
};

class NTFSVolume;
class NTFSHandleTable;

class NTFSFileSysImpl : public Object, public virtual NTFSFileSys {
 public:
  // Builds the driver and tries the mount at once; null only when memory runs out.
  [[nodiscard]] static Ref<NTFSFileSysImpl> create(const Ref<Storage>& storage);
  // True when every operation may be used. Refused: no or damaged volume, a volume marked
  // dirty, and on writable storage a hibernated or fast-started volume or one whose $LogFile
  // is not clean.
  [[nodiscard]] bool mount();
  bool isDirty();
  // True when the volume holds a hibernation image or an unclean $LogFile (mount refuses to write).
  bool isHibernatedOrUnclean();
  Ref<String> getLabel();
  u64 getSerial();

  u32 open(const Ref<String>& path, u32 mode, bool exclusive) override;
  u32 getType(u32 handle) override;
  bool flush(u32 handle) override;
  void close(u32 handle) override;
  u64 getVolumeSize(u32 handle) override;
  u32 setAttribute(u32 handle, const Ref<String>& name, const void* value, u32 size) override;
  u32 read(u32 handle, IoBuffer buffer, u64 position, u32 length) override;
  u32 write(u32 handle, IoBuffer buffer, u64 position, u32 length) override;
  u64 getSize(u32 handle) override;
  u64 setSize(u32 handle, u64 size) override;
  bool remove(u32 dirHandle, const Ref<String>& name) override;
  u32 lookup(u32 dirHandle, const Ref<String>& name) override;
  bool create(u32 dirHandle, const Ref<String>& name, u32 kind) override;
  bool rename(u32 targetDirHandle, const Ref<String>& newName, u32 itemHandle) override;
  u64 getEntryCount(u32 dirHandle) override;
  Ref<NTFSDirEntry> stat(u32 handle) override;
  Ref<NTFSDirEntry> getEntry(u32 dirHandle, u64 index) override;
  Ref<NTFSExtentIterator> getExtents(u32 fileHandle) override;

  ~NTFSFileSysImpl() override;

 private:
  NTFSFileSysImpl() = default;
  void buildVolume();
  Ref<Storage> storage_;
  bool mounted_ = false;
  Ref<NTFSHandleTable> handles_;
  Ref<NTFSVolume> volume_;
};
