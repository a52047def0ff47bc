/*
 * Caches one window of consecutive device blocks, with a valid and a dirty flag for each block.
 * read and write shift the window to the block they need, which first writes back what is dirty.
 * read then loads missing blocks, while write only marks its blocks and leaves the device output
 * to flush.
 */
#include "fs/fat/fat_databuffer.h"

Ref<FATDataBuffer> FATDataBuffer::create(const Ref<BlockDev>& dev, u32 capacity) {
  if (!dev) return nullptr;
  u32 bs = dev->blockSize();
  if (bs == 0 || bs > capacity) return nullptr;
  Ref<FATDataBuffer> d(new (std::nothrow) FATDataBuffer());
  if (!d) return nullptr;
  d->nb_ = capacity / bs;
  d->bs_ = bs;
  d->buf_ = static_cast<u8*>(Heap::alloc(static_cast<u64>(d->nb_) * bs));
  if (!d->buf_) return nullptr;
  d->dev_ = dev;
  d->valid_.assign(d->nb_, 0);
  d->dirty_.assign(d->nb_, 0);
  return d;
}

FATDataBuffer::~FATDataBuffer() { Heap::free(buf_); }

// Forgets unwritten changes too, so moveTo calls it only after a successful flush.
void FATDataBuffer::drop() {
  start_ = kNone;
  valid_.assign(nb_, 0);
  dirty_.assign(nb_, 0);
}

bool FATDataBuffer::moveTo(u64 b) {
  if (start_ != kNone && b >= start_ && b - start_ < nb_) return true;
  if (!flush()) return false;
  drop();
  start_ = b;
  return true;
}

// Reads ahead to the end of the window, but stops at the first valid block, because that one may
// hold changes the device does not have yet.
bool FATDataBuffer::load(u64 b) {
  u64 count = dev_->blockCount();
  if (b >= count) return false;
  u32 i = static_cast<u32>(b - start_);
  u32 n = 0;
  while (i + n < nb_ && !valid_[i + n] && b + n < count) ++n;
  u8* at = buf_ + static_cast<u64>(i) * bs_;
  if (dev_->read(b, n, at) == n) {
    for (u32 k = 0; k < n; ++k) valid_[i + k] = 1;
    return true;
  }
  // An unreadable block further on must not fail the request, so b is tried alone.
  if (n > 1 && dev_->read(b, 1, at) == 1) {
    valid_[i] = 1;
    return true;
  }
  return false;
}

u32 FATDataBuffer::read(u64 block, u32 offset, void* dst, u32 bytes) {
  u8* out = static_cast<u8*>(dst);
  // With 512-byte blocks, offset 1300 becomes two blocks further on and offset 276.
  block += offset / bs_;
  offset %= bs_;
  u32 done = 0;
  while (done < bytes) {
    if (!moveTo(block)) break;
    u32 i = static_cast<u32>(block - start_);
    if (!valid_[i] && !load(block)) break;
    u32 n = bs_ - offset;
    if (n > bytes - done) n = bytes - done;
    Mem::copy(out + done, buf_ + static_cast<u64>(i) * bs_ + offset, n);
    done += n;
    offset = 0;
    ++block;
  }
  return done;
}

u32 FATDataBuffer::write(u64 block, u32 offset, const void* src, u32 bytes) {
  const u8* in = static_cast<const u8*>(src);
  block += offset / bs_;
  offset %= bs_;
  u32 done = 0;
  while (done < bytes) {
    if (block >= dev_->blockCount() || !moveTo(block)) break;
    u32 i = static_cast<u32>(block - start_);
    u32 n = bs_ - offset;
    if (n > bytes - done) n = bytes - done;
    if (n < bs_ && !valid_[i]) {
      // Only part of the block changes: the rest must come from the device, not from the buffer.
      if (dev_->read(block, 1, buf_ + static_cast<u64>(i) * bs_) != 1) break;
    }
    Mem::copy(buf_ + static_cast<u64>(i) * bs_ + offset, in + done, n);
    valid_[i] = 1;
    dirty_[i] = 1;
    done += n;
    offset = 0;
    ++block;
  }
  return done;
}

bool FATDataBuffer::flush() {
  if (start_ == kNone) return true;
  bool ok = true;
  u32 i = 0;
  while (i < nb_) {
    if (!dirty_[i]) {
      ++i;
      continue;
    }
    u32 n = 1;
    while (i + n < nb_ && dirty_[i + n]) ++n;
    u32 w = dev_->write(start_ + i, n, buf_ + static_cast<u64>(i) * bs_);
    // After a short write only the blocks that got out lose their dirty flag; the rest stay for a
    // later flush, and the runs behind them are still tried.
    if (w > n) w = n;
    for (u32 k = 0; k < w; ++k) dirty_[i + k] = 0;
    if (w != n) ok = false;
    i += n;
  }
  return ok;
}
