// A range of another block device presented as a device of its own: every request has the range's
// first block added. Requests are not checked against the range's count (callers keep inside
// it), but a count past the end of the underlying device is cut at creation, so the range never
// names blocks the device does not have.
#pragma once
#include "svc/disk/forwarder.h"

class BlockDevShift : public BlockDevForwarder {
 public:
  // first all ones means 0; count is cut to (device blocks - first), so all ones reaches to the
  // end. Null when device is null or memory runs out.
  static Ref<BlockDev> create(const Ref<BlockDev>& device, bool writable, u64 first, u64 count);

  u64 blockCount() override { return count_; }
  u32 readMem(u64 lba, u32 count, u32 offset) override;
  u32 read(u64 lba, u32 count, void* buf) override;
  u32 writeMem(u64 lba, u32 count, u32 offset) override;
  u32 write(u64 lba, u32 count, const void* buf) override;

  u64 firstBlock() const { return first_; }
  bool writable() const { return writable_; }

 private:
  explicit BlockDevShift(const Ref<BlockDev>& device) : BlockDevForwarder(device) {}
  // The absolute block for lba, or false when the sum would wrap past 2^64.
  bool place(u64 lba, u64* out) const;
  bool writable_ = false;
  u64 first_ = 0;
  u64 count_ = 0;
};
