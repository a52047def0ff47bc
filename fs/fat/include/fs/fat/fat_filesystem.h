// FATFileSystem: a mounted FAT12, FAT16 or FAT32 volume on a block device. As a FileSystem it
// answers size, free space, serial, label, resize limits and used sector ranges; as a FATFileSys
// it opens, creates, reads and writes files and directories by path.
//
// Ownership: the caller owns the volume through its Ref; the volume owns its FAT caches, data
// window and root directory. Files and directories handed out point back weakly and fail once the
// volume is gone. Threads: FAT access, allocation, chain walks and the data window are serialised
// by the volume's monitor; the AreaEnumerator state is one per volume (one sequence at a time).
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/fat/fat_cluster.h"
#include "fs/fat/fat_databuffer.h"
#include "fs/fat/fat_geometry.h"
#include "fs/fat/fat_iface.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_weak.h"

class FATFile;
class FATDirBase;

// Mode bits of openFile/openDir.
enum FATOpenMode : u32 { kFatWritable = 0x02, kFatCreate = 0x08 };

class FATFileSys : public virtual RefCount {
 public:
  virtual Ref<FATFile> openFile(const Ref<String>& path, u32 mode) = 0;
  // Writes the data window and every FAT copy back; false when something stayed unwritten.
  virtual bool sync() = 0;
  virtual Ref<FATDirBase> openDir(const Ref<String>& path, u32 mode) = 0;
  virtual bool isDirty() = 0;
};

