// The file-system interface of the copy engine, its default implementation, the raw file system
// for unrecognised partitions and the record that recognisers fill.
//
// fs_core depends on no file system. The probe (FileSystem::detect) and the table of recognisers
// (FileSystemRegistry, fs/probe/registry.h) are defined in fs_probe, which links every file
// system and names each of them: a program that probes links fs_probe and gets them all.
#pragma once
#include <vector>

#include "basekit/basekit.h"
#include "fs/core/blockrange.h"
#include "svc/disk/blockdev.h"

// A file system on a device. Every implementation is also the enumerator of the sector ranges
// the file system occupies (used areas after reset(true), the whole extent after reset(false)).
// Implementations derive from Object and virtually from this interface. Sizes are in device
// blocks (sectors). One thread at a time.
class FileSystem : public virtual AreaEnumerator {
 public:
  virtual bool clearBadBlocks() = 0;
  virtual u64 getTotalBlocks() = 0;
  virtual u64 getFreeBlocks() = 0;
  virtual u32 getSerialSize() = 0;
  virtual bool getSerial(void* buffer, u32 size) = 0;
  virtual bool setSerial(const void* buffer, u32 size) = 0;
  // Fills each non-null pointer with a size in blocks; true when the file system can be resized.
  virtual bool getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) = 0;
  // Resizes in place; done and total (each may be null) report progress while it runs.
  virtual bool resize(u64 newTotalBlocks, u32* done, u32* total) = 0;
  // A FileSystemType code, -1 for an unrecognised file system.
  virtual i32 getType() = 0;
  // The volume label, an empty String when there is none.
  virtual Ref<String> getLabel() = 0;

  // Probes FAT, NTFS and ext in that order and answers the first that opens; otherwise a
  // RawFileSystem over the whole device. Never null unless memory runs out or device is null.
  // Defined in fs_probe.
  [[nodiscard]] static Ref<FileSystem> detect(const Ref<BlockDev>& device);

 protected:
  ~FileSystem() override = default;
};

// Defaults for the operations a file system may not support.
class FileSystemBase : public Object, public virtual FileSystem {
 public:
  bool clearBadBlocks() override { return false; }
  u64 getFreeBlocks() override { return 0; }
  u32 getSerialSize() override { return 0; }
  bool getSerial(void*, u32) override { return false; }
  bool setSerial(const void*, u32) override { return false; }
  // Every limit equals the current size; not resizable.
  bool getResizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) override;
  bool resize(u64, u32*, u32*) override { return false; }
  Ref<String> getLabel() override;
};

// Stands for an unrecognised file system over the inclusive block range [first, last].
class RawFileSystem : public FileSystemBase {
 public:
  [[nodiscard]] static Ref<FileSystem> create(u64 first, u64 last);
  // Blocks 0 to the device's block count - 1; the device is not kept. Null for a null device or
  // one of 0 blocks.
  [[nodiscard]] static Ref<FileSystem> create(const Ref<BlockDev>& device);

  RawFileSystem(u64 first, u64 last) : first_(first), last_(last) {}

  u64 getTotalBlocks() override { return last_ - first_ + 1; }
  i32 getType() override { return -1; }

  // The whole range once after creation or reset; afterwards false with out set to no-range.
  bool next(BlockRange& out) override;
  void reset(bool usedOnly) override;
  u32 getMaxGap() override { return 0; }
  void setMaxGap(u32) override {}
  u64 getResizeShift(u64) override { return 0; }

 private:
  u64 first_;
  u64 last_;
  bool pending_ = true;
};

// What a recogniser reads from boot data.
struct FileSystemInfo {
  u32 type = 0;          // FileSystemType code
  u64 totalUnits = 0;    // allocation units (FAT: clusters; NTFS: sectors; ext: blocks)
  u64 freeUnits = 0;
  u32 unitSize = 0;      // bytes per unit
  Ref<String> label;
  std::vector<u8> serial;
};

// Looks only at the given bytes; true when they are this file system's boot data (info filled).
using FileSystemRecognizeFn = bool (*)(const u8* data, u32 length, FileSystemInfo* info);
// Null when the device does not hold this file system.
using FileSystemOpenFn = Ref<FileSystem> (*)(const Ref<BlockDev>& device);

// The file-system type codes with their names and MBR partition types.
class FileSystemType {
 public:
  enum : i32 {
    kUnknown = -1,
    kFAT12 = 0,
    kFAT16 = 1,
    kFAT32 = 2,
    kNTFS = 3,
    kExt2 = 4,
    kExt3 = 5,
    kExt4 = 6,
  };
  struct Row {
    i32 id;
    const char* name;
    u32 chsType;
    u32 lbaType;
  };
  // The LBA type when sectors >= 0x1000000, else the CHS type; 0 for a type without a row.
  static u32 partitionType(i32 type, u64 sectors);
  // The row's name; an empty String for a type without a row.
  static Ref<String> name(i32 type);
  // The table, ended by the row with id -1.
  static const Row* table();
};
