/*
 * Keeps one window of consecutive device blocks in memory and confines it to a domain, such as one
 * FAT copy. A request outside the window first writes back the dirty one, then loads a new one
 * that starts at the requested block. Pointers handed out lead into that single buffer, so they
 * hold only until another window is loaded.
 */
#include "fs/fat/fat_table.h"

#include "fat_log.h"

Ref<FATTable> FATTable::create(const Ref<BlockDev>& dev, u32 bufferBlocks) {
  if (!dev || bufferBlocks == 0) return nullptr;
  u32 bs = dev->blockSize();
  if (bs == 0 || bs > 65536) return nullptr;
  Ref<FATTable> t(new (std::nothrow) FATTable());
  if (!t) return nullptr;
  t->buf_ = static_cast<u8*>(Heap::alloc(static_cast<u64>(bs) * bufferBlocks));
  if (!t->buf_) return nullptr;
  t->dev_ = dev;
  t->blockSize_ = bs;
  t->bufBlocks_ = bufferBlocks;
  t->domStart_ = 0;
  t->domEnd_ = dev->blockCount();
  return t;
}

FATTable::~FATTable() {
  // The owner flushes before release; whatever could not be written is lost with the buffer.
  Heap::free(buf_);
}

u8* FATTable::sector(u64 b) {
  if (b < domStart_ || b >= domEnd_) {
    fat::logNum(3, "Request outside cache domain: ", b);
    return nullptr;
  }
  if (winStart_ != kNone && b >= winStart_ && b - winStart_ < winBlocks_)
    return buf_ + static_cast<u64>(blockSize_) * (b - winStart_);
  // If the write-back fails, the old window stays loaded and dirty, so its changes are not
  // overwritten.
  if (!flush()) return nullptr;
  u64 left = domEnd_ - b;
  u32 n = left < bufBlocks_ ? static_cast<u32>(left) : bufBlocks_;
  // The read may fill the buffer partly before failing; without a valid window, that content can't
  // be served later.
  winStart_ = kNone;
  winBlocks_ = 0;
  u32 got = dev_->read(b, n, buf_);
  if (got != n) {
    fat::logNum(3, "Unable to cache block ", b);
    fat::logNum(3, "Number of blocks: ", n);
    return nullptr;
  }
  winStart_ = b;
  winBlocks_ = n;
  return buf_;
}

bool FATTable::flush() {
  if (!dirty_) return true;
  if (winStart_ == kNone) {
    dirty_ = false;
    return true;
  }
  // On failure dirty_ stays set, so the next flush() writes the whole window again.
  if (dev_->write(winStart_, winBlocks_, buf_) != winBlocks_) return false;
  dirty_ = false;
  return true;
}

bool FATTable::setDomain(u64 start, u64 end) {
  bool ok = flush();
  // Changes that could not be written are dropped here: their block numbers belong to the old
  // domain. Only the result tells the caller.
  dirty_ = false;
  winStart_ = kNone;
  winBlocks_ = 0;
  u64 count = dev_->blockCount();
  if (end < start || end - start > count || end > count) {
    start = 0;
    end = count;
  }
  domStart_ = start;
  domEnd_ = end;
  return ok;
}
