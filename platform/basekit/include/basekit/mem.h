// Heap blocks and raw memory operations.
#pragma once
#include "basekit/types.h"

class Heap {
 public:
  // A block of at least size bytes, or null when the heap cannot supply it (size 0 gives null).
  static void* alloc(u64 size);
  static void* allocZero(u64 size);
  static void free(void* block);
};

class Mem {
 public:
  static void copy(void* dst, const void* src, u64 len);  // regions may overlap
  static void fill8(void* dst, u8 value, u64 count);
  static void fill16(void* dst, u16 value, u64 count);
  static void fill32(void* dst, u32 value, u64 count);
  static bool equal(const void* a, const void* b, u64 len);
  static i32 compare(const void* a, const void* b, u64 len);
};

// Little-endian access to unaligned bytes of on-disk and wire structures.
namespace le {
inline u16 get16(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return static_cast<u16>(b[0] | (b[1] << 8));
}
inline u32 get32(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
         (static_cast<u32>(b[3]) << 24);
}
inline u64 get64(const void* p) {
  const u8* b = static_cast<const u8*>(p);
  return static_cast<u64>(get32(b)) | (static_cast<u64>(get32(b + 4)) << 32);
}
inline void put16(void* p, u16 v) {
  u8* b = static_cast<u8*>(p);
  b[0] = static_cast<u8>(v);
  b[1] = static_cast<u8>(v >> 8);
}
inline void put32(void* p, u32 v) {
  u8* b = static_cast<u8*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<u8>(v >> (8 * i));
}
inline void put64(void* p, u64 v) {
  put32(p, static_cast<u32>(v));
  put32(static_cast<u8*>(p) + 4, static_cast<u32>(v >> 32));
}
}  // namespace le
