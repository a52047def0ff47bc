// Medium: one source or target handed to the engine. BlockDevWindow: a block device over a range
// of sectors of another one. Both are the same in every build.
#pragma once
#include <mutex>

#include "basekit/pmem.h"
#include "svc/disk/blockdev.h"

// Moves count blocks between dev at lba and mem at the byte offset (toDevice: a write), cut to
// what the memory holds past the offset; answers the blocks done. 0 without memory or device.
u32 transferThroughMemory(const Ref<BlockDev>& dev, const Ref<PMem>& mem, u64 lba, u32 count, u32 offset,
                          bool toDevice);

class Medium : public Object {
 public:
  static constexpr u64 kWholeDevice = 0xFFFFFFFFFFFFFFFFull;

  Medium() = default;
  Medium(const Ref<BlockDev>& dev, u32 startLow, u32 startHigh, const Ref<String>& txt)
      : device(dev), start((u64{startHigh} << 32) | startLow), text(txt) {}

  // A medium over the whole device (start kWholeDevice, no text); null without memory.
  static Ref<Medium> createWhole(const Ref<BlockDev>& device) {
    return makeRef<Medium>(device, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  }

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
  // Attaches the block to this window only: two windows over one device never share memory.
  bool setMemory(const Ref<PMem>& mem) override;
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
  std::mutex memLock_;
  Ref<PMem> mem_;
  Ref<PMem> memory();
};