class FATFileSystem : public Object,
                      public virtual FileSystem,
                      public virtual AreaEnumerator,
                      public virtual FATFileSys {
 public:
  // The registry's recogniser: looks only at the bytes given.
  static bool recognize(const u8* boot, u32 length, FileSystemInfo* info);
  // Mounts the volume on dev; null when dev holds no FAT volume this code can trust. A read-only
  // volume never writes to dev (no FSInfo update, no FAT or data write); a writable one writes
  // nothing until something is changed.
  [[nodiscard]] static Ref<FATFileSystem> mount(const Ref<BlockDev>& dev, bool readOnly = false);
  // The registry's open and probe function: a writable mount seen as a FileSystem. It writes
  // nothing unless one of the changing operations (resize, setSerial, clearBadBlocks, file
  // writes) is called, so probing a copy source leaves it untouched.
  static Ref<FileSystem> open(const Ref<BlockDev>& dev);

  // FileSystem
  bool clearBadBlocks() override;
  u64 getTotalBlocks() override { return geo_.totalSectors; }
  u64 getFreeBlocks() override;
  u32 getSerialSize() override { return 4; }
  bool getSerial(void* buffer, u32 size) override;
  bool setSerial(const void* buffer, u32 size) override;
  bool getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) override;
  bool resize(u64 newTotalBlocks, u32* done, u32* total) override;
  i32 getType() override { return geo_.type; }
  Ref<String> getLabel() override;

  // AreaEnumerator
  bool next(BlockRange& range) override;
  void reset(bool usedOnly) override;
  u32 getMaxGap() override { return maxGap_; }
  void setMaxGap(u32 gap) override { maxGap_ = gap; }
  u64 getResizeShift(u64 newTotal) override;

  // FATFileSys
  Ref<FATFile> openFile(const Ref<String>& path, u32 mode) override;
  bool sync() override;
  Ref<FATDirBase> openDir(const Ref<String>& path, u32 mode) override;
  bool isDirty() override;

  // Writes heads, sectors per track and hidden sectors into the boot sector.
  bool setGeometry(u32 heads, u32 sectorsPerTrack, u32 hiddenSectors);

  // ---- Used by the directory and file classes of this volume ----
  Mon& mon() { return *mon_; }
  const FatGeometry& geometry() const { return geo_; }
  bool readOnly() const { return readOnly_; }
  // Entry values by kind: 0 free, 1 end of chain (the value this code writes), 2 bad, 3 mask.
  u32 entryValue(u32 kind) const;
  // True for a value that links to another cluster of this volume.
  bool isLink(u32 v) const { return v >= 2 && v <= geo_.clusterCount + 1; }
  // FAT entry n of copy 0; an unreadable or out-of-range entry reads as end of chain, so that
  // nothing is ever taken as free or followed by mistake.
  u32 getEntry(u32 n);
  // Writes entry n into every copy; false for n outside the clusters, a read-only volume, or a
  // copy that could not be reached.
  bool setEntry(u32 n, u32 value);
  // Allocates up to count clusters linked after previous (0: a new chain). Answers the runs
  // actually linked, fewer than asked when the volume is full ("Drive full :P"): they stay part of
  // the chain, ended properly, so that nothing is lost. Empty when previous does not end a chain.
  ClusterExtentVector allocateClusters(u32 count, u32 previous);
  // Frees every cluster of runs; newLast >= 2 becomes the chain's end.
  bool freeClusters(const ClusterExtentVector& runs, u32 newLast);
  // The runs of the chain at first; cut where a link leaves the volume, empty for a cycle.
  ClusterExtentVector walkChain(u32 first);
  u32 readCluster(void* buf, u32 cluster, u32 offset, u32 bytes);
  u32 writeCluster(const void* buf, u32 cluster, u32 offset, u32 bytes);
  // Raw transfers of directory bytes in the fixed root region (through the data window).
  u32 readBytes(u64 sector, u32 offset, void* buf, u32 bytes);
  u32 writeBytes(u64 sector, u32 offset, const void* buf, u32 bytes);
  Ref<FATDirBase> rootDir() { return root_; }
  // FAT date and time stamps from the clock.
  static u16 fatDate();
  static u16 fatTime();

  ~FATFileSystem() override;

 protected:
  FATFileSystem() = default;
  virtual u32 getEntryLocked(u32 n) = 0;
  virtual bool setEntryLocked(u32 n, u32 value) = 0;
  virtual u32 serialOffset() const = 0;
  virtual u32 minClusters() const = 0;

  // Calls put with entry byte offset off inside each FAT copy, marking the copies changed; false
  // when a copy could not be reached.
  template <class F>
  bool forEachCopyLocked(u64 off, F&& put);
  bool init(const Ref<BlockDev>& dev, const FatGeometry& g, bool readOnly);
  // Before the first change of a FAT32 volume the FSInfo hint is marked unknown on disk.
  void noteChangeLocked();
  bool writeFsInfoLocked(u32 freeCount, u32 nextFree);
  bool flushLocked();
  bool readBoot(std::vector<u8>& boot);
  bool writeBoot(const std::vector<u8>& boot, u64 sector);
  // Resize parts.
  bool growFat16(u64 t, u32* done, u32* total);
  bool convertToFat32(u64 t, u32* done, u32* total);
  bool growFat32(u64 t, u32* done, u32* total);
  bool zeroFatTails(u64 newSpf, u32 oldClusters, u32 entryBytes, u32* done, u32* total);

  Ref<BlockDev> dev_;
  Ref<Mon> mon_;
  FatGeometry geo_;
  bool readOnly_ = true;
  u32 blockSize_ = 0;
  std::vector<Ref<FATTable>> tables_;
  Ref<FATDataBuffer> data_;
  Ref<FATDirBase> root_;
  u64 freeCache_ = ~0ull;
  u32 nextFree_ = ~0u;
  u32 maxGap_ = 32;
  bool changed_ = false;
  // FAT32 FSInfo sector (0: none usable).
  u32 fsInfoSector_ = 0;
  // Enumerator state.
  u32 pos_ = 0;
  u32 lastPos_ = 0;  // position of the range returned last (0: none yet)
  u32 cur_ = 2;
  bool usedOnly_ = true;
  // Open-object table: normalised full path -> the live file object.
  std::unordered_map<std::string, std::unique_ptr<FatWeak<FATFile>>> open_;
  friend class FATFile;
  void forgetOpen(const std::string& key, FATFile* f);
  Ref<FATFile> openPathLocked(const Ref<String>& path, u32 mode, bool wantDir, bool create);
};

class FAT12FileSystem : public FATFileSystem {
 protected:
  u32 getEntryLocked(u32 n) override;
  bool setEntryLocked(u32 n, u32 value) override;
  u32 serialOffset() const override { return 0x27; }
  u32 minClusters() const override { return 2; }
  friend class FATFileSystem;
};

class FAT16FileSystem : public FATFileSystem {
 protected:
  u32 getEntryLocked(u32 n) override;
  bool setEntryLocked(u32 n, u32 value) override;
  u32 serialOffset() const override { return 0x27; }
  u32 minClusters() const override { return 4086; }
  friend class FATFileSystem;
};

class FAT32FileSystem : public FATFileSystem {
 public:
  // Writes an empty FAT32 volume onto dev. Refused (false, nothing written) for devices whose
  // block size is not 512, volumes too small for FAT32, or FAT16-sized ones without forceFat32.
  static bool format(const Ref<BlockDev>& dev, const Ref<String>& label, bool forceFat32,
                     u32 maximumSectors);

 protected:
  u32 getEntryLocked(u32 n) override;
  bool setEntryLocked(u32 n, u32 value) override;
  u32 serialOffset() const override { return 0x43; }
  u32 minClusters() const override { return 65526; }
  friend class FATFileSystem;
};
