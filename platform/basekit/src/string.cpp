/*
 * Implements reference-counted byte strings that carry an explicit length plus a closing NUL.
 * Methods that derive text build a new String and leave the receiver as it is. Null text, too
 * great a length or lack of memory give a null Ref, and a half-built string is released by its own
 * Ref. The length 0xFFFFFFFF is refused, which leaves that value free for indexOf to mean "not
 * found". write and the stream form of create are a pair: a 4-byte length, then the bytes without
 * the NUL.
 */
#include "basekit/string.h"

#include <cstring>

#include "basekit/mem.h"

namespace {
// Only ASCII letters change: the two cases lie 32 apart, as in 'a' 97 and 'A' 65. Bytes of
// multi-byte text pass untouched.
char upperOf(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char lowerOf(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

String::~String() { Heap::free(data_); }

Ref<String> String::create(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  if (n > 0xFFFFFFFEu) return nullptr;
  return create(text, static_cast<u32>(n));
}

Ref<String> String::create(const char* bytes, u32 len) {
  if (!bytes && len) return nullptr;
  if (len == 0xFFFFFFFFu) return nullptr;
  Ref<String> s(new (std::nothrow) String());
  if (!s) return nullptr;
  // Widening to u64 before the +1 keeps the room for the NUL from wrapping around.
  s->data_ = static_cast<char*>(Heap::alloc(u64{len} + 1));
  if (!s->data_) return nullptr;
  if (len) std::memcpy(s->data_, bytes, len);
  s->data_[len] = '\0';
  s->len_ = len;
  return s;
}

Ref<String> String::create(InStrm& in, u32 maxLen) {
  u8 hdr[4];
  if (readFully(in, hdr, 4) != 4) return nullptr;
  u32 len = le::get32(hdr);
  // The length is checked before the buffer is allocated, so the stream cannot demand more than
  // maxLen bytes.
  if (len > maxLen || len == 0xFFFFFFFFu) return nullptr;
  Ref<String> s(new (std::nothrow) String());
  if (!s) return nullptr;
  s->data_ = static_cast<char*>(Heap::alloc(u64{len} + 1));
  if (!s->data_) return nullptr;
  // A stream that ends early fails the whole string; the bytes already taken are not put back.
  if (readFully(in, s->data_, len) != len) return nullptr;
  s->data_[len] = '\0';
  s->len_ = len;
  return s;
}

Ref<String> String::substring(u32 start, u32 len) const {
  // Arguments out of range are clamped, not refused: on "hello", substring(3, 10) gives "lo" and
  // substring(9, 1) an empty string. Comparing len with the rest avoids a start + len that could
  // overflow.
  if (start > len_) start = len_;
  u32 rest = len_ - start;
  if (len > rest) len = rest;
  return create(data_ + start, len);
}

Ref<String> String::append(const Ref<String>& other) const {
  if (!other) return create(data_, len_);
  u64 total = u64{len_} + other->len_;
  if (total >= 0xFFFFFFFFu) return nullptr;
  Ref<String> s(new (std::nothrow) String());
  if (!s) return nullptr;
  s->data_ = static_cast<char*>(Heap::alloc(total + 1));
  if (!s->data_) return nullptr;
  if (len_) std::memcpy(s->data_, data_, len_);
  if (other->len_) std::memcpy(s->data_ + len_, other->data_, other->len_);
  s->data_[total] = '\0';
  s->len_ = static_cast<u32>(total);
  return s;
}

// Null text becomes a null Ref, for which the other overload returns a plain copy.
Ref<String> String::append(const char* text) const { return append(String::create(text)); }

Ref<String> String::upper() const {
  Ref<String> s = create(data_, len_);
  if (s)
    for (u32 i = 0; i < len_; ++i) s->data_[i] = upperOf(s->data_[i]);
  return s;
}

Ref<String> String::lower() const {
  Ref<String> s = create(data_, len_);
  if (s)
    for (u32 i = 0; i < len_; ++i) s->data_[i] = lowerOf(s->data_[i]);
  return s;
}

// The common prefix decides first; when it is equal the shorter string sorts first, so "ab" comes
// before "abc".
i32 String::compare(const String& other) const {
  u32 n = len_ < other.len_ ? len_ : other.len_;
  int r = n ? std::memcmp(data_, other.data_, n) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  if (len_ == other.len_) return 0;
  return len_ < other.len_ ? -1 : 1;
}

i32 String::compareIgnoreCase(const String& other) const {
  u32 n = len_ < other.len_ ? len_ : other.len_;
  for (u32 i = 0; i < n; ++i) {
    // Comparing as u8 puts bytes from 0x80 up after ASCII, the same order that memcmp gives in
    // compare.
    u8 a = static_cast<u8>(upperOf(data_[i]));
    u8 b = static_cast<u8>(upperOf(other.data_[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (len_ == other.len_) return 0;
  return len_ < other.len_ ? -1 : 1;
}

bool String::equals(const char* text) const {
  if (!text) return false;
  size_t n = std::strlen(text);
  return n == len_ && std::memcmp(data_, text, n) == 0;
}

bool String::equalsIgnoreCase(const char* text) const {
  if (!text) return false;
  size_t n = std::strlen(text);
  if (n != len_) return false;
  for (u32 i = 0; i < len_; ++i)
    if (upperOf(data_[i]) != upperOf(text[i])) return false;
  return true;
}

bool String::startsWith(const char* prefix) const {
  if (!prefix) return false;
  size_t n = std::strlen(prefix);
  return n <= len_ && std::memcmp(data_, prefix, n) == 0;
}

u32 String::indexOf(char c, u32 from) const {
  for (u32 i = from; i < len_; ++i)
    if (data_[i] == c) return i;
  return 0xFFFFFFFFu;
}

bool String::write(OutStrm& out) const {
  u8 hdr[4];
  le::put32(hdr, len_);
  if (writeFully(out, hdr, 4) != 4) return false;
  return writeFully(out, data_, len_) == len_;
}
