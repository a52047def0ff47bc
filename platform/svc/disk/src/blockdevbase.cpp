/*
 * Turns a memory offset into a pointer inside the attached memory and passes it to the device's
 * plain read or write, with the attached memory and the info texts guarded by one lock that is
 * never held during a transfer.
 */
#include "svc/disk/blockdev.h"

u32 BlockDevBase::fitInMemory(u32 count, u32 offset, u8** where) {
  Ref<PMem> m = memory();
  *where = nullptr;
  u32 bs = blockSize();
  u64 room = m ? blockdev_proto::blocksInMemory(m->size(), offset, bs) : 0;
  // With 4096 bytes of memory, offset 1024 and 512-byte blocks, room is 6, so a count of 8 is cut
  // to 6.
  if (room == 0) return 0;
  *where = m->address() + offset;
  return room < count ? static_cast<u32>(room) : count;
}

u32 BlockDevBase::readMem(u64 lba, u32 count, u32 offset) {
  u8* p;
  Ref<PMem> keep = memory();  // the memory stays mapped for the transfer
  u32 n = fitInMemory(count, offset, &p);
  return n ? read(lba, n, p) : 0;
}

u32 BlockDevBase::writeMem(u64 lba, u32 count, u32 offset) {
  u8* p;
  Ref<PMem> keep = memory();
  u32 n = fitInMemory(count, offset, &p);
  return n ? write(lba, n, p) : 0;
}

bool BlockDevBase::setMemory(const Ref<PMem>& mem) {
  std::lock_guard<std::mutex> g(memLock_);
  mem_ = mem;
  return true;
}

Ref<PMem> BlockDevBase::memory() {
  std::lock_guard<std::mutex> g(memLock_);
  return mem_;
}

void BlockDevBase::setText(u32 which, const Ref<String>& value) {
  if (which >= kInfoTextCount) return;
  std::lock_guard<std::mutex> g(memLock_);
  texts_[which] = value;
}

Ref<String> BlockDevBase::text(u32 which) {
  if (which >= kInfoTextCount) return String::create("");
  std::lock_guard<std::mutex> g(memLock_);
  return texts_[which] ? texts_[which] : String::create("");
}
