/*
 * Gathers block transfers in one buffer that holds a single consecutive run of blocks, so that the
 * device beneath sees few, large transfers. A read miss refills the buffer from the wanted block
 * onward, and a write extends the run or starts a new one. Whatever replaces the run first writes
 * it back through flushLocked, and stops if that fails. The transfers take lock_ once and leave
 * the work to the Locked helpers, which expect it held.
 */
#include "engine/layers/BufferedBlockDev.h"

#include <cstring>

#include "engine/base/logger.h"

Ref<BlockDev> BufferedBlockDev::create(const Ref<BlockDev>& device, bool writable,
                                       const Ref<PMemSlice>& buffer, u64 first) {
  if (!device || !buffer) return nullptr;
  u32 bs = device->blockSize();
  if (bs == 0 || buffer->size() / bs == 0) {
    Logger::log(kLogError)->print("BufferedBlockDev: block size ")->print(bs)
        ->print(" does not fit a buffer of ")->print(buffer->size())->newline();
    return nullptr;
  }
  Ref<BufferedBlockDev> d(new (std::nothrow) BufferedBlockDev(device));
  if (!d) return nullptr;
  d->writable_ = writable;
  d->first_ = first == ~u64{0} ? 0 : first;
  d->buffer_ = buffer;
  d->blockSize_ = bs;
  d->capacity_ = buffer->size() / bs;
  // A device that does not take the buffer could never write the gathered blocks back.
  if (!device->setMemory(buffer->parent())) {
    Logger::log(kLogError)->print("BufferedBlockDev: the device refused the transfer buffer")
        ->newline();
    // Without a buffer the destructor returns early, so it neither flushes nor clears the memory
    // of a device that refused it.
    d->buffer_ = nullptr;
    return nullptr;
  }
  return d;
}

BufferedBlockDev::~BufferedBlockDev() {
  std::lock_guard<std::mutex> g(lock_);
  if (!buffer_) return;  // never attached
  // The write-back must come before the detach below, since writeMem takes its data from the
  // attached memory.
  if (!flushLocked()) {
    Logger::log(kLogError)->print("BufferedBlockDev: ")->print(cachedCount_)
        ->print(" blocks from block ")->print(cachedFirst_ + first_)
        ->print(" could not be written back")->newline();
  }
  base_->setMemory(nullptr);
}

u64 BufferedBlockDev::countLocked() {
  u64 n = base_->blockCount();
  // A first_ past the end gives 0 instead of wrapping; 100 blocks with first_ 90 leave 10.
  return n > first_ ? n - first_ : 0;
}

u64 BufferedBlockDev::blockCount() {
  std::lock_guard<std::mutex> g(lock_);
  return countLocked();
}

u32 BufferedBlockDev::blockCount32() {
  u64 n = base_->blockCount();
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(n);
}

bool BufferedBlockDev::flushLocked() {
  if (!dirty_ || !writable_) return true;
  // The offset counts from the start of the parent memory, because create() attached the parent
  // and not the slice.
  u32 done = base_->writeMem(cachedFirst_ + first_, cachedCount_, buffer_->offset());
  if (done < cachedCount_) {
    Logger::log(kLogError)->print("BufferedBlockDev: write-back of ")->print(cachedCount_)
        ->print(" blocks at block ")->print(cachedFirst_ + first_)->print(" wrote ")->print(done)
        ->newline();
    // dirty_ stays set, so the next flush tries the whole run again, even the blocks that did get
    // written.
    return false;
  }
  dirty_ = false;
  return true;
}

bool BufferedBlockDev::flush() {
  std::lock_guard<std::mutex> g(lock_);
  return flushLocked();
}

u32 BufferedBlockDev::readLocked(u64 lba, u32 count, u8* dst) {
  u64 end = countLocked();
  for (u32 i = 0; i < count; ++i) {
    u64 c = lba + i;
    if (c < lba || c >= end) return i;
    if (c < cachedFirst_ || c - cachedFirst_ >= cachedCount_) {
      if (!flushLocked()) return i;
      // The read-ahead stops at the device's end: with 100 blocks and a capacity of 64, a miss at
      // 98 asks for 2.
      u64 room = end - c;
      u32 want = room < capacity_ ? static_cast<u32>(room) : capacity_;
      u32 got = base_->readMem(c + first_, want, buffer_->offset());
      cachedFirst_ = c;
      // A short read shortens the run, and a failed one leaves it empty, so that stale buffer
      // bytes are not taken for a hit.
      cachedCount_ = got < want ? got : want;
      if (cachedCount_ == 0) return i;
    }
    std::memcpy(dst, buffer_->address(static_cast<u32>(c - cachedFirst_) * blockSize_),
                blockSize_);
    dst += blockSize_;
  }
  return count;
}

u32 BufferedBlockDev::writeLocked(u64 lba, u32 count, const u8* src) {
  if (!writable_) return 0;
  u64 end = countLocked();
  for (u32 i = 0; i < count; ++i) {
    u64 c = lba + i;
    if (c < lba || c >= end) return i;
    // A block joins the run when it lies inside or directly after it and still fits. With 0-3 held
    // and a capacity of 4, block 4 follows directly but 4 < 4 fails, so a new run starts.
    bool gather = c >= cachedFirst_ && c - cachedFirst_ <= cachedCount_ &&
                  c - cachedFirst_ < capacity_;
    if (!gather) {
      if (!flushLocked()) return i;
      cachedFirst_ = c;
      cachedCount_ = 0;
    }
    u32 at = static_cast<u32>(c - cachedFirst_);
    std::memcpy(buffer_->address(at * blockSize_), src, blockSize_);
    if (at + 1 > cachedCount_) cachedCount_ = at + 1;
    dirty_ = true;
    src += blockSize_;
  }
  return count;
}

u32 BufferedBlockDev::read(u64 lba, u32 count, void* buf) {
  if (!buf) return 0;
  std::lock_guard<std::mutex> g(lock_);
  return readLocked(lba, count, static_cast<u8*>(buf));
}

u32 BufferedBlockDev::write(u64 lba, u32 count, const void* buf) {
  if (!buf) return 0;
  std::lock_guard<std::mutex> g(lock_);
  return writeLocked(lba, count, static_cast<const u8*>(buf));
}

u32 BufferedBlockDev::clientWindow(u32 count, u32 offset, u8** where) {
  if (!client_ || offset >= client_->size()) return 0;
  u32 fit = (client_->size() - offset) / blockSize_;
  *where = client_->address() + offset;
  return count < fit ? count : fit;
}

u32 BufferedBlockDev::readMem(u64 lba, u32 count, u32 offset) {
  std::lock_guard<std::mutex> g(lock_);
  u8* where = nullptr;
  u32 n = clientWindow(count, offset, &where);
  return n ? readLocked(lba, n, where) : 0;
}

u32 BufferedBlockDev::writeMem(u64 lba, u32 count, u32 offset) {
  std::lock_guard<std::mutex> g(lock_);
  if (!writable_) return 0;
  u8* where = nullptr;
  u32 n = clientWindow(count, offset, &where);
  return n ? writeLocked(lba, n, where) : 0;
}

bool BufferedBlockDev::setMemory(const Ref<PMem>& mem) {
  std::lock_guard<std::mutex> g(lock_);
  // Kept here and not passed down, because the device beneath has the transfer buffer attached.
  client_ = mem;
  return true;
}
