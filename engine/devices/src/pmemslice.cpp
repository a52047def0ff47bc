/*
 * Builds bounds-checked windows of a memory block and obtains transfer memory by halving.
 */
#include "engine/devices/pmemslice.h"

Ref<PMemSlice> PMemSlice::create(const Ref<PMem>& parent, u32 offset, u32 size) {
  if (!parent) return nullptr;
  // Subtracting avoids a wrapped sum: offset 0xFFFFFFFF plus size 2 would come to 1 in 32 bits.
  if (offset > parent->size() || size > parent->size() - offset) return nullptr;
  Ref<PMemSlice> s(new (std::nothrow) PMemSlice());
  if (!s) return nullptr;
  s->parent_ = parent;
  s->offset_ = offset;
  s->size_ = size;
  return s;
}

Ref<PMem> allocTransferMemory(u32 size) {
  while (size != 0) {
    Ref<PMem> m = PMem::create(size);
    if (m) return m;
    size /= 2;
  }
  return nullptr;
}
