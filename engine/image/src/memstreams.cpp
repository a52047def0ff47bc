/*
 * Streams over memory that copy as much as fits and return that count, so 0 marks a full or
 * used-up area. MemOutStream owns the buffer create allocates for it, or writes into a caller's;
 * MemInStream only points at the caller's bytes, which must outlive its reads.
 */
#include "engine/image/memstreams.h"

Ref<MemOutStream> MemOutStream::create() {
  return Ref<MemOutStream>(new (std::nothrow) MemOutStream());
}

Ref<MemOutStream> MemOutStream::create(u32 size) {
  Ref<MemOutStream> s = create();
  if (!s) return nullptr;
  if (size) {
    s->area_ = static_cast<u8*>(Heap::alloc(size));
    if (!s->area_) return nullptr;
    s->owned_ = true;
    s->size_ = size;
  }
  return s;
}

u32 MemOutStream::write(const void* buf, u32 len) {
  u32 n = len < room() ? len : room();
  if (n) Mem::copy(area_ + written_, buf, n);
  written_ += n;
  return n;
}

void MemOutStream::reset(void* area, u32 size) {
  // Frees an area from create; the one passed in stays the caller's and is not freed here.
  if (owned_) Heap::free(area_);
  owned_ = false;
  area_ = static_cast<u8*>(area);
  size_ = area ? size : 0;
  written_ = 0;
}

MemOutStream::~MemOutStream() {
  if (owned_) Heap::free(area_);
}

Ref<MemInStream> MemInStream::create() { return Ref<MemInStream>(new (std::nothrow) MemInStream()); }

Ref<MemInStream> MemInStream::create(const void* area, u32 size) {
  Ref<MemInStream> s = create();
  if (s) s->set(area, size);
  return s;
}

u32 MemInStream::read(void* buf, u32 len) {
  u32 n = len < remaining() ? len : remaining();
  if (n) Mem::copy(buf, area_ + pos_, n);
  pos_ += n;
  return n;
}

void MemInStream::set(const void* area, u32 size) {
  area_ = static_cast<const u8*>(area);
  size_ = area ? size : 0;
  pos_ = 0;
}
