// String: an immutable, reference-counted run of bytes (Latin-1-like). Case mapping is ASCII
// only and independent of any locale. Every text the system handles is one.
#pragma once
#include "basekit/object.h"
#include "basekit/strm.h"

class String : public Object {
 public:
  static Ref<String> create(const char* text);  // null pointer gives null
  static Ref<String> create(const char* bytes, u32 len);
  // Reads a text in the stream form that write() produces: u32 length (little-endian), then the
  // bytes. Null when the stream ends early or the length exceeds maxLen.
  static Ref<String> create(InStrm& in, u32 maxLen = 0x100000);

  u32 length() const { return len_; }
  // The byte at i; 0 when i is not below the length.
  char charAt(u32 i) const { return i < len_ ? data_[i] : '\0'; }
  // The bytes, always followed by a terminating zero (which is not counted).
  const char* chars() const { return data_; }

  // Texts made from this one; every answer is a new String (null when memory runs out).
  Ref<String> substring(u32 start, u32 len = 0xFFFFFFFFu) const;
  Ref<String> append(const Ref<String>& other) const;
  Ref<String> append(const char* text) const;
  Ref<String> upper() const;
  Ref<String> lower() const;

  // Byte-wise comparison: < 0, 0, > 0.
  i32 compare(const String& other) const;
  i32 compareIgnoreCase(const String& other) const;
  bool equals(const char* text) const;
  bool equalsIgnoreCase(const char* text) const;
  bool startsWith(const char* prefix) const;
  // Index of the first c at or after from; 0xFFFFFFFF when there is none.
  u32 indexOf(char c, u32 from = 0) const;

  // Writes the stream form (see create(InStrm&)); true when all bytes were taken.
  bool write(OutStrm& out) const;

  ~String() override;

 private:
  String() = default;
  char* data_ = nullptr;
  u32 len_ = 0;
};

// Shorthand for literals.
inline Ref<String> S(const char* text) { return String::create(text); }
