// A block device over a contiguous run of blocks of another, optionally read-only. Wherever a
// partition or a file system must be seen as a device of its own, the engine opens it through a
// slice. Transfers are clipped to the run; the base refuses what lies beyond its own end.
// Thread-safe as far as the base device is.
#pragma once
#include "svc/disk/forwarder.h"

class BlockDevSlice : public BlockDevForwarder {
 public:
  static constexpr u64 kAll = ~u64{0};
  [[nodiscard]] static Ref<BlockDev> create(const Ref<BlockDev>& base, bool writable, u64 first,
                                            u64 count);
  u64 blockCount() override { return count_; }
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  u32 blockCount32() override;

  u64 first() const { return first_; }
  bool writable() const { return writable_; }

 private:
  explicit BlockDevSlice(const Ref<BlockDev>& base) : BlockDevForwarder(base) {}
  // The count of a transfer at lba cut to the slice's end; 0 when lba lies at or past it.
  u32 clip(u64 lba, u32 count) const;

  bool writable_ = false;
  u64 first_ = 0;
  u64 count_ = 0;
};
