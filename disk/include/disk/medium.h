// Medium: one source or target handed to the engine. BlockDevWindow: a block device over a range
// of sectors of another one. Both are the same in every build.
#pragma once
#include "svc/disk/blockdev.h"

class Medium : public Object {
 public:
  static constexpr u64 kWholeDevice = 0xFFFFFFFFFFFFFFFFull;

  Medium() = default;
  Medium(const Ref<BlockDev>& dev, u32 startLow, u32 startHigh, const Ref<String>& txt)
      : device(dev), start((u64{startHigh} << 32) | startLow), text(txt) {}

  Ref<BlockDev> device;
  // The volume's first sector on the device; kWholeDevice for the whole device.
  u64 start = 0;
  // The device's name for the outside resize2fs program; null from the interactive program.
  Ref<String> text;
};

class BlockDevWindow : public Object, public virtual BlockDev {
 public:
  // The sectors first to last of device, cut to its end; empty when first lies beyond it or last
  // is below first. Null only when memory runs out.
  [[nodiscard]] static Ref<BlockDevWindow> create(const Ref<BlockDev>& device, u64 first, u64 last);

  u64 first() const { return first_; }
  u64 last() const { return last_; }

  u32 blockSize() override { return device_ ? device_->blockSize() : 0; }
  u64 blockCount() override { return count_; }
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64 lba, u32 count, const void* buf) override;
  bool setMemory(const Ref<PMem>& mem) override { return device_ && device_->setMemory(mem); }
  Ref<String> controller() override { return device_ ? device_->controller() : nullptr; }
  Ref<String> channel() override { return device_ ? device_->channel() : nullptr; }
  Ref<String> device() override { return device_ ? device_->device() : nullptr; }
  Ref<String> lun() override { return device_ ? device_->lun() : nullptr; }
  Ref<String> name() override { return device_ ? device_->name() : nullptr; }
  Ref<String> serial() override { return device_ ? device_->serial() : nullptr; }
  Ref<String> vendor() override { return device_ ? device_->vendor() : nullptr; }
  Ref<String> firmware() override { return device_ ? device_->firmware() : nullptr; }
  u32 flagMask() override { return device_ ? device_->flagMask() : 0; }
  u32 flags() override { return device_ ? device_->flags() : 0; }
  u32 setFlags(u32 value) override { return device_ ? device_->setFlags(value) : 0; }
  u32 maxTransfer() override { return device_ ? device_->maxTransfer() : 0; }
  u32 serviceFlag() override { return 1; }

 private:
  BlockDevWindow() = default;
  u32 clip(u64 lba, u32 count) const;
  u64 first_ = 0, last_ = 0, count_ = 0;
  Ref<BlockDev> device_;
};
