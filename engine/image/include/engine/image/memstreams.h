// Memory streams that carry bytes between the block-stream coder, the stream filters and their
// callers. Neither is locked: one thread at a time uses a stream.
#pragma once
#include "basekit/basekit.h"

// Writes into a memory area: the caller's (reset) or one of its own (create with a size).
class MemOutStream : public Object, public virtual OutStrm {
 public:
  [[nodiscard]] static Ref<MemOutStream> create();
  // Owns an area of size bytes; null when it cannot be had.
  [[nodiscard]] static Ref<MemOutStream> create(u32 size);
  // Copies min(len, room) bytes behind what was written; answers the count.
  u32 write(const void* buf, u32 len) override;
  // Frees an owned area and writes into the caller's from its start (not owned).
  void reset(void* area, u32 size);
  // Writes from the start of the area again.
  void rewind() { written_ = 0; }
  u8* address() const { return area_; }
  u32 size() const { return size_; }
  u32 written() const { return written_; }
  u32 room() const { return size_ - written_; }
  ~MemOutStream() override;

 private:
  MemOutStream() = default;
  u8* area_ = nullptr;
  u32 size_ = 0;
  u32 written_ = 0;
  bool owned_ = false;
};

// Reads from a memory area that the caller keeps alive.
class MemInStream : public Object, public virtual InStrm {
 public:
  [[nodiscard]] static Ref<MemInStream> create();
  [[nodiscard]] static Ref<MemInStream> create(const void* area, u32 size);
  // Copies min(len, bytes left) bytes and moves on; 0 at the end.
  u32 read(void* buf, u32 len) override;
  // Points the stream at other bytes, from their start.
  void set(const void* area, u32 size);
  const u8* address() const { return area_; }
  u32 size() const { return size_; }
  u32 position() const { return pos_; }
  u32 remaining() const { return size_ - pos_; }
  const u8* current() const { return area_ + pos_; }
  // Moves on by n bytes without copying (at most to the end).
  void skip(u32 n) { pos_ += n < remaining() ? n : remaining(); }

 private:
  MemInStream() = default;
  const u8* area_ = nullptr;
  u32 pos_ = 0;
  u32 size_ = 0;
};
