// A range of another block device presented as a device of its own: every request has the range's
// first block added. Requests are not checked against the range's count (callers keep inside
// it), but a count past the end of the underlying device is cut at creation, so the range never
// names blocks the device does not have.
#pragma once
#include "svc/disk/blockdev.h"

class BlockDevShift : public Object, public virtual BlockDev {
 public:
  // first all ones means 0; count is cut to (device blocks - first), so all ones reaches to the
  // end. Null when device is null or memory runs out.
  static Ref<BlockDev> create(const Ref<BlockDev>& device, bool writable, u64 first, u64 count);

  u32 blockSize() override { return dev_->blockSize(); }
  u64 blockCount() override { return count_; }
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  bool setMemory(const Ref<PMem>& mem) override { return dev_->setMemory(mem); }
  Ref<String> controller() override { return dev_->controller(); }
  Ref<String> channel() override { return dev_->channel(); }
  Ref<String> device() override { return dev_->device(); }
  Ref<String> lun() override { return dev_->lun(); }
  Ref<String> name() override { return dev_->name(); }
  Ref<String> serial() override { return dev_->serial(); }
  Ref<String> vendor() override { return dev_->vendor(); }
  Ref<String> firmware() override { return dev_->firmware(); }
  u32 flagMask() override { return dev_->flagMask(); }
  u32 flags() override { return dev_->flags(); }
  u32 setFlags(u32 value) override { return dev_->setFlags(value); }
  u32 maxTransfer() override { return dev_->maxTransfer(); }
  u32 serviceFlag() override { return dev_->serviceFlag(); }

  u64 firstBlock() const { return first_; }
  bool writable() const { return writable_; }

 private:
  BlockDevShift() = default;
  // The absolute block for lba, or false when the sum would wrap past 2^64.
  bool place(u64 lba, u64* out) const;
  Ref<BlockDev> dev_;
  bool writable_ = false;
  u64 first_ = 0;
  u64 count_ = 0;
};
