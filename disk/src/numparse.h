// Parsing of the numbers in host texts. An empty text is no number (it would otherwise read as
// drive 0 or a spurious physical disk 0).
#pragma once
#include "basekit/string.h"

namespace disknum {
// Unsigned 32-bit, base from a "0X"/"0O"/"0B" prefix (else decimal), or the given base. False
// for an empty text, a text without digits, a stray character or an overflow.
inline bool parse(const Ref<String>& text, u32* out, u32 base = 0) {
  if (!text || !out) return false;
  const char* p = text->chars();
  u32 len = text->length();
  u32 i = 0;
  if (base == 0) {
    base = 10;
    if (len >= 2 && p[0] == '0') {
      char c = static_cast<char>(p[1] & ~0x20);
      if (c == 'X') base = 16;
      else if (c == 'O') base = 8;
      else if (c == 'B') base = 2;
      if (base != 10) i = 2;
    }
  }
  if (i >= len) return false;
  u64 v = 0;
  for (; i < len; ++i) {
    char c = p[i];
    u32 d;
    if (c >= '0' && c <= '9') d = static_cast<u32>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<u32>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<u32>(c - 'A' + 10);
    else return false;
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<u32>(v);
  return true;
}
}  // namespace disknum
