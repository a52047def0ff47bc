// Devices of this layer: disk-image files and Linux block devices, an in-memory device, and a
// fault-injecting wrapper for tests.
#pragma once
#include <map>
#include <vector>

#include "svc/disk/blockdev.h"

// A disk-image file or a Linux block device. The block size of an image file is 512 unless given
// (4096 for tests of large-sector disks); a block device answers its logical sector size. Null
// when the path does not open, is empty, or is shorter than one block. A trailing part of less
// than one block is not addressable.
class FileBlockDev : public BlockDevBase {
 public:
  static Ref<FileBlockDev> create(const Ref<String>& path, bool writable, u32 blockSize = 0);
  u32 blockSize() override { return blockSize_; }
  u64 blockCount() override { return blockCount_; }
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  bool isBlockDevice() const { return isDevice_; }
  // Flushes written data to the medium; true on success.
  bool sync();
  ~FileBlockDev() override;

 private:
  FileBlockDev() = default;
  u32 clip(u64 lba, u32 count) const;
  int fd_ = -1;
  bool writable_ = false;
  bool isDevice_ = false;
  u32 blockSize_ = 512;
  u64 blockCount_ = 0;
};

// A sparse in-memory device: unwritten blocks read as zeros. Its identification block (the read of
// block kIdentifyBlock) answers what setIdentify gave, or 0 when none was given.
class MemBlockDev : public BlockDevBase {
 public:
  static Ref<MemBlockDev> create(u32 blockSize, u64 blockCount);
  u32 blockSize() override { return blockSize_; }
  u64 blockCount() override { return blockCount_; }
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  void setIdentify(const void* block512);
  // Bytes currently held (for memory checks in tests).
  u64 bytesHeld();

 private:
  MemBlockDev() = default;
  static constexpr u32 kChunk = 65536;
  std::mutex lock_;
  std::map<u64, std::vector<u8>> chunks_;
  u32 blockSize_ = 512;
  u64 blockCount_ = 0;
  bool hasIdentify_ = false;
  u8 identify_[512] = {};
};

// Wraps a device and fails, shortens or corrupts chosen transfers; counts every transfer.
class FaultBlockDev : public BlockDevBase {
 public:
  enum Kind : u32 {
    kFailRead = 1,     // a read touching a bad sector stops before it
    kFailWrite = 2,    // a write touching a bad sector stops before it
    kCorruptWrite = 3, // a write of a bad sector succeeds but stores its first byte inverted
  };
  static Ref<FaultBlockDev> create(const Ref<BlockDev>& inner);

  // Marks [first, last] with the kind. Rules accumulate; remaining == 0 means for ever, else the
  // rule applies to that many transfers and then lapses.
  void addRule(Kind kind, u64 first, u64 last, u32 remaining = 0);
  void clearRules();
  // Every read (write) moves at most n sectors (0: no limit).
  void setShortReads(u32 n);
  void setShortWrites(u32 n);
  // Answers this block size in place of the inner device's (0 pretends the size is not known).
  void overrideBlockSize(u32 size);
  // Every write fails once this many sectors have been written in all (0: no limit).
  void setWriteBudget(u64 sectors);

  u64 readCalls();
  u64 writeCalls();
  u64 sectorsRead();
  u64 sectorsWritten();
  void resetCounters();

  u32 blockSize() override;
  u64 blockCount() override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  Ref<String> controller() override { return inner_->controller(); }
  Ref<String> channel() override { return inner_->channel(); }
  Ref<String> device() override { return inner_->device(); }
  Ref<String> lun() override { return inner_->lun(); }
  Ref<String> name() override { return inner_->name(); }
  Ref<String> serial() override { return inner_->serial(); }
  Ref<String> vendor() override { return inner_->vendor(); }
  Ref<String> firmware() override { return inner_->firmware(); }

 private:
  FaultBlockDev() = default;
  struct Rule {
    Kind kind;
    u64 first, last;
    u32 remaining;
  };
  // The number of sectors from lba (of count) before the first sector of a matching rule.
  u32 firstBadLocked(Kind kind, u64 lba, u32 count, bool consume);
  Ref<BlockDev> inner_;
  std::mutex lock_;
  std::vector<Rule> rules_;
  u32 shortReads_ = 0, shortWrites_ = 0;
  bool sizeOverridden_ = false;
  u32 sizeOverride_ = 0;
  u64 writeBudget_ = 0;
  u64 readCalls_ = 0, writeCalls_ = 0, sectorsRead_ = 0, sectorsWritten_ = 0;
};
