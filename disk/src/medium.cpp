/*
 * Presents a range of a device's blocks as a device of its own, numbered from 0. Each transfer is
 * clipped to the window and then shifted by its first block, so callers never handle the real
 * block numbers. The memory variants end in transferThroughMemory, which Partition uses too.
 */
#include "disk/medium.h"

Ref<BlockDevWindow> BlockDevWindow::create(const Ref<BlockDev>& device, u64 first, u64 last) {
  Ref<BlockDevWindow> w(new (std::nothrow) BlockDevWindow());
  if (!w) return nullptr;
  w->device_ = device;
  const u64 n = device ? device->blockCount() : 0;
  if (first >= n || last < first) return w;  // empty
  // Both ends are inclusive, so 10 to 19 makes 10 blocks, and a last block beyond the device is
  // pulled back to its final one.
  if (last >= n) last = n - 1;
  w->first_ = first;
  w->last_ = last;
  w->count_ = last - first + 1;
  return w;
}

u32 BlockDevWindow::clip(u64 lba, u32 count) const {
  if (!device_ || lba >= count_) return 0;
  // Comparing with the blocks left avoids the overflow that lba + count could cause. With count_
  // 100, lba 95 and count 10 the answer is 5.
  return count_ - lba < count ? static_cast<u32>(count_ - lba) : count;
}

u32 BlockDevWindow::read(u64 lba, u32 count, void* buf) {
  u32 n = clip(lba, count);
  return n ? device_->read(first_ + lba, n, buf) : 0;
}
u32 BlockDevWindow::write(u64 lba, u32 count, const void* buf) {
  u32 n = clip(lba, count);
  return n ? device_->write(first_ + lba, n, buf) : 0;
}
u32 BlockDevWindow::readMem(u64 lba, u32 count, u32 offset) {
  u32 n = clip(lba, count);
  return n ? transferThroughMemory(device_, memory(), first_ + lba, n, offset, false) : 0;
}
u32 BlockDevWindow::writeMem(u64 lba, u32 count, u32 offset) {
  u32 n = clip(lba, count);
  return n ? transferThroughMemory(device_, memory(), first_ + lba, n, offset, true) : 0;
}

bool BlockDevWindow::setMemory(const Ref<PMem>& mem) {
  std::lock_guard<std::mutex> g(memLock_);
  mem_ = mem;
  return static_cast<bool>(device_);
}

Ref<PMem> BlockDevWindow::memory() {
  std::lock_guard<std::mutex> g(memLock_);
  return mem_;
}

u32 transferThroughMemory(const Ref<BlockDev>& dev, const Ref<PMem>& mem, u64 lba, u32 count, u32 offset,
                          bool toDevice) {
  const u32 bs = dev ? dev->blockSize() : 0;
  if (!mem || bs == 0 || offset >= mem->size()) return 0;
  // The offset is in bytes and only whole blocks count: 4096 bytes of memory, offset 1000 and
  // 512-byte blocks leave room for 6.
  const u32 fit = (mem->size() - offset) / bs;
  const u32 n = count > fit ? fit : count;
  if (!n) return 0;
  u8* where = mem->address() + offset;
  return toDevice ? dev->write(lba, n, where) : dev->read(lba, n, where);
}
