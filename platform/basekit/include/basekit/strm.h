// Byte streams. read and write move up to len bytes and return the bytes moved; 0 means the end
// of the data (or a failure) for read, and nothing taken for write.
#pragma once
#include <mutex>
#include <vector>

#include "basekit/object.h"

class InStrm : public virtual RefCount {
 public:
  virtual u32 read(void* buf, u32 len) = 0;
};

class OutStrm : public virtual RefCount {
 public:
  virtual u32 write(const void* buf, u32 len) = 0;
};

// Reads until len bytes are in buf or the stream ends; returns the bytes read.
u32 readFully(InStrm& in, void* buf, u32 len);
// Writes all len bytes unless the stream refuses; returns the bytes written.
u32 writeFully(OutStrm& out, const void* buf, u32 len);

// An input stream over a copy of some bytes.
class MemInStrm : public Object, public virtual InStrm {
 public:
  static Ref<MemInStrm> create(const void* data, u32 len);
  u32 read(void* buf, u32 len) override;
  u32 remaining() const { return static_cast<u32>(data_.size() - pos_); }

 private:
  std::vector<u8> data_;
  size_t pos_ = 0;
};

// An output stream that collects everything written into memory. A limit bounds what it takes
// (writes beyond it are cut); the default takes up to 4 GiB - 1.
class MemOutStrm : public Object, public virtual OutStrm {
 public:
  static Ref<MemOutStrm> create(u32 limit = 0xFFFFFFFFu);
  u32 write(const void* buf, u32 len) override;
  std::vector<u8> bytes() const;
  u32 size() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<u8> data_;
  u32 limit_ = 0xFFFFFFFFu;
};
