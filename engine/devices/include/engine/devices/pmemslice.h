// A window of one physical-memory block: a task carves its transfer memory into one window per
// buffer, so that jobs of different targets never share memory. The window keeps its parent
// alive. It is a view, not a block of its own: devices are attached to the parent
// (BlockDev::setMemory), and a window's offset() is the byte offset that readMem/writeMem take to
// land in it. Immutable after create; any thread may use it.
#pragma once
#include "basekit/basekit.h"

class PMemSlice : public Object {
 public:
  // Null when parent is null, the window does not lie inside the parent, or memory runs out.
  [[nodiscard]] static Ref<PMemSlice> create(const Ref<PMem>& parent, u32 offset, u32 size);

  u32 size() const { return size_; }
  // The window's first byte, and its byte at offset (callers keep offset below size()).
  u8* address() const { return parent_->address() + offset_; }
  u8* address(u32 offset) const { return parent_->address() + offset_ + offset; }
  // Everything else is the parent's.
  u32 handle() const { return parent_->handle(); }
  const Ref<PMem>& parent() const { return parent_; }
  // Where the window lies in its parent.
  u32 offset() const { return offset_; }

 private:
  PMemSlice() = default;
  Ref<PMem> parent_;
  u32 offset_ = 0;
  u32 size_ = 0;
};

// Transfer memory for a task: PMem::create(size), halving the size while that fails; null when
// even one byte cannot be had. The caller reads the size it got from the block.
[[nodiscard]] Ref<PMem> allocTransferMemory(u32 size);
