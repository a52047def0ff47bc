// A layer over another block device. Every operation goes to the base device unchanged; a layer
// overrides what it changes (its size, its transfers, its memory) and keeps the rest.
#pragma once
#include "svc/disk/blockdev.h"

class BlockDevForwarder : public Object, public virtual BlockDevice {
 public:
  u32 blockSize() override { return base_->blockSize(); }
  u64 blockCount() override { return base_->blockCount(); }
  u32 readMem(u64 lba, u32 count, u32 offset) override { return base_->readMem(lba, count, offset); }
  u32 read(u64 lba, u32 count, void* buf) override { return base_->read(lba, count, buf); }
  u32 writeMem(u64 lba, u32 count, u32 offset) override { return base_->writeMem(lba, count, offset); }
  u32 write(u64 lba, u32 count, const void* buf) override { return base_->write(lba, count, buf); }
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

  Ref<BlockDev> base() const { return base_; }

 protected:
  // base must not be null (the layers' factories check it).
  explicit BlockDevForwarder(const Ref<BlockDev>& base) : base_(base) {}
  Ref<BlockDev> base_;
};
