// Shadow-copy block devices: a source in use, read through volume shadow copies of the host, so
// that the copy reads one consistent picture while the live volumes go on changing.
//
// VssVolume stands for one host volume: every read comes from the volume's shadow copy.
// VssDisk stands for a physical disk: the blocks of each shadowed volume's extent come from that
// volume's shadow copy, every other block (tables, gaps, volumes that were locked) from the disk.
// A transfer is split at every extent boundary, so no block of a shadowed volume is ever read
// live, and a read stops at the first piece that comes back short: its count is always the
// length of the prefix that was read.
//
// Both are read-only (writes move nothing and answer 0), answer the source's block size, block
// count, texts and flags, and are handed out wrapped in a Disk that carries the source's device
// name, so that the Disk has the source's host properties. Their shadow copies live as long as
// the device manager's shadow-copy set (the next shadow copy, reset or shutdownW32 ends them).
//
// Threads: made on the volume-locking job's thread; afterwards they hold no changing state and
// may be read from any thread.
#pragma once
#include <vector>

#include "disk/disk.h"
#include "svc/disk/forwarder.h"

// One shadowed volume of a VssDisk: its shadow copy and where the volume lies on the disk.
class VssExtent : public Object {
 public:
  Ref<BlockDev> device;
  u64 firstBlock = 0;
  u64 blockCount = 0;
};

class VssDisk : public BlockDevForwarder {
 public:
  // A physical disk of the device list whose volumes that are not locked (or only the volume of
  // drive-letter index letter, when it is not -1) are read through one shadow-copy set. Null when
  // the disk is a volume, when no volume is to be shadowed, when one of them spans disks, when
  // the set cannot be made or mounted, or when a volume's extents are not one extent inside the
  // disk.
  static Ref<Disk> create(const Ref<Disk>& disk, i32 letter);

  // The device, block and count that serve the start of a transfer of n blocks from block b:
  // the count never runs past the end of an extent or into the next one.
  virtual Ref<BlockDev> route(u64 b, u32 n, u64* routedBlock, u32* routedCount);

  u32 blockSize() override { return source_->blockSize(); }
  u64 blockCount() override { return source_->blockCount(); }
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64, u32, const void*) override { return 0; }
  u32 writeMem(u64, u32, u32) override { return 0; }
  bool setMemory(const Ref<PMem>& mem) override;

  u32 extentCount() const { return static_cast<u32>(extents_.size()); }
  Ref<VssExtent> extent(u32 i) const { return i < extents_.size() ? extents_[i] : nullptr; }

 private:
  explicit VssDisk(const Ref<Disk>& source);
  template <class Piece>
  u32 transfer(u64 lba, u32 count, Piece&& piece);
  Ref<Disk> source_;
  std::vector<Ref<VssExtent>> extents_;  // in the order of the volumes in the device list
};

class VssVolume : public BlockDevForwarder {
 public:
  // A host volume of the device list read through its shadow copy. Null when the device is not
  // a host volume or its shadow copy cannot be made.
  static Ref<Disk> create(const Ref<Disk>& volume);

  u32 blockSize() override { return source_->blockSize(); }
  u64 blockCount() override { return source_->blockCount(); }
  u32 read(u64 lba, u32 count, void* buf) override { return shadow_->read(lba, count, buf); }
  u32 readMem(u64 lba, u32 count, u32 offset) override { return shadow_->readMem(lba, count, offset); }
  u32 write(u64, u32, const void*) override { return 0; }
  u32 writeMem(u64, u32, u32) override { return 0; }
  bool setMemory(const Ref<PMem>& mem) override;

 private:
  VssVolume(const Ref<Disk>& source, const Ref<Disk>& shadow);
  Ref<Disk> source_;
  Ref<Disk> shadow_;
};
