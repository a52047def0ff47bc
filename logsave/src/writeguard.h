// WriteGuardDevice: a disk or partition as the service-side BlockDevice that the FAT code
// mounts. Every operation goes to the inner device unchanged, except that a guard made not
// writable answers 0 to both writes without calling the inner device. Its 32-bit block count is
// BlockDevice's: a device of 2^32 blocks or more answers 0xFFFFFFFF, never the low bits of its
// count (which would make it look small or empty).
//
// Ownership: the guard holds the inner device for its lifetime. Threads: as the inner device.
#pragma once
#include "svc/disk/forwarder.h"

class WriteGuardDevice : public BlockDevForwarder {
 public:
  // Null only when inner is null or memory runs out.
  [[nodiscard]] static Ref<WriteGuardDevice> create(const Ref<BlockDev>& inner, bool writable);

  u32 writeMem(u64 lba, u32 count, u32 offset) override {
    return writable_ ? BlockDevForwarder::writeMem(lba, count, offset) : 0;
  }
  u32 write(u64 lba, u32 count, const void* buf) override {
    return writable_ ? BlockDevForwarder::write(lba, count, buf) : 0;
  }
  bool writable() const { return writable_; }

 private:
  WriteGuardDevice(const Ref<BlockDev>& inner, bool writable) : BlockDevForwarder(inner), writable_(writable) {}
  const bool writable_;
};
