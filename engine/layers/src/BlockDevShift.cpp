/*
 * Turns block numbers of a range into the underlying device's through place() before passing each
 * transfer on; create() fixes the range once.
 */
#include "engine/layers/BlockDevShift.h"

Ref<BlockDev> BlockDevShift::create(const Ref<BlockDev>& device, bool writable, u64 first,
                                    u64 count) {
  if (!device) return nullptr;
  Ref<BlockDevShift> s(new (std::nothrow) BlockDevShift(device));
  if (!s) return nullptr;
  if (first == ~u64{0}) first = 0;
  u64 n = device->blockCount();
  // Unsigned subtraction would wrap for a start past the end: 100 blocks with first 40 leave 60,
  // with first 120 none.
  u64 room = n > first ? n - first : 0;
  s->writable_ = writable;
  s->first_ = first;
  s->count_ = count < room ? count : room;
  return s;
}

bool BlockDevShift::place(u64 lba, u64* out) const {
  // Tested by subtraction because the sum itself could wrap: with first_ 2, the largest lba
  // accepted is 2^64 - 3.
  if (lba > ~u64{0} - first_) return false;
  *out = lba + first_;
  return true;
}

u32 BlockDevShift::readMem(u64 lba, u32 count, u32 offset) {
  u64 at;
  return place(lba, &at) ? base_->readMem(at, count, offset) : 0;
}

u32 BlockDevShift::read(u64 lba, u32 count, void* buf) {
  u64 at;
  return place(lba, &at) ? base_->read(at, count, buf) : 0;
}

u32 BlockDevShift::writeMem(u64 lba, u32 count, u32 offset) {
  u64 at;
  // A read-only range returns 0 without reaching the device.
  if (!writable_ || !place(lba, &at)) return 0;
  return base_->writeMem(at, count, offset);
}

u32 BlockDevShift::write(u64 lba, u32 count, const void* buf) {
  u64 at;
  if (!writable_ || !place(lba, &at)) return 0;
  return base_->write(at, count, buf);
}
