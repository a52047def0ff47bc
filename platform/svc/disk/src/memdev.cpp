/*
 * Keeps a block device in memory as a sparse map of kChunk-byte pieces, each allocated when a
 * write first touches it. Transfers are clipped to the device's end and copied piece by piece
 * under one lock, and reading an untouched piece gives zeros without allocating it.
 */
#include <cstring>

#include "svc/disk/devices.h"

Ref<MemBlockDev> MemBlockDev::create(u32 blockSize, u64 blockCount) {
  if (blockSize < 512 || blockSize > MemBlockDev::kChunk || (blockSize & (blockSize - 1)) ||
      blockCount == 0 || blockCount > (u64{1} << 48))
    return nullptr;
  Ref<MemBlockDev> d(new (std::nothrow) MemBlockDev());
  if (!d) return nullptr;
  d->blockSize_ = blockSize;
  d->blockCount_ = blockCount;
  d->setText(4, String::create("MEMDISK"));
  return d;
}

void MemBlockDev::setIdentify(const void* block512) {
  std::lock_guard<std::mutex> g(lock_);
  std::memcpy(identify_, block512, 512);
  hasIdentify_ = true;
}

u32 MemBlockDev::read(u64 lba, u32 count, void* buf) {
  if (!buf) return 0;
  std::lock_guard<std::mutex> g(lock_);
  if (lba == kIdentifyBlock) {
    if (!hasIdentify_ || count == 0 || blockSize_ < 512) return 0;
    // The caller's buffer holds a whole block, so the part after the 512 bytes is zeroed: 3584
    // bytes for 4096-byte blocks.
    std::memset(buf, 0, blockSize_);
    std::memcpy(buf, identify_, 512);
    return 1;
  }
  if (lba >= blockCount_) return 0;
  u32 n = blockCount_ - lba < count ? static_cast<u32>(blockCount_ - lba) : count;
  u8* p = static_cast<u8*>(buf);
  u64 pos = lba * blockSize_;
  u64 end = pos + u64{n} * blockSize_;
  while (pos < end) {
    u64 chunk = pos / kChunk;
    u64 in = pos % kChunk;
    // Each step stops at the chunk's end or the transfer's end, whichever comes first, so no copy
    // crosses into another vector.
    u64 len = kChunk - in < end - pos ? kChunk - in : end - pos;
    auto it = chunks_.find(chunk);
    if (it == chunks_.end()) std::memset(p, 0, len);
    else std::memcpy(p, it->second.data() + in, len);
    p += len;
    pos += len;
  }
  return n;
}

u32 MemBlockDev::write(u64 lba, u32 count, const void* buf) {
  if (!buf || lba == kIdentifyBlock) return 0;
  std::lock_guard<std::mutex> g(lock_);
  if (lba >= blockCount_) return 0;
  u32 n = blockCount_ - lba < count ? static_cast<u32>(blockCount_ - lba) : count;
  const u8* p = static_cast<const u8*>(buf);
  u64 pos = lba * blockSize_;
  u64 end = pos + u64{n} * blockSize_;
  while (pos < end) {
    u64 chunk = pos / kChunk;
    u64 in = pos % kChunk;
    u64 len = kChunk - in < end - pos ? kChunk - in : end - pos;
    auto& v = chunks_[chunk];
    // A new map entry starts empty; zero-filling it makes the bytes around the written part read
    // as zeros.
    if (v.empty()) v.assign(kChunk, 0);
    std::memcpy(v.data() + in, p, len);
    p += len;
    pos += len;
  }
  return n;
}

u64 MemBlockDev::bytesHeld() {
  std::lock_guard<std::mutex> g(lock_);
  return u64{chunks_.size()} * kChunk;
}
