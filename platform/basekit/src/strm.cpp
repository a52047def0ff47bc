/*
 * Moves data through streams that may take or give less than asked, and supplies in-memory streams
 * for both directions. readFully and writeFully repeat the call until the length is done or a call
 * returns 0, so callers must compare the result with what they asked for. MemInStrm reads its own
 * copy through a moving position; MemOutStrm collects bytes up to a limit under a lock.
 */
#include "basekit/strm.h"

#include <cstring>

u32 readFully(InStrm& in, void* buf, u32 len) {
  u8* p = static_cast<u8*>(buf);
  u32 done = 0;
  while (done < len) {
    u32 n = in.read(p + done, len - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

u32 writeFully(OutStrm& out, const void* buf, u32 len) {
  const u8* p = static_cast<const u8*>(buf);
  u32 done = 0;
  while (done < len) {
    u32 n = out.write(p + done, len - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

Ref<MemInStrm> MemInStrm::create(const void* data, u32 len) {
  Ref<MemInStrm> s = makeRef<MemInStrm>();
  if (s && len) {
    const u8* p = static_cast<const u8*>(data);
    s->data_.assign(p, p + len);
  }
  return s;
}

u32 MemInStrm::read(void* buf, u32 len) {
  // pos_ moves without a lock, so two threads must not read one stream at the same time.
  size_t left = data_.size() - pos_;
  u32 n = static_cast<u32>(left < len ? left : len);
  if (n) std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Ref<MemOutStrm> MemOutStrm::create(u32 limit) {
  Ref<MemOutStrm> s = makeRef<MemOutStrm>();
  if (s) s->limit_ = limit;
  return s;
}

u32 MemOutStrm::write(const void* buf, u32 len) {
  std::lock_guard<std::mutex> g(lock_);
  // With a limit of 10 and 8 bytes held, a write of 5 takes 2; the next returns 0, which ends
  // writeFully.
  u64 room = limit_ - data_.size();
  u32 n = static_cast<u32>(room < len ? room : len);
  const u8* p = static_cast<const u8*>(buf);
  data_.insert(data_.end(), p, p + n);
  return n;
}

std::vector<u8> MemOutStrm::bytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return data_;
}

u32 MemOutStrm::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<u32>(data_.size());
}

void MemOutStrm::clear() {
  std::lock_guard<std::mutex> g(lock_);
  data_.clear();
}
