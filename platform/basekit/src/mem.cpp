/*
 * Wraps the C heap and memory routines with 64-bit sizes and settles zero sizes and lengths before
 * the C library sees them.
 */
#include "basekit/mem.h"

#include <cstdlib>
#include <cstring>

void* Heap::alloc(u64 size) {
  // Zero and anything above 2^40 bytes give null, so a caller cannot tell a zero-size request from
  // a failed one.
  if (size == 0 || size > (u64{1} << 40)) return nullptr;
  return std::malloc(static_cast<size_t>(size));
}

void* Heap::allocZero(u64 size) {
  if (size == 0 || size > (u64{1} << 40)) return nullptr;
  return std::calloc(1, static_cast<size_t>(size));
}

void Heap::free(void* block) { std::free(block); }

void Mem::copy(void* dst, const void* src, u64 len) {
  // memmove allows the two ranges to overlap.
  if (len) std::memmove(dst, src, static_cast<size_t>(len));
}

void Mem::fill8(void* dst, u8 value, u64 count) {
  if (count) std::memset(dst, value, static_cast<size_t>(count));
}

void Mem::fill16(void* dst, u16 value, u64 count) {
  u8* p = static_cast<u8*>(dst);
  // Copying through memcpy means dst need not be aligned for the element type.
  for (u64 i = 0; i < count; ++i) std::memcpy(p + 2 * i, &value, 2);
}

void Mem::fill32(void* dst, u32 value, u64 count) {
  u8* p = static_cast<u8*>(dst);
  for (u64 i = 0; i < count; ++i) std::memcpy(p + 4 * i, &value, 4);
}

bool Mem::equal(const void* a, const void* b, u64 len) {
  return len == 0 || std::memcmp(a, b, static_cast<size_t>(len)) == 0;
}

i32 Mem::compare(const void* a, const void* b, u64 len) {
  if (len == 0) return 0;
  int r = std::memcmp(a, b, static_cast<size_t>(len));
  // memcmp promises only a sign, so the result is folded to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
