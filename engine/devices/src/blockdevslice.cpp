/*
 * Maps a run of blocks onto a base device: a transfer is cut by clip, shifted by first_ and passed
 * on. One that clips to 0, or a write to a read-only slice, returns 0 without reaching the base.
 */
#include "engine/devices/blockdevslice.h"

Ref<BlockDev> BlockDevSlice::create(const Ref<BlockDev>& base, bool writable, u64 first,
                                    u64 count) {
  if (!base) return nullptr;
  Ref<BlockDevSlice> s(new (std::nothrow) BlockDevSlice(base));
  if (!s) return nullptr;
  s->writable_ = writable;
  s->first_ = first == kAll ? 0 : first;
  if (count == kAll) {
    u64 total = base->blockCount();
    // A first past the base's end gives an empty slice, not a wrapped count.
    count = total > s->first_ ? total - s->first_ : 0;
  }
  s->count_ = count;
  return s;
}

u32 BlockDevSlice::clip(u64 lba, u32 count) const {
  // A request whose base block would wrap past 2^64 names no block of the base.
  if (lba >= count_ || first_ > ~u64{0} - lba) return 0;
  // With count_ 900, lba 895 and count 10, left is 5, so 5 blocks are transferred.
  u64 left = count_ - lba;
  return left < count ? static_cast<u32>(left) : count;
}

u32 BlockDevSlice::readMem(u64 lba, u32 count, u32 offset) {
  u32 n = clip(lba, count);
  return n ? base_->readMem(first_ + lba, n, offset) : 0;
}

u32 BlockDevSlice::read(u64 lba, u32 count, void* buf) {
  u32 n = clip(lba, count);
  return n ? base_->read(first_ + lba, n, buf) : 0;
}

u32 BlockDevSlice::writeMem(u64 lba, u32 count, u32 offset) {
  if (!writable_) return 0;
  u32 n = clip(lba, count);
  return n ? base_->writeMem(first_ + lba, n, offset) : 0;
}

u32 BlockDevSlice::write(u64 lba, u32 count, const void* buf) {
  if (!writable_) return 0;
  u32 n = clip(lba, count);
  return n ? base_->write(first_ + lba, n, buf) : 0;
}

u32 BlockDevSlice::blockCount32() {
  return count_ < 0xFFFFFFFFull ? static_cast<u32>(count_) : 0xFFFFFFFFu;
}
