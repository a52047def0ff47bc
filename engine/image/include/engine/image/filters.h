// Buffered byte streams whose buffer can be lent to the caller, and the stream filters that a
// stream descriptor can name. A reader lends the bytes it holds (getData) and drops what the
// caller used (consume); a writer lends free space (getBuffer) and passes on what the caller
// filled (commit). The lock is a plain flag, not a mutual exclusion: one thread at a time uses a
// filter stream. Protocol misuse is logged (WARNING) and otherwise ignored.
#pragma once
#include "basekit/basekit.h"
#include "engine/image/memstreams.h"
#include "engine/image/serializable.h"

class FilterBase : public Object {
 public:
  bool locked() const { return locked_; }

 protected:
  bool locked_ = false;
};

class InFilterBase : public FilterBase, public virtual InStrm {
 public:
  // Locks and lends the available data (possibly more than maximum; an empty area at the end).
  // Null, with a WARNING, when already locked.
  Ref<MemInStream> getData(u32 maximum);
  // Drops count bytes of the lent data and unlocks; 0 only unlocks.
  void consume(u32 count);
  // Refused (0, WARNING) while locked.
  u32 read(void* buf, u32 len) override;

 protected:
  virtual Ref<MemInStream> getDataImpl(u32 maximum) = 0;
  virtual void consumeImpl(u32 count) = 0;
  // Default: copies from getDataImpl and consumes what it copied.
  virtual u32 readImpl(void* buf, u32 len);
};

class OutFilterBase : public FilterBase, public virtual OutStrm {
 public:
  // Locks and lends free space. Null, with a WARNING, when already locked.
  virtual Ref<MemOutStream> getBuffer();
  // Passes the first count bytes of the lent space on and unlocks; answers the bytes passed on.
  virtual u32 commit(u32 count);
  // Ends the data.
  virtual void eof();
  // A length of 0 ends the data (as eof()): a writer with nothing to write must not call it.
  // Passes on at most one buffer's worth; the caller writes the rest in further calls.
  u32 write(const void* buf, u32 len) override;

 protected:
  virtual Ref<MemOutStream> getBufferImpl() = 0;
  virtual u32 commitImpl(u32 count) = 0;
  virtual u32 writeImpl(const void* buf, u32 len);
  virtual void eofImpl() = 0;
};

// A stream filter that a stream descriptor names by its tag.
class FilterFactory : public virtual RefCount {
 public:
  // A stream that delivers the filtered form of input; null when the filter cannot be made.
  virtual Ref<InStrm> create(const Ref<InStrm>& input) = 0;
  virtual u32 tag() = 0;
  // Bytes of the filter's descriptor, its tag included.
  virtual u32 descriptorSize() { return 4; }
  // Writes the descriptor: the tag as a u32. True when all of it was taken.
  virtual bool writeDescriptor(const Ref<OutStrm>& out);
};

// The "Zlib" filter, which this system does not have: create always fails. Stream descriptors
// that name it still read, so such an image can be listed.
class ZlibFilterFactory : public Object, public virtual Serializable, public virtual FilterFactory {
 public:
  [[nodiscard]] static Ref<ZlibFilterFactory> create();
  Ref<InStrm> create(const Ref<InStrm>& input) override;
  u32 tag() override;
  bool write(const Ref<OutStrm>& out) override { return writeDescriptor(out); }
  bool read(const Ref<InStrm>&) override { return true; }

 private:
  ZlibFilterFactory() = default;
};
