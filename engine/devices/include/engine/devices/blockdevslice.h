// A block device over a contiguous run of blocks of another, optionally read-only. Wherever a
// partition or a file system must be seen as a device of its own, the engine opens it through a
// slice. Transfers are clipped to the run; the base refuses what lies beyond its own end.
// Thread-safe as far as the base device is.
#pragma once
#include "svc/disk/blockdev.h"

class BlockDevSlice : public Object, public virtual BlockDevice {
 public:
  static constexpr u64 kAll = ~u64{0};

  // first kAll means 0; count kAll means up to the base's end (computed once, here). Null when
  // base is null or memory runs out. The run is not checked against the base's size.
  [[nodiscard]] static Ref<BlockDev> create(const Ref<BlockDev>& base, bool writable, u64 first,
                                            u64 count);

  u32 blockSize() override { return base_->blockSize(); }
  u64 blockCount() override { return count_; }
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  bool setMemory(const Ref<PMem>& mem) override { return base_->setMemory(mem); }
  Ref<String> controller() override { return base_->controller(); }
  Ref<String> channel() override { return base_->channel(); }
  Ref<String> device() override { return base_->device(); }
  Ref<String> lun() override { return base_->lun(); }
  Ref<String> name() override { return base_->name(); }
  Ref<String> serial() override { return base_->serial(); }
  Ref<String> vendor() override { return base_->vendor(); }
  Ref<String> firmware() override { return base_->firmware(); }
  u32 flagMask() override { return base_->flagMask(); }
  u32 flags() override { return base_->flags(); }
  u32 setFlags(u32 value) override { return base_->setFlags(value); }
  u32 maxTransfer() override { return base_->maxTransfer(); }
  u32 serviceFlag() override { return base_->serviceFlag(); }
  u32 blockCount32() override;

  u64 first() const { return first_; }
  bool writable() const { return writable_; }

 private:
  BlockDevSlice() = default;
  // The count of a transfer at lba cut to the slice's end; 0 when lba lies at or past it.
  u32 clip(u64 lba, u32 count) const;

  Ref<BlockDev> base_;
  bool writable_ = false;
  u64 first_ = 0;
  u64 count_ = 0;
};
